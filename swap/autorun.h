// SPDX-License-Identifier: GPL-3.0-or-later
// The one line in the device's start-up script that enables the swap file
// at boot.
#pragma once

#include "swap_locations.h"

#include <limits>
#include <string>
#include <sys/types.h>

// The text of a script with the entry added, last and without a line end,
// or with every copy of it removed; every other line is kept in order and
// ends in "\n". The text as it is when it already holds what is asked.
std::string scriptEdit(const std::string& text, const std::string& entry, bool automatic);
bool scriptHolds(const std::string& text, const std::string& entry);

// The script that exists, primary first; empty when there is none.
std::string scriptFind(const Locations& loc);
bool scriptHasEntry(const Locations& loc);
// Whether the script could be read, at most most bytes of it, and if so
// whether it holds the entry; false with errno set when not (EFBIG when it is
// larger). No script at all reads as one without the entry.
bool scriptEntryRead(const Locations& loc, bool& held,
                     off_t most = std::numeric_limits<off_t>::max());
// Makes the script hold the entry or not. Returns whether it now holds what
// was asked; when not, the script is exactly as it was and errno says why.
// With no script at all, leaving the entry out needs nothing.
bool scriptUpdate(const Locations& loc, bool automatic);

std::string autorunFile();
bool autorunHasSwapon();
bool updateAutorun(bool automatic);
