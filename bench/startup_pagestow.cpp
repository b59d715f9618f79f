// Pagestow's start as the program does it, except that the loop quits as
// soon as the window is shown.
#include "main_window.h"

#include <QTimer>

int main(int argc, char** argv)
{
    ZApplication* app = new ZApplication(argc, argv, ZApplication::GuiClient);
    QTimer::singleShot(0, app, &QCoreApplication::quit);
    int status = programRun(*app);
    delete app;
    return status;
}
