// SPDX-License-Identifier: GPL-3.0-or-later
// The window's layout, its refresh from the probes, and its three commands.
#include "main_window.h"

#include "autorun.h"
#include "command_line.h"
#include "kernel_lists.h"
#include "probes.h"
#include "reports.h"
#include "session_window.h"
#include "sizes.h"
#include "swap_locations.h"

#include <QBoxLayout>
#include <QEvent>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace {

// How often the window reads what of the swap is in use, while looked at.
constexpr int usedLookMs = 2000;

const char* const aboutText =
    "Pagestow ver1.1\n"
    "By the Pagestow developers.\n"
    "Swap on the memory card for devices short of memory.";

int boxHeight(const ZComboBox* box)
{
    QRect area = box->getContentRect();
    return area.bottom() - area.top() + 1;
}

// free's two runs for the first refresh, started as the program begins so
// that they run while the window is built; each answer is taken once.
CommandPipe totalsAhead[2];
int totalsTaken = 2;

void totalsStart()
{
    for (CommandPipe& total : totalsAhead)
        total = commandStart(fixedLocations.memoryStatus);
    totalsTaken = 0;
}

int totalNow()
{
    char buf[1024];
    while (totalsTaken < 2) {
        if (commandFinish(totalsAhead[totalsTaken++], buf, sizeof buf))
            return totalParse(buf);
    }
    return swapTotal();
}

// Waits for the runs started ahead that no refresh took.
void totalsDrop()
{
    char buf[16];
    while (totalsTaken < 2)
        commandFinish(totalsAhead[totalsTaken++], buf, sizeof buf);
}

// The swap file's own state and that of other areas such as zram. free's
// total comes first: with no swap at all there is nothing more to read.
SwapState stateRead()
{
    return totalNow() != 0 ? swapState() : SwapState{};
}

} // namespace

MyDialog* mainWidget = nullptr;

int programRun(ZApplication& app)
{
    totalsStart();
    app.signalsCatch();
    // The window's app id, which names its desktop entry.
    QGuiApplication::setDesktopFileName("pagestow");
    SessionWindow session;
    if (session.otherRaise()) {
        totalsDrop();
        return 0;
    }
    mainWidget = new MyDialog;
    app.setMainWidget(mainWidget);
    session.listen(mainWidget);
    mainWidget->show();
    int status = app.exec();
    MyDialog* window = mainWidget;
    // A worker that still runs finds the handle empty from now on.
    mainWidget = nullptr;
    delete window;
    return status;
}

MyDialog::MyDialog()
    : ZKbMainWidget(3, nullptr, "ZMainWidget", 0), route(routeChoose(view))
{
    connect(&view, &CreationView::cancelAsked, this, [this] { route->cancel(); });
    connect(&view, &CreationView::refreshAsked, this, &MyDialog::refresh);
    connect(&view, &CreationView::statusAsked, this, &MyDialog::statusShow);
    connect(&view, &CreationView::scriptFailAsked, this, &MyDialog::scriptFailShow);
    setMainWidgetTitle("Pagestow");

    ZSoftKey* softKey = new ZSoftKey(nullptr, this, this);
    ZOptionsMenu* menu = new ZOptionsMenu(QRect(), softKey, nullptr, 0, 2);
    menu->insertItem("Set", nullptr, nullptr, true, 0, 0);
    menu->insertItem("Delete PX File", nullptr, nullptr, true, 1, 1);
    menu->insertItem("About", nullptr, nullptr, true, 2, 2);
    softKey->setOptMenu(0, menu);
    softKey->setText(0, "Options", 0);
    softKey->setText(1, "Exit", 0);
    softKey->setClickedSlot(1, qApp, SLOT(quit()));
    menu->connectItem(0, this, SLOT(set()));
    menu->connectItem(1, this, SLOT(del()));
    menu->connectItem(2, this, SLOT(about()));

    sizeBox = new ZComboBox(this, "Size", true);
    for (int i = 0; i < int(std::size(sizeChoices)); ++i)
        sizeBox->insertItem(sizeChoices[i].label, i);
    isOpenBox = new ZComboBox(this, "IsOpen", true);
    isOpenBox->insertItem("Mount", 0);
    isOpenBox->insertItem("Unmount", 1);
    isAutoBox = new ZComboBox(this, "IsAuto", true);
    isAutoBox->insertItem("Manual Mount", 0);
    isAutoBox->insertItem("AutoMount", 1);

    ZScrollPanel* panel = new ZScrollPanel(this, nullptr, 0, 4);
    statusLabel = new ZLabel(QString("Current Status: \n") + "Running: " + "\nSize: ", this,
                             "ZLabel", 0, 4);
    statusLabel->setPreferredWidth(240);
    statusLabel->setAutoResize(true);

    const int x = 10;
    panel->addChild(statusLabel, x, heightForWidth(240));
    int y1 = statusLabel->heightForWidth(240) + sizeBox->getBtnHSpacing();
    panel->addChild(sizeBox, x, y1);
    int y2 = y1 + boxHeight(sizeBox) + 4 * sizeBox->getBtnHSpacing();
    panel->addChild(isOpenBox, x, y2);
    int y3 = y2 + boxHeight(isOpenBox) + 4 * isOpenBox->getBtnHSpacing();
    panel->addChild(isAutoBox, x, y3);

    getVBoxLayout()->addWidget(panel, 0, Qt::Alignment());
    setSoftKey(softKey);
    followStart();
    refresh();
    aboutDlg = nullptr;
    stoppedDlg = nullptr;
    delDlg = nullptr;
    scriptDlg = nullptr;
}

MyDialog::~MyDialog()
{
    route->end();
    if (swapsFd >= 0)
        ::close(swapsFd);
    delete aboutDlg;
    delete stoppedDlg;
    delete delDlg;
    delete scriptDlg;
}

void MyDialog::refresh()
{
    int mb = swapFileSize();
    auto row = std::find_if(std::begin(sizeChoices), std::end(sizeChoices),
                            [mb](const SizeChoice& choice) { return choice.mb == mb; });
    sizeBox->setCurrentItem(row == std::end(sizeChoices) ? 2 : int(row - std::begin(sizeChoices)));
    isOpenBox->setCurrentItem(stateRead().fileActive ? 1 : 0);
    isAutoBox->setCurrentItem(autorunHasSwapon() ? 1 : 0);
    statusShow();
}

void MyDialog::statusShow()
{
    statusWrite(stateRead());
}

void MyDialog::statusFollow()
{
    statusWrite(swapState());
}

void MyDialog::statusWrite(const SwapState& state)
{
    shownState = state;
    auto mb = [](long long kib) { return QString::number((kib + 512) / 1024) + "M"; };
    QString text = QString("Current Status: \n") + "Running: " + (state.fileActive ? "Yes" : "No")
        + "\nSize: " + QString::number(swapFileSize()) + "M";
    if (state.fileActive)
        text += "\nIn use: " + mb(state.fileUsedKib) + " of " + mb(state.fileKib);
    if (state.otherKib > 0)
        text += "\nOther swap: " + mb(state.otherKib) + ", " + mb(state.otherUsedKib) + " in use";
    // With the progress put away, the window tells how far the writing is.
    if (view.creating && view.progressDlg && !view.progressDlg->isVisible()
        && !view.pace().isEmpty())
        text += "\nWriting: " + view.pace();
    // AutoMount, yet off: this boot's start may say why.
    if (isAutoBox->currentItem() == 1 && !state.fileActive) {
        BootFound found = bootFoundNow(fixedLocations);
        if (bootFailed(found))
            text += "\n" + bootText(found);
    }
    statusLabel->setText(text);
}

void MyDialog::set()
{
    if (view.creating) {
        if (view.progressDlg)
            view.progressDlg->show();
        return;
    }
    int open = isOpenBox->currentItem();
    int size = sizeBox->currentItem();
    bool automatic = isAutoBox->currentItem() != 0;
    if (open != 0) {
        // A password prompt may come meanwhile; the window repaints, but takes nothing.
        setEnabled(false);
        Report report = route->unmount(automatic);
        setEnabled(true);
        if (report.result == Result::stopped)
            messageShow(stoppedDlg, "Unmounted!", "Pagestow have been successfully stopped.", this,
                        "pxoff", false);
        else
            messageShow(stoppedDlg, "Error!", reportText(report), this, "pxoff", false);
        refresh();
        return;
    }

    // Nothing is written that could not then be enabled.
    if (int cause = route->cause()) {
        view.fail({Result::notCreated, cause});
        return;
    }
    view.begin();
    // The start-up choice goes with the mount, saved by the worker (or the
    // helper) under the lock before the file is written, and put back when
    // the mount does not end mounted; not here, after the start.
    Report started = route->mount(sizeChoices[size].mb, automatic);
    if (started.result != Result::mounted)
        view.fail(started);
}

void MyDialog::scriptFailShow(int cause)
{
    // "Mounted!" comes only when the creation ends; this cannot wait for it.
    messageShow(scriptDlg, "Error!", reportText({Result::scriptUnchanged, cause}), this, "pxauto",
                true);
    isAutoBox->setCurrentItem(autorunHasSwapon() ? 1 : 0);
}

void MyDialog::del()
{
    if (view.creating) {
        messageShow(delDlg, "Error!", "You must cancel the mounting process first!", this, "pxdel",
                    true);
        return;
    }
    setEnabled(false);
    Report report = route->remove();
    setEnabled(true);
    if (report.result == Result::deleted)
        messageShow(delDlg, "Deleted!", "Pagestow file was successfully deleted.", this, "pxdel",
                    true);
    else
        messageShow(delDlg, "Error!", reportText(report), this, "pxdel", true);
    refresh();
}

void MyDialog::about()
{
    messageShow(aboutDlg, "About", aboutText, this, "about", false);
}

void MyDialog::followStart()
{
    // The kernel marks its list as changed when an area comes or goes;
    // what of each is in use it tells only when read.
    swapsFd = open(fixedLocations.activeSwaps.c_str(), O_RDONLY | O_CLOEXEC);
    if (swapsFd >= 0) {
        swapsChanged = new QSocketNotifier(swapsFd, QSocketNotifier::Exception, this);
        swapsChanged->setEnabled(false);
        // The poll that tells of a change also takes note of it: nothing need be read.
        connect(swapsChanged, &QSocketNotifier::activated, this, &MyDialog::statusFollow);
    }
    usedLook.setInterval(usedLookMs);
    connect(&usedLook, &QTimer::timeout, this, &MyDialog::statusFollow);
    // The pace alone changed: the swap list is not read again.
    connect(&view, &CreationView::paceChanged, this, [this] { statusWrite(shownState); });
}

// Only while the user looks at the window: hidden or behind another, it
// reads nothing.
void MyDialog::followSet()
{
    bool looked = isVisible() && isActiveWindow();
    if (looked == usedLook.isActive())
        return;
    if (swapsChanged)
        swapsChanged->setEnabled(looked);
    if (looked) {
        usedLook.start();
        statusFollow();
    } else {
        usedLook.stop();
    }
}

bool MyDialog::event(QEvent* event)
{
    bool done = ZKbMainWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
        followSet();
        break;
    default:
        break;
    }
    return done;
}
