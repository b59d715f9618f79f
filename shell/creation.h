// SPDX-License-Identifier: GPL-3.0-or-later
// The creation worker's thread and the state it shares with the window.
#pragma once

#include "framework.h"
#include "report.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

class MyDialog;

extern std::atomic<bool> creating;
extern ZProgressDlg* progressDlg;
extern ZMessageDlg* mountedDlg;
extern MyDialog* mainWidget;

// The pause after each block written; the device's card wants one second.
extern std::chrono::milliseconds createPause;
// Makes the worker's thread; throws std::system_error as std::thread does.
extern std::function<std::thread(void (*)(int), int)> threadMake;

// The worker's thread procedure.
void createSwap(int sizeMb);
void refreshMainWidget();

// Starts the mount of a swap file of sizeMb with the start-up choice
// automatic, with progressDlg's Cancel wired to it: createSwap(sizeMb) on a
// new thread as root, or else the helper. Returns mounted once started, or
// why it could not be.
Report createStart(int sizeMb, bool automatic);
// The creation's closing steps on the GUI thread, whichever ran it.
void createFinish(const Report& report);
// What the window shows of a creation under way.
void progressShow(int step, int done, int blocks, int secondsLeft);
void oldGoneShow();
void scriptFailShow(int cause);
// Ends a creation that failed: drops the progress, clears creating and shows
// "Error!" with the report's text in place of "Mounted!".
void createFail(const Report& report);
// At exit: ends the GUI hand-over, cancels a running worker and waits until
// it has removed what it was writing.
void createEnd();
