// SPDX-License-Identifier: GPL-3.0-or-later
// The floor for start-up: a bare Qt Widgets window of the phone's size,
// shown, then the loop quits. With "text", it shows one line of text, which
// costs loading a font.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(240, 320);
    if (argc > 1 && std::strcmp(argv[1], "text") == 0)
        new QLabel("Pagestow", &window);
    window.show();
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
