// SPDX-License-Identifier: GPL-3.0-or-later
// What an operation on the device came to, and why when it failed.
#pragma once

#include <unistd.h>

enum class Result {
    mounted,
    stopped,         // swap is off on the swap file, and the start-up choice saved
    deleted,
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
    notEnabled,      // a file written for it is removed again
    noThread,        // no thread could be started for the worker
    notUnmounted,    // swapoff left the swap file in use
    notDeleted,
    notDeletedActive, // still in use, so kept
    oldNotRemoved,   // the old swap file could not be removed; nothing more was tried
    scriptUnchanged,
    scriptUnchangedUnmounted, // swap was stopped, but the start-up choice not saved
    cardCannotSwap,  // cause: the filesystem's magic number; nothing changed
};

// Causes of the program's own, beside errno's values.
enum Cause : int {
    causeNotFile = 4096, // something other than a regular file stands where one should
    causeCardUnsafe,     // someone other than root can change the way to the swap file
    causeScriptUnsafe,   // someone other than root can change the start-up script
    causeNotPrivate,     // the card's filesystem does not keep a file root's alone
    causeBusy,           // another Pagestow holds the lock
    causeNotAuthorised,  // polkit refused: this user, or a wrong password, as cannot be told
    causeNoPassword,     // the password prompt was dismissed
    causeNoRoute,        // not root, and no pkexec or helper to become it
    causeNoAgent,        // nothing could ask the phone's user for the password
    causeCardGone,       // the swap file is in use on a card that is no longer mounted
    causeScriptChanged,  // the start-up script kept being saved by something else
    causeInstallUnsafe,  // someone other than root can change Pagestow's folder
    causeBusyboxUnsafe,  // someone other than root can change the busybox that formats
    causeNoAuthority,    // pkexec could not reach polkit
    causeRefused,        // polkit refuses this user outright
    causeWrongPassword,  // polkit asked for the password, and did not get it right
    causeInstallMissing, // Pagestow's folder is not there
    causeBusyboxMissing, // nor the busybox that formats
};

// cause is the errno, or one of the causes above, behind a failure; 0 when
// none is known. root says whether whoever met the cause ran as root: a
// right refused to root is a protected file, to anyone else a missing right.
struct Report {
    Result result;
    int cause = 0;
    bool root = geteuid() == 0;
};
