// SPDX-License-Identifier: GPL-3.0-or-later
#include "main_window.h"

int main(int argc, char** argv)
{
    // Must outlive the window, which programRun deletes before it returns the status.
    ZApplication* app = new ZApplication(argc, argv, ZApplication::GuiClient);
    int status = programRun(*app);
    delete app;
    return status;
}
