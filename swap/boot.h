// SPDX-License-Identifier: GPL-3.0-or-later
// The swap file at every start, for the phone's boot unit, and the record of
// what that start found, which the window reads.
#pragma once

#include "swap_locations.h"

#include <chrono>
#include <string>

enum class BootFound {
    started,
    alreadyOn,
    noEntry,
    noCard,
    cardUnsafe,
    noFile,
    notFile,    // something other than a regular file at the swap path
    notRoots,
    notPrivate,
    notSigned,
    swaponFailed, // cause: swapon's exit status
    installUnsafe, // others can change Pagestow's folder; nothing was tried
    busy,          // another Pagestow held the lock all the while
    cardReadOnly,
    notMounted,    // no record: the boot unit has not run in this boot
    scriptRefused, // cause: why the start-up script could not be read (EFBIG: too large)
    installMissing, // Pagestow's folder is not there; nothing was tried
};

struct BootRecord {
    std::string bootId;
    BootFound found = BootFound::noEntry;
    int cause = 0;
};

// Whether what a start found left the swap file off for a reason of its own.
bool bootFailed(BootFound found);

// When the start-up script holds the entry, switches the swap file on, once
// the card and the file pass what a Set asks of a file it keeps. Writes,
// formats and removes nothing; the record is the caller's to write.
// A window changing swap as the card comes is waited for up to lockWait.
BootRecord swapBoot(const Locations& loc, std::chrono::milliseconds lockWait = std::chrono::seconds(10));
// Before the card is unmounted: swap off on the swap file alone. Whether it
// is off now.
bool swapRelease(const Locations& loc);

// The kernel's id of this boot, as its file gives it; empty when unknown.
std::string bootIdRead(const Locations& loc);
// Writes the record, readable by everybody, in one step.
bool bootRecordWrite(const Locations& loc, const BootRecord& record);
// This boot's record; false when there is none, or only an earlier boot's.
bool bootRecordRead(const Locations& loc, BootRecord& record);
// What this boot's start found, for the window: notMounted when the boot
// unit is installed and left no record, noEntry when there is nothing to say.
BootFound bootFoundNow(const Locations& loc);
// The record's words: "started", "no-card", ...
const char* bootFoundName(BootFound found);
