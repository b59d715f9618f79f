// What an operation on the device came to, and why when it failed.
#pragma once

enum class Result {
    mounted,
    cancelled,
    noCard,          // nothing changed
    cardReadOnly,    // nothing changed
    cardRemoved,
    noRoom,          // the card cannot hold the requested size; nothing changed
    notStopped,      // the old swap file is still in use; nothing changed
    notCreated,
    cardFull,
    notWritten,
    notFormatted,
    notEnabled,      // the formatted file stays
    noThread,        // no thread could be started for the worker
    notUnmounted,    // swapoff left the swap file in use
    notDeleted,
    notDeletedActive, // still in use, so kept
    scriptUnchanged,
    scriptUnchangedUnmounted, // swap was stopped, but the start-up choice not saved
};

// cause is the errno behind a failure, or 0 when none is known.
struct Report {
    Result result;
    int cause = 0;
};
