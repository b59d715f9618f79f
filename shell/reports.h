// SPDX-License-Identifier: GPL-3.0-or-later
// The words the window uses for what went wrong.
#pragma once

#include "boot.h"
#include "report.h"

#include <QString>

// The sentence for a failure, followed by its cause where one is known.
QString reportText(const Report& report);
// One short line for why the phone's start left the swap file off; empty
// when it did not.
QString bootText(BootFound found);
