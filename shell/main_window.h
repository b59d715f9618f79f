// SPDX-License-Identifier: GPL-3.0-or-later
// The program's one window: the present state in a label and three lists
// that are also the user's choices, with Set, Delete PX File and About.
#pragma once

#include "kernel_lists.h"
#include "route.h"

#include <QSocketNotifier>
#include <QTimer>


// Qt's meta-object stands for the framework's: the class registers its
// name, superclass and three slots through moc. The bad-superclass warning
// and the class dictionary's entry removed at exit have no counterpart in
// Qt 6, which checks the superclass when it compiles and keeps no dictionary.
class MyDialog : public ZKbMainWidget {
    Q_OBJECT
public:
    MyDialog();
    ~MyDialog() override;
    void refresh();
    const CreationView& creation() const { return view; }

public slots:
    void set();
    void del();
    void about();

private:
    bool event(QEvent* event) override;

    // The status label alone, leaving the lists as the user set them.
    void statusShow();
    // The same from the kernel's swap list alone, as it changes.
    void statusFollow();
    // shownState is what it was written from last.
    void statusWrite(const SwapState& state);
    void followStart();
    void followSet();
    // A start-up choice that a mount could not save, shown at once.
    void scriptFailShow(int cause);

    CreationView view;
    std::unique_ptr<Route> route; // goes before the view it reports to
    ZComboBox* sizeBox;
    ZComboBox* isOpenBox;
    ZComboBox* isAutoBox;
    ZLabel* statusLabel;
    ZMessageDlg* aboutDlg;
    ZMessageDlg* stoppedDlg;
    ZMessageDlg* delDlg;
    ZMessageDlg* scriptDlg; // a start-up choice that a mount could not save
    int swapsFd = -1;                  // the kernel's swap list, watched for changes
    QSocketNotifier* swapsChanged = nullptr;
    QTimer usedLook;
    SwapState shownState;              // as the label shows it
};

// The window, for the whole run.
extern MyDialog* mainWidget;

// The program's run on app: the window, kept in mainWidget, shown until the
// event loop ends; then the window is deleted, which first stops a creation
// under way. Returns the loop's exit status.
int programRun(ZApplication& app);
