// SPDX-License-Identifier: GPL-3.0-or-later
// The one lock that a command which changes swap holds.
#pragma once

#include "swap_locations.h"

// Takes the lock that one command holds for its whole length, made root's
// alone when it is not there. The open lock, or -1 with errno set: causeBusy
// while another holds it, causeInstallUnsafe or causeInstallMissing when
// Pagestow's folder is not beyond other users or not there.
int lockTake(const Locations& loc);
void lockDrop(int fd);
