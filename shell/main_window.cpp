// SPDX-License-Identifier: GPL-3.0-or-later
#include "main_window.h"

#include "autorun.h"
#include "commands.h"
#include "creation.h"
#include "helper_route.h"
#include "reports.h"
#include "session_window.h"
#include "swap_locations.h"

#include <QBoxLayout>

#include <algorithm>

namespace {

const char* const aboutText =
    "Pagestow ver1.1\n"
    "By the Pagestow developers.\n"
    "Swap on the memory card for devices short of memory.";

int boxHeight(const ZComboBox* box)
{
    QRect area = box->getContentRect();
    return area.bottom() - area.top() + 1;
}

// The swap file's own state and that of other areas such as zram. free's
// total comes first: with no swap at all there is nothing more to read.
SwapState stateRead()
{
    return swapTotal() != 0 ? swapState() : SwapState{};
}

} // namespace

void messageShow(ZMessageDlg*& kept, const char* title, const QString& text, QWidget* parent,
                 const char* name, bool anew)
{
    if (kept && (anew || kept->windowTitle() != title || kept->text() != text)) {
        delete kept;
        kept = nullptr;
    }
    if (!kept)
        kept = new ZMessageDlg(title, text, 2, 0, parent, name, true, 0);
    kept->show();
}

int programRun(ZApplication& app)
{
    app.signalsCatch();
    // The window's app id, which names its desktop entry.
    QGuiApplication::setDesktopFileName("pagestow");
    SessionWindow session;
    if (session.otherRaise())
        return 0;
    mainWidget = new MyDialog;
    app.setMainWidget(mainWidget);
    session.listen(mainWidget);
    mainWidget->show();
    int status = app.exec();
    createEnd();
    MyDialog* window = mainWidget;
    // A worker that still runs finds the handle empty from now on.
    mainWidget = nullptr;
    delete window;
    return status;
}

MyDialog::MyDialog()
    : ZKbMainWidget(3, nullptr, "ZMainWidget", 0)
{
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
    refresh();
    aboutDlg = nullptr;
    stoppedDlg = nullptr;
    delDlg = nullptr;
    scriptDlg = nullptr;
}

MyDialog::~MyDialog()
{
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
    SwapState state = stateRead();
    QString text = QString("Current Status: \n") + "Running: " + (state.fileActive ? "Yes" : "No")
        + "\nSize: " + QString::number(swapFileSize()) + "M";
    if (state.otherKib > 0)
        text += "\nOther swap: " + QString::number((state.otherKib + 512) / 1024) + "M";
    statusLabel->setText(text);
}

void MyDialog::set()
{
    if (creating) {
        if (progressDlg)
            progressDlg->show();
        return;
    }
    int open = isOpenBox->currentItem();
    int size = sizeBox->currentItem();
    bool automatic = isAutoBox->currentItem() != 0;
    QString choice = automatic ? "auto" : "manual";
    if (open != 0) {
        Report report = rootSelf() ? swapUnmount(fixedLocations, automatic)
                                   : helperRun({"stop", choice}, Result::notUnmounted);
        if (report.result == Result::stopped)
            messageShow(stoppedDlg, "Unmounted!", "Pagestow have been successfully stopped.", this,
                        "pxoff", false);
        else
            messageShow(stoppedDlg, "Error!", reportText(report), this, "pxoff", false);
        refresh();
        return;
    }

    // Nothing is written that could not then be enabled.
    int cause = rootSelf() ? 0 : routeCause();
    if (cause) {
        messageShow(mountedDlg, "Error!", reportText({Result::notCreated, cause}), nullptr, "pxon",
                    true);
        return;
    }
    progressDlg = new ZProgressDlg("Please wait...", "Creating PX File...", progressSteps, nullptr,
                                   "createSWAPprogress", true, 0);
    progressDlg->show();
    delete mountedDlg;
    mountedDlg = new ZMessageDlg("Mounted!", "Pagestow have been successfully started.", 2, 0,
                                 nullptr, "pxon", true, 0);
    creating = true;
    Report started = createStart(sizeChoices[size].mb, automatic);
    if (started.result != Result::mounted)
        createFail(started);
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
    if (creating) {
        messageShow(delDlg, "Error!", "You must cancel the mounting process first!", this, "pxdel",
                    true);
        return;
    }
    Report report = rootSelf() ? swapDelete(fixedLocations)
                               : helperRun({"delete"}, Result::notDeleted);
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
