// The creation worker's thread and the state it shares with the window.
#pragma once

#include "framework.h"
#include "report.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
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

// Starts createSwap(sizeMb) on a new thread, with progressDlg's Cancel wired
// to it. The worker holds lock until it ends; when the creation does not
// end mounted, the start-up choice goes back to scriptBack, when given.
// Returns false when no thread could be started; lock and script are then
// given back already.
bool createStart(int sizeMb, int lock, std::optional<bool> scriptBack);
// Ends a creation that failed: drops the progress, clears creating and shows
// "Error!" with the report's text in place of "Mounted!".
void createFail(const Report& report);
// At exit: ends the GUI hand-over, cancels a running worker and waits until
// it has removed what it was writing.
void createEnd();
