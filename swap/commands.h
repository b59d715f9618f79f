// SPDX-License-Identifier: GPL-3.0-or-later
// The window's three commands on the device, each whole and under the one
// lock: run in the window's own process as root, or by the helper for it.
#pragma once

#include "create_worker.h"

// Saves the start-up choice, makes sure a swap file of sizeMb is there and
// enables it. When that does not end mounted, the start-up choice goes back
// to what it was. A choice that could not be saved is told to the ui at once.
Report swapMount(const Locations& loc, int sizeMb, bool automatic, std::chrono::milliseconds pause,
                 CreateStop& stop, CreateUi& ui);
// Stops swap on the swap file and saves the start-up choice; stopped when
// both are done.
Report swapUnmount(const Locations& loc, bool automatic);
// Stops swap on the swap file and removes it; deleted when it is gone.
Report swapDelete(const Locations& loc);
