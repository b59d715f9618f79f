// SPDX-License-Identifier: GPL-3.0-or-later
// The way for a window that does not run as root: the helper does each
// command whole, started through pkexec, and tells the window line by line.
#include "route.h"

#include "helper_lines.h"
#include "swap_locations.h"

#include <QEventLoop>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
// pkexec's own exit statuses.
constexpr int notAuthorised = 127;
constexpr int noPassword = 126;
// The helper removes an unfinished file within this after a cancel.
constexpr int helperEndMs = 3000;

// pkexec and the helper, started with a pipe to each end: posix_spawn,
// as every command of the program is, rather than QProcess, whose way of
// starting processes qemu-user cannot run.
class Helper {
public:
    // Starts it; false when it could not be.
    bool start(const std::vector<std::string>& command)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            return false;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        std::vector<std::string> words = {fixedLocations.pkexec, fixedLocations.helper};
        for (const std::string& word : command)
            words.push_back(word);
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input = in[1];
        output = out[0];
        if (!started)
            end();
        return started;
    }

    // Hands each whole line said so far to take; false once the helper has
    // closed its output.
    template <typename Take>
    bool linesRead(Take take)
    {
        char buf[4096];
        ssize_t n = read(output, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return true;
        if (n <= 0)
            return false;
        said.append(buf, n);
        for (size_t end; (end = said.find('\n')) != std::string::npos; said.erase(0, end + 1))
            take(helperLineRead(said.substr(0, end)));
        return true;
    }

    void cancel()
    {
        static const char line[] = "cancel\n";
        // A helper that has just ended cannot be told; that is no reason to end too.
        signal(SIGPIPE, SIG_IGN);
        [[maybe_unused]] ssize_t told = write(input, line, sizeof line - 1);
    }

    // Waits for the helper to end, at most limitMs when given; its exit
    // status, or -1 when it did not end normally or in time.
    int end(int limitMs = -1)
    {
        if (input >= 0)
            close(input);
        input = -1;
        int status = -1;
        for (int waited = 0; pid > 0; waited += 10) {
            int got = 0;
            pid_t done = waitpid(pid, &got, limitMs < 0 ? 0 : WNOHANG);
            if (done == pid || (done < 0 && errno != EINTR)) {
                status = done == pid && WIFEXITED(got) ? WEXITSTATUS(got) : -1;
                pid = -1;
            } else if (limitMs >= 0 && waited >= limitMs) {
                break;
            } else if (done == 0) {
                usleep(10000);
            }
        }
        if (output >= 0)
            close(output);
        output = -1;
        return status;
    }

    int output = -1;

private:
    pid_t pid = -1;
    int input = -1;
    std::string said;
};

// The report of a helper that has ended: its last line, or what pkexec said.
// The report of a helper that has ended: its last line, or what pkexec said.
Report helperEnded(int status, const std::optional<Report>& said, Result failed)
{
    if (status == 0 && said)
        return *said;
    if (status == notAuthorised)
        return {failed, causeNotAuthorised};
    if (status == noPassword)
        return {failed, causeNoPassword};
    return {failed, 0};
}

class RouteHelper : public Route {
public:
    explicit RouteHelper(CreationView& shown) : view(shown) {}
    ~RouteHelper() override { end(); }

    int cause() override
    {
        bool there = access(fixedLocations.pkexec.c_str(), X_OK) == 0
            && access(fixedLocations.helper.c_str(), X_OK) == 0;
        return there ? 0 : int(causeNoRoute);
    }

    Report mount(int sizeMb, bool automatic) override
    {
        said.reset();
        creation = std::make_unique<Helper>();
        if (!creation->start({"create", std::to_string(sizeMb), automatic ? "auto" : "manual"})) {
            creation.reset();
            return {Result::notCreated, causeNoRoute};
        }
        heard = new QSocketNotifier(creation->output, QSocketNotifier::Read);
        QObject::connect(heard, &QSocketNotifier::activated, [this] { creationHear(); });
        return {Result::mounted};
    }

    Report unmount(bool automatic) override
    {
        return run({"stop", automatic ? "auto" : "manual"}, Result::notUnmounted);
    }

    Report remove() override { return run({"delete"}, Result::notDeleted); }

    void cancel() override
    {
        if (creation)
            creation->cancel();
    }

    void end() override
    {
        if (creation)
            creation->end(helperEndMs);
        delete heard;
        heard = nullptr;
        creation.reset();
    }

private:
    // The creation's lines, as the view's calls; its end, the view's finish().
    void creationHear()
    {
        bool open = creation->linesRead([this](const HelperLine& line) {
            const int* v = line.values;
            if (line.kind == HelperLine::progress)
                view.progressSet(v[0], v[1], v[2], v[3]);
            else if (line.kind == HelperLine::oldGone)
                view.oldGone();
            else if (line.kind == HelperLine::scriptFailed)
                view.scriptFailed(v[0]);
            else if (line.kind == HelperLine::done)
                said = Report{Result(v[0]), v[1]};
        });
        if (open)
            return;
        int status = creation->end();
        creation.reset();
        // Called from its own signal, the notifier goes once that returns.
        heard->deleteLater();
        heard = nullptr;
        view.finish(helperEnded(status, said, Result::notCreated));
    }

    // Runs one command through the helper and waits for it; its report.
    Report run(const std::vector<std::string>& command, Result failed)
    {
        if (int why = cause())
            return {failed, why};
        Helper helper;
        if (!helper.start(command))
            return {failed, causeNoRoute};
        std::optional<Report> told;
        QEventLoop wait;
        QSocketNotifier answer(helper.output, QSocketNotifier::Read);
        QObject::connect(&answer, &QSocketNotifier::activated, &wait, [&] {
            bool open = helper.linesRead([&told](const HelperLine& line) {
                if (line.kind == HelperLine::done)
                    told = Report{Result(line.values[0]), line.values[1]};
            });
            if (!open) {
                answer.setEnabled(false);
                wait.quit();
            }
        });
        // The password prompt is the phone's; the window repaints meanwhile.
        wait.exec();
        return helperEnded(helper.end(), told, failed);
    }

    CreationView& view;
    std::unique_ptr<Helper> creation;
    QSocketNotifier* heard = nullptr;
    std::optional<Report> said;
};

} // namespace

std::unique_ptr<Route> routeHelperMake(CreationView& view)
{
    return std::make_unique<RouteHelper>(view);
}
