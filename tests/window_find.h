// SPDX-License-Identifier: GPL-3.0-or-later
// Finding and driving the window's widgets by their object names.
#pragma once

#include "framework.h"
#include "kernel_view.h"
#include "main_window.h"
#include "swap_locations.h"

#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <sys/inotify.h>
#include <unistd.h>

template <typename T>
T* widgetFind(const char* name)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == name && qobject_cast<T*>(top))
            return qobject_cast<T*>(top);
        if (T* child = top->findChild<T*>(name))
            return child;
    }
    return nullptr;
}

// The message dialog of that name, while it is shown.
inline ZMessageDlg* messageFind(const char* name)
{
    ZMessageDlg* dialog = widgetFind<ZMessageDlg>(name);
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

// The status label as it reads with the kernel's figures as it lists them
// now: of the swap file, by the name it lists it by, and of every other area
// (the machine's own among them, which the tests leave alone).
inline QString statusExpected(bool running, int sizeMb,
                              const std::string& listedAs = fixedLocations.swapFile)
{
    auto mb = [](long long kib) { return QString::number((kib + 512) / 1024) + "M"; };
    long long fileKib = listedKib(listedAs), fileUsed = listedKib(listedAs, true);
    long long otherKib = listedKib() - fileKib, otherUsed = listedKib({}, true) - fileUsed;
    QString text = QString("Current Status: \nRunning: ") + (running ? "Yes" : "No") + "\nSize: "
        + QString::number(sizeMb) + "M";
    if (running)
        text += "\nIn use: " + mb(fileUsed) + " of " + mb(fileKib);
    if (otherKib > 0)
        text += "\nOther swap: " + mb(otherKib) + ", " + mb(otherUsed) + " in use";
    return text;
}

// Reads of list, the file the window sees as the kernel's swap list, as
// inotify counts them during length; the event loop runs meanwhile.
inline int swapListReads(const std::string& list, std::chrono::milliseconds length)
{
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(watch, list.c_str(), IN_ACCESS);
    int reads = 0;
    for (auto end = std::chrono::steady_clock::now() + length;
         std::chrono::steady_clock::now() < end;) {
        QTest::qWait(50);
        inotify_event events[16];
        for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;)
            reads += int(n / sizeof(inotify_event));
    }
    close(watch);
    return reads;
}

inline QString messageTitle(const char* name)
{
    ZMessageDlg* dialog = messageFind(name);
    return dialog ? dialog->windowTitle() : QString();
}

inline void listPick(const char* name, const QString& text)
{
    ZComboBox* box = widgetFind<ZComboBox>(name);
    QVERIFY(box);
    int index = box->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    box->setCurrentIndex(index);
}

inline QString listText(const char* name)
{
    return widgetFind<ZComboBox>(name)->currentText();
}

inline QString labelText()
{
    return widgetFind<ZLabel>("ZLabel")->text();
}

// The items of menu whose text is drawn cut short: the ink of each row's
// text, in a picture of the menu, is narrower than the text.
inline QStringList menuTextsCut(QMenu* menu)
{
    QImage picture = menu->grab().toImage();
    qreal scale = picture.devicePixelRatio();
    QStringList cut;
    for (QAction* item : menu->actions()) {
        if (item == menu->activeAction())
            continue;
        QRect row = menu->actionGeometry(item);
        int left = -1, right = -1;
        for (int y = int(row.top() * scale); y < int((row.bottom() + 1) * scale); ++y) {
            for (int x = int(row.left() * scale); x < int((row.right() + 1) * scale); ++x) {
                if (qGray(picture.pixel(x, y)) < 128) {
                    left = left < 0 ? x : std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        qreal ink = left < 0 ? 0 : (right - left + 1) / scale;
        if (ink < menu->fontMetrics().horizontalAdvance(item->text()) - 3)
            cut << item->text();
    }
    return cut;
}

// The window's creation state.
inline bool creating()
{
    return mainWidget && mainWidget->creation().creating;
}

inline ZProgressDlg* progressDlg()
{
    return mainWidget ? mainWidget->creation().progressDlg : nullptr;
}

inline bool creationEnded()
{
    return QTest::qWaitFor([] { return !creating(); }, 60000);
}

// The program's own run: mounts "4M" once the window shows, and quits as soon
// as the worker writes. took is the time from the quit to the run's end.
inline void exitWhileCreating(std::chrono::steady_clock::duration& took)
{
    auto quitAt = std::chrono::steady_clock::now();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (std::filesystem::exists(fixedLocations.swapFile)) {
            poll.stop();
            quitAt = std::chrono::steady_clock::now();
            QCoreApplication::quit();
        }
    });
    QTimer::singleShot(0, [] {
        listPick("Size", "4M");
        listPick("IsOpen", "Mount");
        mainWidget->set();
    });
    poll.start(5);
    QCOMPARE(programRun(*zApp), 0);
    took = std::chrono::steady_clock::now() - quitAt;
    QVERIFY(!mainWidget);
}
