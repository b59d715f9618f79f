// SPDX-License-Identifier: GPL-3.0-or-later
// Pagestow's costs against their floors, in one run, printed as one table.
// Runs inside the sandbox, on the offscreen platform:
//   bench STARTUP_PAGESTOW STARTUP_BARE
#include "create_worker.h"
#include "kernel_view.h"
#include "window_find.h"
#include "route.h"
#include "main_window.h"
#include "command_line.h"
#include "swap_locations.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tuple>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Converts with a double-based duration, so fractions of a millisecond survive, which the
// sub-millisecond rows need.
double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Sorts its own copy and picks one sample, with no interpolation. q runs from 0 to 1 and is scaled
// to the last index, then rounded to the nearest: for 27 values and q 0.5, 13.5 is cut to index
// 13. With an even count such as 10 it takes index 5, the upper of the two middle values. The list
// must not be empty, since size() - 1 would wrap around.
double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(q * (values.size() - 1) + 0.5))];
}

double median(const std::vector<double>& values)
{
    return quantile(values, 0.5);
}

// One line of the final table, every cell already formatted as text. Each bench appends its rows
// here, and main prints them in that order once all benches are through.
struct Row {
    std::string what, measured, floor, ratio, goal;
};
std::vector<Row> rows;

// The format must hold exactly one conversion, for a double. Text beyond 63 characters is cut off.
std::string fmt(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Wall time and peak RSS (KiB) of one run of a program.
std::pair<double, double> runMeasure(const char* program, const char* argument)
{
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // A null argument ends the list right there, so the program then runs with no arguments.
        // The cast makes the terminator a real pointer, as a variadic call needs.
        execl(program, program, argument, static_cast<char*>(nullptr));
        // Reached only when the program could not be started. _exit skips the exit handlers and
        // stdio buffers copied from the parent.
        _exit(127);
    }
    int status;
    struct rusage usage;
    // Reports the usage of this one child; RUSAGE_CHILDREN would mix in the largest of all
    // children waited for so far.
    wait4(pid, &status, 0, &usage);
    return {ms(Clock::now() - start), double(usage.ru_maxrss)};
}

void startupBench(const char* pagestow, const char* bare)
{
    // Pagestow, the bare window, and the bare window showing a line of text.
    const char* arguments[] = {nullptr, nullptr, "text"};
    // Index 0 is Pagestow, 1 the bare window, 2 the bare window with text. The three take turns
    // within each round, so a slow spell of the machine hits them alike, and 27 of the 30 rounds
    // count.
    std::vector<double> time[3], rss[3];
    for (int i = 0; i < 30; ++i) {
        for (int which = 0; which < 3; ++which) {
            auto [t, r] = runMeasure(which == 0 ? pagestow : bare, arguments[which]);
            if (i >= 3) { // the first runs warm the caches
                time[which].push_back(t);
                rss[which].push_back(r);
            }
        }
    }
    double t0 = median(time[0]), r0 = median(rss[0]);
    // Sets Pagestow's medians against each floor in turn, giving two rows per floor.
    for (int floor = 1; floor <= 2; ++floor) {
        double t = median(time[floor]), r = median(rss[floor]);
        // Hides the parameter of the same name: from here on, bare is a flag and not the program's
        // path.
        bool bare = floor == 1;
        std::string against = bare ? "" : " (floor with one line of text)";
        rows.push_back({"start-up to shown window and quit" + against, fmt("%.1f ms", t0),
                        fmt("%.1f ms", t), fmt("%.2fx", t0 / t), bare ? "<= 1.15x" : "<= 1.3x"});
        // Against the bare window, the phone's widgets map more of Qt's own
        // code, pages that every Qt program on the phone shares.
        rows.push_back({"peak memory, RSS" + against, fmt("%.0f KiB", r0), fmt("%.0f KiB", r),
                        fmt("%.3fx", r0 / r),
                        bare ? "<= 1.2x (the widgets' share of Qt's code, about 0.6 MiB)"
                             : "<= 1.15x"});
    }
}

// The floor for refresh(): two runs of free through the shell, with their output read and thrown
// away.
void freeTwice()
{
    for (int i = 0; i < 2; ++i) {
        FILE* pipe = popen("free", "r");
        char buf[1024];
        // Reads to the end of the output, so that free can write all of it; pclose then waits for
        // the command, and its whole run is timed.
        while (pipe && fread(buf, 1, sizeof buf, pipe) > 0) {
        }
        if (pipe)
            pclose(pipe);
    }
}

void refreshBench()
{
    mainWidget = new MyDialog;
    const int calls = 100;
    std::vector<double> cost, floor;
    for (int round = 0; round < 5; ++round) {
        // The two loops alternate within a round, so both medians come from the same stretch of
        // time. Each entry is the average of 100 calls.
        auto start = Clock::now();
        for (int i = 0; i < calls; ++i)
            mainWidget->refresh();
        cost.push_back(ms(Clock::now() - start) / calls);
        start = Clock::now();
        for (int i = 0; i < calls; ++i)
            freeTwice();
        floor.push_back(ms(Clock::now() - start) / calls);
    }
    delete mainWidget;
    mainWidget = nullptr;
    // Deleting the window has closed the hand-over to the GUI thread, which the creations of later
    // benches need open.
    zApp->guiOpen();
    double c = median(cost), f = median(floor);
    rows.push_back({"refresh(), per call (median of 5 x 100)", fmt("%.2f ms", c),
                    fmt("%.2f ms", f) + " (free twice)", fmt("%.2fx", c / f), "<= 1.2x"});
}

// Shows nothing and never cancels, so the time of swapCreate holds no display work.
struct QuietUi : CreateUi {
    void progressSet(int, int, int, int) override {}
    bool cancelled() override { return false; }
    void oldGone() override {}
};

void writeBench()
{
    // A copy, so fixedLocations stays as it is for the other benches. The commands for formatting,
    // enabling and status become "true", which succeeds without doing anything and leaves the
    // writing as the main cost.
    Locations loc = fixedLocations;
    loc.swapFile = "/mmc/mmca1/bench/swapfile";
    loc.makeSwapDir = "mkdir -p /mmc/mmca1/bench";
    loc.formatSwap = "true";
    loc.enableSwap = "true";
    loc.memoryStatus = "true";
    // 256 blocks of 256 KiB make 64 MiB, the size given to swapCreate below. The trailing space is
    // needed because the flags are appended directly.
    const std::string dd = "dd if=/dev/zero of=/mmc/mmca1/bench/dd bs=256k count=256 status=none ";
    const std::string ddFile = "/mmc/mmca1/bench/dd";
    std::vector<double> ours, synced, direct, oursKib, syncedKib, directKib;
    for (int round = 0; round < 7; ++round) {
        QuietUi ui;
        CreateStop stop;
        auto start = Clock::now();
        swapCreate(loc, 64, 0ms, stop, ui);
        ours.push_back(ms(Clock::now() - start));
        // Must come before the file is removed, since its cached pages go with it.
        oursKib.push_back(residentBytes(loc.swapFile) / 1024.0);
        fs::remove(loc.swapFile);
        // conv=fsync writes through the page cache and syncs once at the end, while oflag=direct
        // goes around the cache. The tuples carry pointers because the loop copies them; the
        // samples still land in the outer vectors.
        for (auto [flags, time, kib] : {std::tuple{"conv=fsync", &synced, &syncedKib},
                                        std::tuple{"oflag=direct", &direct, &directKib}}) {
            start = Clock::now();
            commandRun(dd + flags);
            time->push_back(ms(Clock::now() - start));
            kib->push_back(residentBytes(ddFile) / 1024.0);
            fs::remove(ddFile);
        }
    }
    fs::remove_all("/mmc/mmca1/bench");
    // Only the fsync run serves as the floor in the ratio; the direct run is printed for
    // comparison.
    double o = median(ours), f = median(synced), d = median(direct);
    rows.push_back({"writing 64 MiB, pause 0 (median of 7)", fmt("%.0f ms", o),
                    fmt("%.0f ms", f) + " (dd conv=fsync); " + fmt("%.0f ms", d) + " (dd oflag=direct)",
                    fmt("%.2fx", o / f), "<= 1.2x"});
    rows.push_back({"page cache held of the file after writing 64 MiB", fmt("%.0f KiB", median(oursKib)),
                    fmt("%.0f KiB", median(syncedKib)) + " (dd conv=fsync); "
                        + fmt("%.0f KiB", median(directKib)) + " (dd oflag=direct)",
                    "-", "<= 1024 KiB"});
}

// Peak memory of the start, and of a start followed by AutoMount, with a
// start-up script of one line and with one of 100 MB.
void scriptMemoryBench(const char* pagestow)
{
    const std::string script = "/ezxlocal/autorun.txt";
    std::string line = "echo a line of the phone's start-up script, as scripts hold them\n";
    // Indexed by script size, then by whether AutoMount ran.
    double rss[2][2];
    for (int huge = 0; huge < 2; ++huge) {
        for (int automount = 0; automount < 2; ++automount) {
            {
                // Written afresh before each run, so nothing an AutoMount run does to the script
                // reaches the next one. The inner scope closes the file, and so flushes it, before
                // the program starts.
                std::ofstream out(script, std::ios::binary);
                out << "echo boot\n";
                // With huge at 0 the loop never runs and the script keeps its one line. Otherwise
                // it adds 65-byte lines until 100,000,000 bytes are reached, 1,538,462 of them.
                for (long written = 0; huge && written < 100'000'000; written += long(line.size()))
                    out << line;
            }
            rss[huge][automount] = runMeasure(pagestow, automount ? "automount" : nullptr).second;
        }
    }
    // Leaves a short script behind for the benches that follow.
    std::ofstream(script, std::ios::binary) << "echo boot\n";
    for (int automount = 0; automount < 2; ++automount) {
        rows.push_back({std::string("peak memory with a 100 MB start-up script, ")
                            + (automount ? "start and AutoMount" : "start"),
                        fmt("%.0f KiB", rss[1][automount]),
                        fmt("%.0f KiB", rss[0][automount]) + " (one-line script)",
                        fmt("%+.0f KiB", rss[1][automount] - rss[0][automount]), "<= +2048 KiB"});
    }
}

// Keeps the event loop running while it waits. After 30 seconds it ends the whole program with
// status 1, and as the table is printed last, none of it appears.
template <typename Done>
void waitFor(Done done)
{
    if (!QTest::qWaitFor(done, 30000)) {
        std::fprintf(stderr, "bench: timed out\n");
        std::exit(1);
    }
}

// Looks the box up by object name in the current window, so mainWidget must be set.
ZComboBox* box(const char* name)
{
    return mainWidget->findChild<ZComboBox*>(name);
}

// How late a 10 ms timer fires, over the given time or until done() holds.
std::vector<double> timerLateness(std::chrono::milliseconds longest, bool (*done)())
{
    std::vector<double> late;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer timer;
    // Qt's default coarse timers may be off by 5 percent, which would be counted as lateness.
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        qint64 now = clock.nsecsElapsed();
        // Lateness is the gap since the previous tick less the 10 ms due: a gap of 13.2 ms gives
        // 3.2. A tick that comes early after a late one counts as 0, not as a negative value.
        late.push_back(std::max(0.0, (now - last) / 1e6 - 10.0));
        last = now;
    });
    timer.start(10);
    auto end = Clock::now() + longest;
    // A null done leaves the time limit as the only end, as in the idle measurement.
    while (Clock::now() < end && !(done && done()))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return late;
}

void responsivenessBench()
{
    // Taken before any creation runs, as the baseline for this machine's own timer jitter.
    std::vector<double> idle = timerLateness(2s, nullptr);

    // Without pauses the writing is continuous, the hardest case for the GUI thread.
    createPause = 0ms;
    mainWidget = new MyDialog;
    box("Size")->setCurrentIndex(8); // 512M, for enough samples
    box("IsOpen")->setCurrentIndex(0);
    mainWidget->set();
    std::vector<double> busy = timerLateness(120s, [] { return !creating(); });
    // Deleting the window closes the hand-over to the GUI thread; it opens again.
    delete mainWidget;
    mainWidget = nullptr;
    zApp->guiOpen();
    // cancelBench waits for this file to appear; one left over would satisfy that wait at once.
    fs::remove(fixedLocations.swapFile);

    auto spread = [](const std::vector<double>& v) {
        return fmt("p50 %.2f", quantile(v, 0.5)) + fmt(" / p99 %.2f", quantile(v, 0.99))
            + fmt(" / max %.2f ms", quantile(v, 1.0));
    };
    rows.push_back({"10 ms timer lateness while writing 512 MiB (" + std::to_string(busy.size())
                        + " ticks)", spread(busy),
                    spread(idle) + " (idle)", fmt("p99 +%.2f ms", quantile(busy, 0.99) - quantile(idle, 0.99)),
                    "p99 <= 10 ms"});
}

void cancelBench()
{
    // A long pause between blocks, so that the cancels mostly land inside one and show whether it
    // is cut short.
    createPause = 1s;
    mainWidget = new MyDialog;
    box("Size")->setCurrentIndex(0); // 4M
    std::vector<double> latency, floor;
    // The waits before the click are 0, 137, 274 and so on up to 959 ms, then 96 and 233 after
    // wrapping at 1000.
    for (int round = 0; round < 10; ++round) {
        box("IsOpen")->setCurrentIndex(0);
        mainWidget->set();
        // Without the file in place, the timed loop below would end at once and measure nothing.
        waitFor([] { return fs::exists(fixedLocations.swapFile); });
        // Cancel at different moments of the pause.
        QTest::qWait(137 * round % 1000);
        auto start = Clock::now();
        progressDlg()->findChild<QPushButton*>("Cancel")->click();
        // Events must keep running, as the creation may hand work to this thread while it stops.
        // The 1 ms limit keeps the check for the file frequent.
        while (fs::exists(fixedLocations.swapFile))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        latency.push_back(ms(Clock::now() - start));
        // The file can be gone before the creation has finished its closing steps, and the next
        // round must not start until it has.
        waitFor([] { return !creating(); });

        // The floor is the removal of a file of a single block; the temporary stream closes it
        // before the clock starts.
        std::ofstream(fixedLocations.swapFile) << std::string(blockSize, '\0');
        start = Clock::now();
        fs::remove(fixedLocations.swapFile);
        floor.push_back(ms(Clock::now() - start));
    }
    // Deleting the window closes the hand-over to the GUI thread; it opens again.
    delete mainWidget;
    mainWidget = nullptr;
    zApp->guiOpen();
    rows.push_back({"cancel to partial file gone (10 cancels)",
                    fmt("p50 %.1f", median(latency)) + fmt(" / max %.1f ms", quantile(latency, 1.0)),
                    fmt("%.2f ms", median(floor)) + " (unlink)", "-", "<= 200 ms"});
}

// The window shown and idle: what following the kernel's swap list costs.
void idleBench()
{
    const std::string list = "/sandbox/state/swaps", log = "/sandbox/state/log";
    mainWidget = new MyDialog;
    mainWidget->show();
    mainWidget->activateWindow();
    [[maybe_unused]] bool active = QTest::qWaitForWindowActive(mainWidget);
    // Empties the command log, so that runs of free made while the window was built and shown are
    // not counted.
    std::ofstream(log, std::ios::trunc).close();
    int looked = swapListReads(list, 60s);
    int freeRuns = 0;
    std::ifstream ran(log);
    for (std::string line; std::getline(ran, line);)
        freeRuns += line.rfind("free", 0) == 0;
    mainWidget->hide();
    int hidden = swapListReads(list, 10s);
    delete mainWidget;
    mainWidget = nullptr;
    zApp->guiOpen();
    rows.push_back({"reads of the swap list, window shown and idle for 60 s",
                    std::to_string(looked) + " reads, " + std::to_string(freeRuns) + " runs of free",
                    "-", "-", "<= 30 reads, no free"});
    rows.push_back({"reads of the swap list, window hidden for 10 s", std::to_string(hidden) + " reads",
                    "-", "-", "none"});
}

std::string machineName()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, model = "unknown processor";
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            // Skips the colon and the space after it. The first match is enough, since the file
            // repeats the entry for each processor.
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    // The shift applies to the whole product, bytes of memory, and rounds down: 15.6 GiB prints as
    // 15.
    return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores, "
        + std::to_string(sysconf(_SC_PHYS_PAGES) * sysconf(_SC_PAGE_SIZE) >> 30) + " GiB";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s STARTUP_PAGESTOW STARTUP_BARE\n", argv[0]);
        return 2;
    }
    // The table alone goes to standard output; what the device's commands say does not.
    FILE* table = fdopen(dup(STDOUT_FILENO), "w");
    // The table's stream holds a duplicate of the original output made beforehand, so it still
    // reaches the caller while descriptor 1, which child processes inherit, now leads to
    // /dev/null.
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    close(quiet);

    ZApplication app(argc, argv, ZApplication::GuiClient);
    refreshBench();
    startupBench(argv[1], argv[2]);
    writeBench();
    scriptMemoryBench(argv[1]);
    responsivenessBench();
    cancelBench();
    idleBench();

    std::fprintf(table, "Machine: %s\n\n", machineName().c_str());
    std::fprintf(table, "| what | Pagestow | floor | ratio | goal |\n|---|---|---|---|---|\n");
    for (const Row& row : rows)
        std::fprintf(table, "| %s | %s | %s | %s | %s |\n", row.what.c_str(), row.measured.c_str(),
                     row.floor.c_str(), row.ratio.c_str(), row.goal.c_str());
    std::fclose(table);
    return 0;
}
