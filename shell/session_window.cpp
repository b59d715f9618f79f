// SPDX-License-Identifier: GPL-3.0-or-later
#include "session_window.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QTimer>

#include <unistd.h>

namespace {

constexpr int answerMs = 2000;
constexpr int activateAgainMs = 200;

// A mount namespace of its own (a sandbox, a container) is a device of its own.
QString namespaceName()
{
    return QFile::symLinkTarget("/proc/self/ns/mnt").section('[', 1).section(']', 0, 0);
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
    path = QDir(runtime).filePath(QString("pagestow-%1-%2-%3")
                                      .arg(QGuiApplication::platformName(), display,
                                           namespaceName()));
}

bool SessionWindow::otherRaise()
{
    if (path.isEmpty())
        return false;
    QLocalSocket other;
    other.connectToServer(path);
    if (!other.waitForConnected(answerMs))
        return false;
    other.write("raise\n");
    other.waitForBytesWritten(answerMs);
    // The first window answers once it stands in front.
    return other.waitForReadyRead(answerMs) && other.readAll().startsWith("raised");
}

void SessionWindow::listen(QWidget* window)
{
    if (path.isEmpty())
        return;
    shown = window;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    // Nobody answered there, so what stands at the path is left from a run that ended.
    QLocalServer::removeServer(path);
    if (!server.listen(path))
        return;
    connect(&server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* next = server.nextPendingConnection()) {
            connect(next, &QLocalSocket::disconnected, next, &QObject::deleteLater);
            connect(next, &QLocalSocket::readyRead, next, [this, next] {
                if (!next->readAll().startsWith("raise"))
                    return;
                if (shown) {
                    shown->showNormal();
                    shown->raise();
                    shown->activateWindow();
                    // On X the first request only brings this program's clock up to
                    // the display's, which may refuse a focus older than its last.
                    QTimer::singleShot(activateAgainMs, shown, [this] {
                        if (shown)
                            shown->activateWindow();
                    });
                }
                next->write("raised\n");
            });
        }
    });
}
