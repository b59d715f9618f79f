// SPDX-License-Identifier: GPL-3.0-or-later
// Writing, formatting and enabling the swap file, on the worker's thread.
#pragma once

#include "kernel_lists.h"
#include "report.h"
#include "swap_locations.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

constexpr int blockSize = 262144;
constexpr int blocksPerMb = 4;
constexpr int progressSteps = 8;

// Set when the user cancels or the program quits; wakes a pause at once.
class CreateStop {
public:
    void stop();
    bool stopped();
    // Sleeps for length; false, and at once, when stopped.
    bool pause(std::chrono::milliseconds length);

private:
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
};

// What the worker asks of the window; each call returns once done.
class CreateUi {
public:
    // Before each block: the dialog's step, how far the writing is, and an
    // estimate of the seconds left.
    virtual void progressSet(int step, int blocksDone, int blocks, int secondsLeft) = 0;
    virtual bool cancelled() = 0;
    // The old swap file is stopped and removed, so the window can say so.
    virtual void oldGone() = 0;
    // The start-up choice could not be saved; the creation goes on.
    virtual void scriptFailed(int /*cause*/) {}

protected:
    ~CreateUi() = default;
};

// Whether the card is there, writable, and of a filesystem that can hold a
// swap file: mounted when so, else why not. found, when given, gets the
// card's filesystem once the card is there.
Report swapCardCheck(const Locations& loc, Filesystem* found = nullptr);
// Makes sure a swap file of sizeMb exists and enables it. A file that this
// call wrote and did not finish is always removed again; nothing is changed
// before the card has been found present and writable.
Report swapCreate(const Locations& loc, int sizeMb, std::chrono::milliseconds pause,
                  CreateStop& stop, CreateUi& ui);
