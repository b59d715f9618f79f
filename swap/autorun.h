// SPDX-License-Identifier: GPL-3.0-or-later
// The one line in the device's start-up script that enables the swap file
// at boot.
#pragma once

#include "swap_locations.h"

#include <string>

// The text of a script with the entry added, last and without a line end,
// or with every copy of it removed; every other line is kept in order and
// ends in "\n". The text as it is when it already holds what is asked.
std::string scriptEdit(const std::string& text, const std::string& entry, bool automatic);
bool scriptHolds(const std::string& text, const std::string& entry);

// The script that exists, primary first; empty when there is none.
std::string scriptFind(const Locations& loc);
bool scriptHasEntry(const Locations& loc);
// Makes the script hold the entry or not. Returns whether it now holds what
// was asked; when not, the script is exactly as it was and errno says why.
// With no script at all, leaving the entry out needs nothing.
bool scriptUpdate(const Locations& loc, bool automatic);

std::string autorunFile();
bool autorunHasSwapon();
bool updateAutorun(bool automatic);
