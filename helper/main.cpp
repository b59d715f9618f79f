// SPDX-License-Identifier: GPL-3.0-or-later
// pagestow-helper: the window's commands as root, for a window that runs as
// the phone's user and reaches it through pkexec. Fixed verbs, no paths:
//   pagestow-helper create SIZE auto|manual   SIZE in MiB, one of the size list's
//   pagestow-helper stop auto|manual
//   pagestow-helper delete
//   pagestow-helper boot       at start, for the boot unit: the swap file on
//                              when the start-up script says so
//   pagestow-helper release    before the card is unmounted: the swap file off
// Exit status 2 for anything else, 1 unless run as root, 0 once the command
// has run; its report is the last line on standard output (helper_lines.h).
// boot ends with 1 when it found a reason to leave the swap file off, and
// release when swap could not be stopped; what boot found is in its record.
#include "boot.h"
#include "commands.h"
#include "helper_lines.h"
#include "sizes.h"
#include "probes.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>

namespace {

// How long the last line may wait for a window that does not read.
constexpr int lastLineMs = 2000;

// Progress lines are advisory: one that finds no room in the output is
// dropped, so that a window that stops reading never holds up a cancel or a
// signal. Asked of poll, not through O_NONBLOCK, which would change the
// output for everyone who shares it: a pipe or socket a shell also writes
// to. Lines are shorter than PIPE_BUF, so with room one is written whole at
// once. A window that is gone cannot be told anything; the creation stops.
void lineSay(const std::string& line, CreateStop& stop)
{
    pollfd room = {STDOUT_FILENO, POLLOUT, 0};
    if (poll(&room, 1, 0) == 1 && write(STDOUT_FILENO, line.data(), line.size()) < 0)
        stop.stop();
}

// The report, last: it waits for room, but not for ever.
void lastLineSay(const std::string& line)
{
    pollfd room = {STDOUT_FILENO, POLLOUT, 0};
    if (poll(&room, 1, lastLineMs) == 1 && (room.revents & POLLOUT))
        [[maybe_unused]] ssize_t said = write(STDOUT_FILENO, line.data(), line.size());
}

// Nothing of the caller's limits may cut a swap file short or leave a core
// of root's memory; the rest is what the helper needs.
void limitsSet()
{
    const rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    const rlimit none = {0, 0};
    setrlimit(RLIMIT_FSIZE, &unlimited);
    setrlimit(RLIMIT_CORE, &none);
    rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 1024) {
        files.rlim_cur = 1024;
        files.rlim_max = std::max<rlim_t>(files.rlim_max, 1024);
        setrlimit(RLIMIT_NOFILE, &files);
    }
}

class LineUi : public CreateUi {
public:
    explicit LineUi(CreateStop& s) : stop(s) {}
    void progressSet(int step, int done, int blocks, int secondsLeft) override
    {
        lineSay(helperLineMake(HelperLine::progress, step, done, blocks, secondsLeft), stop);
    }
    bool cancelled() override { return false; }
    void oldGone() override { lineSay(helperLineMake(HelperLine::oldGone), stop); }
    void scriptFailed(int cause) override
    {
        lineSay(helperLineMake(HelperLine::scriptFailed, cause), stop);
    }

private:
    CreateStop& stop;
};

// Cancel is a line on standard input; its end, when the window exits,
// crashes or is killed, cancels too.
void inputWatch(CreateStop* stop)
{
    std::string got;
    char buf[64];
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got.append(buf, n);
        if (got.find("cancel") != std::string::npos)
            break;
        if (got.size() > sizeof buf)
            got.erase(0, got.size() - sizeof buf);
    }
    stop->stop();
}

// The phone shutting down, a hang-up, Ctrl-C or a quit from the terminal
// cancel as well, and so does a file size limit, should one still be met.
void signalWatch(sigset_t signals, CreateStop* stop)
{
    int sig;
    if (sigwait(&signals, &sig) == 0)
        stop->stop();
}

int usage(const char* why)
{
    std::fprintf(stderr, "pagestow-helper: %s; usage: pagestow-helper create SIZE auto|manual"
                         " | stop auto|manual | delete | boot | release\n", why);
    return 2;
}

bool choiceRead(const char* word, bool& automatic)
{
    automatic = std::strcmp(word, "auto") == 0;
    return automatic || std::strcmp(word, "manual") == 0;
}

// A size only as the list writes it in MiB: "64", never "064" or "64M".
bool sizeRead(const char* word, int& mb)
{
    for (const SizeChoice& choice : sizeChoices) {
        if (std::to_string(choice.mb) == word) {
            mb = choice.mb;
            return true;
        }
    }
    return false;
}

// Who asked: pkexec and sudo say so; otherwise root itself.
std::string askerName()
{
    for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
        if (const char* uid = std::getenv(name))
            return std::string(name) + "=" + uid;
    }
    return "uid " + std::to_string(getuid());
}

} // namespace

int main(int argc, char** argv)
{
    std::string verb = argc > 1 ? argv[1] : "";
    bool automatic = false;
    int mb = 0;
    if (verb == "create") {
        if (argc != 4)
            return usage("create takes a size and a start-up choice");
        if (!sizeRead(argv[2], mb))
            return usage("no such size");
        if (!choiceRead(argv[3], automatic))
            return usage("the start-up choice is auto or manual");
    } else if (verb == "stop") {
        if (argc != 3 || !choiceRead(argv[2], automatic))
            return usage("stop takes a start-up choice, auto or manual");
    } else if (verb == "delete" || verb == "boot" || verb == "release") {
        if (argc != 2)
            return usage((verb + " takes nothing more").c_str());
    } else {
        return usage("no such command");
    }
    if (geteuid() != 0) {
        std::fprintf(stderr, "pagestow-helper: must run as root\n");
        return 1;
    }

    std::string asked = verb + (argc > 2 ? std::string(" ") + argv[2] : "")
        + (argc > 3 ? std::string(" ") + argv[3] : "") + ", asked by " + askerName();
    openlog("pagestow-helper", LOG_PID, LOG_AUTHPRIV);
    syslog(LOG_NOTICE, "%s", asked.c_str());
    std::fprintf(stderr, "pagestow-helper: %s\n", asked.c_str());

    // What root makes is root's alone unless said otherwise.
    umask(077);
    limitsSet();
    if (verb == "boot") {
        BootRecord record = swapBoot(fixedLocations);
        bool kept = bootRecordWrite(fixedLocations, record);
        std::fprintf(stderr, "pagestow-helper: at start: %s %d%s\n", bootFoundName(record.found),
                     record.cause, kept ? "" : " (no record could be written)");
        syslog(LOG_NOTICE, "at start: %s %d", bootFoundName(record.found), record.cause);
        return bootFailed(record.found) ? 1 : 0;
    }
    if (verb == "release")
        return swapRelease(fixedLocations) ? 0 : 1;
    // A write to a window that is gone fails instead of ending the helper.
    signal(SIGPIPE, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGXFSZ})
        sigaddset(&signals, sig);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    CreateStop stop;
    std::thread(inputWatch, &stop).detach();
    std::thread(signalWatch, signals, &stop).detach();
    Report report;
    if (verb == "create") {
        LineUi ui(stop);
        report = swapMount(fixedLocations, mb, automatic, std::chrono::seconds(1), stop, ui);
    } else if (verb == "stop") {
        report = swapUnmount(fixedLocations, automatic);
    } else {
        report = swapDelete(fixedLocations);
    }
    lastLineSay(helperLineMake(HelperLine::done, int(report.result), report.cause));
    // The watching threads may still wait on input; nothing is left to do.
    std::_Exit(0);
}
