// SPDX-License-Identifier: GPL-3.0-or-later
// The program's one window: the present state in a label and three lists
// that are also the user's choices, with Set, Delete PX File and About.
#pragma once

#include "framework.h"
#include "sizes.h"


class MyDialog : public ZKbMainWidget {
    Q_OBJECT
public:
    MyDialog();
    ~MyDialog() override;
    void refresh();
    // The status label alone, leaving the lists as the user set them.
    void statusShow();
    // A start-up choice that a mount could not save, shown at once.
    void scriptFailShow(int cause);

public slots:
    void set();
    void del();
    void about();

private:
    ZComboBox* sizeBox;
    ZComboBox* isOpenBox;
    ZComboBox* isAutoBox;
    ZLabel* statusLabel;
    ZMessageDlg* aboutDlg;
    ZMessageDlg* stoppedDlg;
    ZMessageDlg* delDlg;
    ZMessageDlg* scriptDlg; // a start-up choice that a mount could not save
};

// The program's run on app: the window, kept in mainWidget, shown until the
// event loop ends; then a running worker is stopped and the window deleted.
// Returns the loop's exit status.
int programRun(ZApplication& app);

// Shows a message kept in kept, made anew when asked, or when the one kept
// says something else.
void messageShow(ZMessageDlg*& kept, const char* title, const QString& text, QWidget* parent,
                 const char* name, bool anew);
