// SPDX-License-Identifier: GPL-3.0-or-later
// The way for a window that runs as root: the core's commands in this
// process, the creation on a worker thread of its own.
#include "route.h"

#include "commands.h"

#include <array>
#include <cstdlib>
#include <system_error>

std::chrono::milliseconds createPause = std::chrono::seconds(1);
std::function<std::thread(void (*)(int), int)> threadMake = [](void (*procedure)(int), int mb) {
    return std::thread(procedure, mb);
};

namespace {

// Hands each of the worker's calls to the view on the GUI thread and waits
// for it; a refused hand-over reads as cancelled, since the event loop has
// ended. The calls' values wait here, so that each hand-over captures only
// this and allocates nothing.
class HandOver : public CreateUi {
public:
    explicit HandOver(CreationView& shown) : view(shown) {}
    void progressSet(int step, int done, int blocks, int secondsLeft) override
    {
        values = {step, done, blocks, secondsLeft};
        zApp->guiRun([this] { view.progressSet(values[0], values[1], values[2], values[3]); });
    }
    bool cancelled() override
    {
        cancel = true;
        zApp->guiRun([this] { cancel = view.cancelled(); });
        return cancel;
    }
    void oldGone() override { zApp->guiRun([this] { view.oldGone(); }); }
    void scriptFailed(int cause) override
    {
        values[0] = cause;
        zApp->guiRun([this] { view.scriptFailed(values[0]); });
    }

private:
    CreationView& view;
    std::array<int, 4> values{};
    bool cancel = true;
};

// The one worker a process has.
struct Worker {
    std::thread thread;
    std::unique_ptr<CreateStop> stop;
    bool automatic = false;
    CreationView* view = nullptr;
    const Locations* loc = &fixedLocations;

    void cancel()
    {
        if (stop)
            stop->stop();
    }

    void end()
    {
        cancel();
        if (thread.joinable())
            thread.join();
    }
} worker;

// Qt ends the process with exit() when the display connection breaks. The
// worker must then still be stopped and joined, so that it removes its
// partial file instead of aborting on a joinable thread. Registered once
// the first worker starts, this runs before the fixed table it uses is
// destroyed.
void workerExit()
{
    if (worker.thread.joinable() && zApp)
        zApp->guiClose();
    worker.end();
}

// The worker's thread procedure.
void createSwap(int sizeMb)
{
    CreationView& view = *worker.view;
    HandOver ui(view);
    Report report = swapMount(*worker.loc, sizeMb, worker.automatic, createPause, *worker.stop, ui);
    if (!zApp->guiRun([&view, report] { view.finish(report); }))
        view.creating = false;
}

class RouteSelf : public Route {
public:
    RouteSelf(CreationView& shown, const Locations& places) : view(shown), loc(places) {}

    int cause() override { return 0; }

    Report mount(int sizeMb, bool automatic) override
    {
        // The last worker has handed over its closing steps, so this is quick.
        if (worker.thread.joinable())
            worker.thread.join();
        [[maybe_unused]] static const bool exitHooked = std::atexit(workerExit) == 0;
        worker.stop = std::make_unique<CreateStop>();
        worker.automatic = automatic;
        worker.view = &view;
        worker.loc = &loc;
        try {
            worker.thread = threadMake(createSwap, sizeMb);
        } catch (const std::system_error&) {
            return {Result::noThread};
        }
        return {Result::mounted};
    }

    Report unmount(bool automatic) override { return swapUnmount(loc, automatic); }
    Report remove() override { return swapDelete(loc); }

    void cancel() override { worker.cancel(); }

    void end() override
    {
        // A worker blocked handing work to this thread would never be joined.
        zApp->guiClose();
        worker.end();
    }

private:
    CreationView& view;
    const Locations& loc;
};

} // namespace

std::unique_ptr<Route> routeSelfMake(CreationView& view, const Locations& loc)
{
    return std::make_unique<RouteSelf>(view, loc);
}
