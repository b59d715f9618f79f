// SPDX-License-Identifier: GPL-3.0-or-later
// The probes that read the swap state afresh on every call.
#pragma once

#include "kernel_lists.h"
#include "swap_locations.h"

#include <string>

// The first number after "Swap:" in free's output; 0 when there is none.
int totalParse(const char* text);
int totalRead(const std::string& memoryStatus);

// A regular file's size in whole MiB, saturated to int; 0 when there is none.
int sizeRead(const std::string& path);

// Stops swap on the swap file, and only when the kernel lists it.
void swapStop(const Locations& loc);

int swapFileSize();
int swapTotal();
void stopSwap();
// Whether the swap file is still in use after a stop.
bool swapFileActive();
SwapState swapState();
