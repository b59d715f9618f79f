// SPDX-License-Identifier: GPL-3.0-or-later
// Pagestow's start as the program does it, except that the loop quits as
// soon as the window is shown; with "automount", after Set with Unmount
// and AutoMount.
#include "main_window.h"

#include <QTimer>

#include <cstring>

int main(int argc, char** argv)
{
    bool automount = argc > 1 && std::strcmp(argv[1], "automount") == 0;
    ZApplication* app = new ZApplication(argc, argv, ZApplication::GuiClient);
    QTimer::singleShot(0, app, [automount] {
        if (automount && mainWidget) {
            mainWidget->findChild<ZComboBox*>("IsOpen")->setCurrentItem(1);
            mainWidget->findChild<ZComboBox*>("IsAuto")->setCurrentItem(1);
            mainWidget->set();
        }
        QCoreApplication::quit();
    });
    int status = programRun(*app);
    delete app;
    return status;
}
