// Writing, formatting and enabling the swap file, on the worker's thread.
#pragma once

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

// What the worker asks of the progress dialog; each call returns once done.
class CreateUi {
public:
    virtual void progressSet(int step) = 0;
    virtual bool cancelled() = 0;

protected:
    ~CreateUi() = default;
};

enum class CreateResult {
    mounted,
    cancelled,
    noRoom,       // the card cannot hold the requested size; nothing changed
    notStopped,   // the old swap file is still in use; nothing changed
    notCreated,
    cardFull,
    notWritten,
    notFormatted,
    notEnabled,   // the formatted file stays
};

// Makes sure a swap file of sizeMb exists and enables it. A file that this
// call wrote and did not finish is always removed again.
CreateResult swapCreate(const Locations& loc, int sizeMb, std::chrono::milliseconds pause,
                        CreateStop& stop, CreateUi& ui);
