#include "creation.h"

#include "create_worker.h"
#include "main_window.h"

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

std::thread worker;
std::unique_ptr<CreateStop> workerStop;

// Every call runs on the GUI thread; a refused hand-over reads as cancelled,
// since the event loop has ended.
class DialogUi : public CreateUi {
public:
    void progressSet(int step) override
    {
        zApp->guiRun([step] {
            if (progressDlg)
                progressDlg->setProgress(step);
        });
    }
    bool cancelled() override
    {
        bool cancel = true;
        zApp->guiRun([&cancel] { cancel = progressDlg && progressDlg->wasCancelled(); });
        return cancel;
    }
};

const char* failureText(CreateResult result)
{
    switch (result) {
    case CreateResult::noRoom:
        return "There is not enough room on the memory card for this size.";
    case CreateResult::notStopped:
        return "Swap could not be stopped, so the old swap file was kept.";
    case CreateResult::notCreated:
        return "The swap file could not be created. Is the memory card in?";
    case CreateResult::cardFull:
        return "The memory card is full.";
    case CreateResult::notWritten:
        return "The swap file could not be written.";
    case CreateResult::notFormatted:
        return "The swap file could not be formatted.";
    case CreateResult::notEnabled:
        return "Swap could not be started on the swap file.";
    case CreateResult::mounted:
    case CreateResult::cancelled:
        break;
    }
    return "";
}

void progressDrop()
{
    delete progressDlg;
    progressDlg = nullptr;
}

// The worker's closing steps, as one unit on the GUI thread.
void createFinish(CreateResult result)
{
    if (result == CreateResult::cancelled) {
        creating = false;
        refreshMainWidget();
        progressDrop();
        return;
    }
    if (result == CreateResult::mounted) {
        progressDrop();
        creating = false;
        mountedDlg->show();
    } else {
        createFail(failureText(result));
    }
    refreshMainWidget();
}

} // namespace

void createSwap(int sizeMb)
{
    DialogUi ui;
    CreateResult result = swapCreate(fixedLocations, sizeMb, createPause, *workerStop, ui);
    if (!zApp->guiRun([result] { createFinish(result); }))
        creating = false;
}

void refreshMainWidget()
{
    if (mainWidget)
        mainWidget->refresh();
}

bool createStart(int sizeMb)
{
    // The last worker has handed over its closing steps, so this is quick.
    if (worker.joinable())
        worker.join();
    workerStop = std::make_unique<CreateStop>();
    CreateStop* stop = workerStop.get();
    QObject::connect(progressDlg, &ZProgressDlg::cancelled, [stop] { stop->stop(); });
    try {
        worker = threadMake(createSwap, sizeMb);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void createFail(const char* text)
{
    progressDrop();
    creating = false;
    messageShow(mountedDlg, "Error!", text, nullptr, "pxon", true);
}

void createEnd()
{
    // A worker blocked handing work to this thread would never be joined.
    zApp->guiClose();
    if (workerStop)
        workerStop->stop();
    if (worker.joinable())
        worker.join();
    progressDrop();
    delete mountedDlg;
    mountedDlg = nullptr;
}
