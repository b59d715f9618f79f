// SPDX-License-Identifier: GPL-3.0-or-later
#include "creation.h"

#include "commands.h"
#include "helper_route.h"
#include "main_window.h"
#include "reports.h"

#include <cstdlib>
#include <memory>
#include <system_error>

std::atomic<bool> creating{false};
ZProgressDlg* progressDlg = nullptr;
ZMessageDlg* mountedDlg = nullptr;
MyDialog* mainWidget = nullptr;

std::chrono::milliseconds createPause = std::chrono::seconds(1);
std::function<std::thread(void (*)(int), int)> threadMake = [](void (*procedure)(int), int mb) {
    return std::thread(procedure, mb);
};

namespace {

// The running worker.
struct Worker {
    std::thread thread;
    std::unique_ptr<CreateStop> stop;
    bool automatic = false;

    void end()
    {
        if (stop)
            stop->stop();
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

QString paceText(int done, int blocks, int secondsLeft)
{
    QString text = QString("%1 of %2 MiB").arg(done / blocksPerMb).arg(blocks / blocksPerMb);
    if (secondsLeft >= 60)
        text += QString(", about %1 min left").arg((secondsLeft + 59) / 60);
    else if (secondsLeft > 0)
        text += QString(", about %1 s left").arg(secondsLeft);
    return text;
}

// Every call runs on the GUI thread; a refused hand-over reads as cancelled,
// since the event loop has ended.
class DialogUi : public CreateUi {
public:
    void progressSet(int step, int done, int blocks, int secondsLeft) override
    {
        zApp->guiRun([step, done, blocks, secondsLeft] {
            progressShow(step, done, blocks, secondsLeft);
        });
    }
    bool cancelled() override
    {
        bool cancel = true;
        zApp->guiRun([&cancel] { cancel = progressDlg && progressDlg->wasCancelled(); });
        return cancel;
    }
    void oldGone() override { zApp->guiRun(oldGoneShow); }
    void scriptFailed(int cause) override
    {
        zApp->guiRun([cause] { scriptFailShow(cause); });
    }
};

void progressDrop()
{
    delete progressDlg;
    progressDlg = nullptr;
}

} // namespace

// The worker's closing steps, as one unit on the GUI thread.
void createFinish(const Report& report)
{
    if (report.result == Result::cancelled) {
        creating = false;
        refreshMainWidget();
        progressDrop();
        return;
    }
    if (report.result == Result::mounted) {
        progressDrop();
        creating = false;
        mountedDlg->show();
    } else {
        createFail(report);
    }
    refreshMainWidget();
}

void createSwap(int sizeMb)
{
    DialogUi ui;
    Report report = swapMount(fixedLocations, sizeMb, worker.automatic, createPause, *worker.stop, ui);
    if (!zApp->guiRun([report] { createFinish(report); }))
        creating = false;
}

void refreshMainWidget()
{
    if (mainWidget)
        mainWidget->refresh();
}

void progressShow(int step, int done, int blocks, int secondsLeft)
{
    if (progressDlg) {
        progressDlg->setProgress(step);
        progressDlg->setPace(paceText(done, blocks, secondsLeft));
    }
}

void oldGoneShow()
{
    if (mainWidget)
        mainWidget->statusShow();
}

void scriptFailShow(int cause)
{
    if (mainWidget)
        mainWidget->scriptFailShow(cause);
}

Report createStart(int sizeMb, bool automatic)
{
    if (!rootSelf())
        return helperCreateStart(sizeMb, automatic) ? Report{Result::mounted}
                                                    : Report{Result::notCreated, causeNoRoute};
    // The last worker has handed over its closing steps, so this is quick.
    if (worker.thread.joinable())
        worker.thread.join();
    [[maybe_unused]] static const bool exitHooked = std::atexit(workerExit) == 0;
    worker.stop = std::make_unique<CreateStop>();
    worker.automatic = automatic;
    CreateStop* stop = worker.stop.get();
    QObject::connect(progressDlg, &ZProgressDlg::cancelled, [stop] { stop->stop(); });
    try {
        worker.thread = threadMake(createSwap, sizeMb);
    } catch (const std::system_error&) {
        return {Result::noThread};
    }
    return {Result::mounted};
}

void createFail(const Report& report)
{
    progressDrop();
    creating = false;
    messageShow(mountedDlg, "Error!", reportText(report), nullptr, "pxon", true);
}

void createEnd()
{
    // A worker blocked handing work to this thread would never be joined.
    zApp->guiClose();
    worker.end();
    helperCreateEnd();
    progressDrop();
    delete mountedDlg;
    mountedDlg = nullptr;
}
