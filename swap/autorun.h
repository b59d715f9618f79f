// The one line in the device's start-up script that enables the swap file
// at boot.
#pragma once

#include "swap_locations.h"

#include <string>

// The script that exists, primary first; empty when there is none.
std::string scriptFind(const Locations& loc);
bool scriptHasEntry(const Locations& loc);
// Makes the script hold the entry or not. Returns false when it could not,
// in which case the script is exactly as it was.
bool scriptUpdate(const Locations& loc, bool automatic);

std::string autorunFile();
bool autorunHasSwapon();
void updateAutorun(bool automatic);
