#include "creation.h"
#include "main_window.h"

int main(int argc, char** argv)
{
    ZApplication* app = new ZApplication(argc, argv, ZApplication::GuiClient);
    mainWidget = new MyDialog;
    app->setMainWidget(mainWidget);
    mainWidget->show();
    int status = app->exec();
    createEnd();
    MyDialog* window = mainWidget;
    mainWidget = nullptr;
    delete window;
    delete app;
    return status;
}
