// Pagestow's start as the program does it, except that the loop quits as
// soon as the window is shown.
#include "creation.h"
#include "main_window.h"

#include <QTimer>

int main(int argc, char** argv)
{
    ZApplication* app = new ZApplication(argc, argv, ZApplication::GuiClient);
    mainWidget = new MyDialog;
    app->setMainWidget(mainWidget);
    mainWidget->show();
    QTimer::singleShot(0, app, &QCoreApplication::quit);
    int status = app->exec();
    createEnd();
    MyDialog* window = mainWidget;
    mainWidget = nullptr;
    delete window;
    delete app;
    return status;
}
