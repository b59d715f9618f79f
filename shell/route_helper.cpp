// SPDX-License-Identifier: GPL-3.0-or-later
// The way for a window that does not run as root: the helper does each
// command whole, started through pkexec, and tells the window line by line.
#include "route.h"

#include "command_line.h"
#include "helper_lines.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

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

// Exit statuses: pkexec's own, and the helper's when it is not root.
constexpr int notAuthorised = 127;
constexpr int noPassword = 126;
constexpr int helperNotRoot = 1;
// The helper removes an unfinished file within this after a cancel.
constexpr int helperEndMs = 3000;
// How long a pkexec still asking for the password has, once its input is
// closed, before it is told to end.
constexpr int promptEndMs = 2000;

// What polkit says of this process's right now, without asking anybody: 1
// when it says no outright, 2 when a password would be needed; -1 when it
// cannot be told.
int polkitCheck(const Locations& loc)
{
    std::string pid = std::to_string(getpid());
    const char* argv[] = {loc.pkcheck.c_str(), "--action-id", loc.polkitAction.c_str(),
                          "--process", pid.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    pid_t child;
    bool started = posix_spawn(&child, argv[0], &actions, nullptr, const_cast<char**>(argv),
                               environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return started ? childWait(child) : -1;
}

// pkexec and the helper, started with a pipe to each of its three ends:
// posix_spawn, as every command of the program is, rather than QProcess,
// whose way of starting processes qemu-user cannot run.
class Helper {
public:
    ~Helper()
    {
        end(0);
        fdsClose();
    }

    // Starts it; false when it could not be.
    bool start(const Locations& loc, const std::vector<std::string>& command)
    {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            return false;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        if (pipe2(err, O_CLOEXEC | O_NONBLOCK) != 0) {
            for (int fd : {in[0], in[1], out[0], out[1]})
                close(fd);
            return false;
        }
        std::vector<std::string> words = {loc.pkexec, loc.helper};
        words.insert(words.end(), command.begin(), command.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        input = in[1];
        output = out[0];
        errors = err[0];
        if (!started)
            end(0);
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

    // The end of its input cancels a creation, and ends a pkexec that is
    // still asking for the password once it has been answered.
    void inputClose()
    {
        if (input >= 0)
            close(input);
        input = -1;
    }

    // A pkexec still waiting for the password runs with the user's real
    // uid and can be told to end; once it has become the helper, it cannot.
    void endAsk()
    {
        if (pid > 0)
            kill(pid, SIGTERM);
    }

    // Waits for it to end, at most limitMs when given; its exit status, or
    // -1 when it did not end normally or in time.
    int end(int limitMs = -1)
    {
        inputClose();
        for (int waited = 0; pid > 0; waited += 10) {
            int got = 0;
            pid_t done = waitpid(pid, &got, limitMs < 0 ? 0 : WNOHANG);
            if (done == pid || (done < 0 && errno != EINTR)) {
                status = done == pid && WIFEXITED(got) ? WEXITSTATUS(got) : -1;
                pid = -1;
            } else if (limitMs >= 0 && waited >= limitMs) {
                return -1;
            } else if (done == 0) {
                usleep(10000);
            }
        }
        errorsRead();
        fdsClose();
        return status;
    }

    // The report of a helper that has ended: its last line, or what pkexec
    // said. The helper's causes are root's.
    Report report(const Locations& loc, const std::optional<HelperLine>& last, Result failed) const
    {
        if (status == 0 && last)
            return {Result(last->values[0]), last->values[1], true};
        auto said = [this](const char* words) {
            return heardErrors.find(words) != std::string::npos;
        };
        // pkexec finds no agent, or cannot make its own on a terminal that is not there.
        if (status == notAuthorised && said("authentication agent"))
            return {failed, causeNoAgent};
        // No polkitd, or no system bus to reach it by.
        if (status == notAuthorised && said("Error getting authority"))
            return {failed, causeNoAuthority};
        // pkexec says the same of a user the rules refuse and of a wrong
        // password; polkit itself, asked without a prompt, tells them apart.
        if (status == notAuthorised) {
            int asked = polkitCheck(loc);
            return {failed, asked == 1   ? int(causeRefused)
                            : asked == 2 ? int(causeWrongPassword)
                                         : int(causeNotAuthorised)};
        }
        if (status == noPassword)
            return {failed, causeNoPassword};
        if (status == helperNotRoot)
            return {failed, EPERM, false};
        return {failed, 0};
    }

    int output = -1;

private:
    // What pkexec said on its error output; a little is all it ever says.
    void errorsRead()
    {
        char buf[1024];
        ssize_t n;
        while (errors >= 0 && heardErrors.size() < 4096 && (n = read(errors, buf, sizeof buf)) > 0)
            heardErrors.append(buf, n);
    }

    void fdsClose()
    {
        for (int* fd : {&input, &output, &errors}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
    }

    pid_t pid = -1;
    int input = -1;
    int errors = -1;
    int status = -1;
    std::string said;
    std::string heardErrors;
};

// Reads the helper's lines as they come, the last one kept, the others
// told to ui; false once the helper has closed its output.
bool linesTake(Helper& helper, std::optional<HelperLine>& last, CreateUi* ui)
{
    return helper.linesRead([&](const HelperLine& line) {
        const int* v = line.values;
        if (line.kind == HelperLine::done)
            last = line;
        else if (!ui)
            return;
        else if (line.kind == HelperLine::progress)
            ui->progressSet(v[0], v[1], v[2], v[3]);
        else if (line.kind == HelperLine::oldGone)
            ui->oldGone();
        else if (line.kind == HelperLine::scriptFailed)
            ui->scriptFailed(v[0]);
    });
}

class RouteHelper : public Route {
public:
    RouteHelper(CreationView& shown, const Locations& places) : view(shown), loc(places) {}
    ~RouteHelper() override { end(); }

    int cause() override
    {
        bool there = access(loc.pkexec.c_str(), X_OK) == 0 && access(loc.helper.c_str(), X_OK) == 0;
        return there ? 0 : int(causeNoRoute);
    }

    Report mount(int sizeMb, bool automatic) override
    {
        last.reset();
        cancelled = false;
        creation = std::make_unique<Helper>();
        if (!creation->start(loc, {"create", std::to_string(sizeMb), automatic ? "auto" : "manual"})) {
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
        if (!creation || cancelled)
            return;
        cancelled = true;
        creation->inputClose();
        // A password prompt still open is not waited for.
        QTimer::singleShot(promptEndMs, heard, [this] {
            if (creation)
                creation->endAsk();
        });
    }

    void end() override
    {
        if (creation)
            ending(*creation);
        delete heard;
        heard = nullptr;
        creation.reset();
    }

private:
    // Ends a helper the program no longer waits for: a creation cancels at
    // the end of its input, a pkexec still asking is told to end.
    static void ending(Helper& helper)
    {
        helper.inputClose();
        if (helper.end(promptEndMs) < 0) {
            helper.endAsk();
            helper.end(helperEndMs);
        }
    }

    // The creation's lines, as the view's calls; its end, the view's finish().
    void creationHear()
    {
        if (linesTake(*creation, last, &view))
            return;
        creation->end();
        Report report = creation->report(loc, last, Result::notCreated);
        creation.reset();
        // Called from its own signal, the notifier goes once that returns.
        heard->deleteLater();
        heard = nullptr;
        // Ended by the cancel before the helper could say so.
        if (cancelled && !last)
            report = {Result::cancelled};
        view.finish(report);
    }

    // Runs one command through the helper and waits for it, or until the
    // program is asked to end; its report.
    Report run(const std::vector<std::string>& command, Result failed)
    {
        if (int why = cause())
            return {failed, why};
        Helper helper;
        if (!helper.start(loc, command))
            return {failed, causeNoRoute};
        std::optional<HelperLine> told;
        bool open = true;
        QEventLoop wait;
        QSocketNotifier answer(helper.output, QSocketNotifier::Read);
        QObject::connect(&answer, &QSocketNotifier::activated, &wait, [&] {
            open = linesTake(helper, told, nullptr);
            if (!open) {
                answer.setEnabled(false);
                wait.quit();
            }
        });
        // The password prompt is the phone's; the window repaints meanwhile.
        // A signal that ends the program ends every event loop, this one too.
        wait.exec();
        if (open)
            ending(helper);
        else
            helper.end();
        return helper.report(loc, told, failed);
    }

    CreationView& view;
    const Locations& loc;
    std::unique_ptr<Helper> creation;
    QSocketNotifier* heard = nullptr;
    std::optional<HelperLine> last;
    bool cancelled = false;
};

} // namespace

std::unique_ptr<Route> routeHelperMake(CreationView& view, const Locations& loc)
{
    return std::make_unique<RouteHelper>(view, loc);
}
