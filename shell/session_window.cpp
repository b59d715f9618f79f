// SPDX-License-Identifier: GPL-3.0-or-later
#include "session_window.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int answerMs = 2000;
constexpr int activateAgainMs = 200;

// A mount namespace of its own (a sandbox, a container) is a device of its own.
QString namespaceName()
{
    return QFile::symLinkTarget("/proc/self/ns/mnt").section('[', 1).section(']', 0, 0);
}

// A socket of the session's own, by its path; false when the path is too long.
bool addressMake(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Reads what stands on fd within answerMs.
std::string lineRead(int fd)
{
    pollfd wait = {fd, POLLIN, 0};
    char buf[16] = {};
    if (poll(&wait, 1, answerMs) != 1)
        return {};
    ssize_t n = read(fd, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, n) : std::string();
}

void lineWrite(int fd, const char* line)
{
    [[maybe_unused]] ssize_t sent = send(fd, line, std::strlen(line), MSG_NOSIGNAL);
}

// Only a window of the same user is asked or answered: a root window
// started with a user's runtime folder must not take that user's for its own.
bool peerOurs(int fd)
{
    ucred peer = {};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

} // namespace

SessionWindow::SessionWindow()
{
    // Only the session's own runtime folder is private to its user; without
    // one, every window stands alone and the lock still keeps them apart.
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return;
    QString display = qEnvironmentVariable(
        QGuiApplication::platformName() == "wayland" ? "WAYLAND_DISPLAY" : "DISPLAY");
    display.replace('/', '_');
    path = QDir(runtime)
               .filePath(QString("pagestow-%1-%2-%3")
                             .arg(QGuiApplication::platformName(), display, namespaceName()))
               .toStdString();
}

SessionWindow::~SessionWindow()
{
    if (listening < 0)
        return;
    delete heard;
    close(listening);
    unlink(path.c_str());
}

bool SessionWindow::otherRaise()
{
    sockaddr_un address;
    if (path.empty() || !addressMake(path, address))
        return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool raised = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && peerOurs(fd)) {
        lineWrite(fd, "raise\n");
        // The first window answers once it stands in front.
        raised = lineRead(fd).rfind("raised", 0) == 0;
    }
    close(fd);
    return raised;
}

void SessionWindow::listen(QWidget* window)
{
    sockaddr_un address;
    if (path.empty() || !addressMake(path, address))
        return;
    shown = window;
    // Nobody answered there, so what stands at the path is left from a run that ended.
    unlink(path.c_str());
    listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listening < 0)
        return;
    if (bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listening, 4) != 0) {
        close(listening);
        listening = -1;
        return;
    }
    heard = new QSocketNotifier(listening, QSocketNotifier::Read);
    connect(heard, &QSocketNotifier::activated, this, &SessionWindow::answer);
}

void SessionWindow::answer()
{
    int fd = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    if (!peerOurs(fd)) {
        close(fd);
        return;
    }
    // Each client is read as it speaks, so that one that never does holds
    // nothing up; one that is silent for answerMs is dropped.
    auto* said = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(said, &QObject::destroyed, [fd] { close(fd); });
    QTimer::singleShot(answerMs, said, &QObject::deleteLater);
    connect(said, &QSocketNotifier::activated, said, [this, said, fd] {
        said->setEnabled(false);
        char buf[16] = {};
        ssize_t n = read(fd, buf, sizeof buf - 1);
        if (n > 0 && std::string(buf, n).rfind("raise", 0) == 0)
            raiseAnswer(fd);
        said->deleteLater();
    });
}

void SessionWindow::raiseAnswer(int fd)
{
    if (shown) {
        shown->showNormal();
        shown->raise();
        shown->activateWindow();
        // On X the first request only brings this program's clock up to the
        // display's, which may refuse a focus older than its last.
        QTimer::singleShot(activateAgainMs, shown, [this] {
            if (shown)
                shown->activateWindow();
        });
        lineWrite(fd, "raised\n");
    }
}
