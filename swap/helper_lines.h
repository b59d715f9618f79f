// SPDX-License-Identifier: GPL-3.0-or-later
// What the helper tells the window on its standard output, one line each:
//   progress STEP DONE BLOCKS SECONDS    before each block
//   old-gone                             the old swap file is stopped and removed
//   script-failed CAUSE                  the start-up choice could not be saved
//   done RESULT CAUSE                    the command's report, last
// and what the window tells it on its standard input: "cancel", or the
// input's end, which cancels as well.
#pragma once

#include "report.h"

#include <string>

struct HelperLine {
    enum Kind { progress, oldGone, scriptFailed, done, unknown };
    Kind kind = unknown;
    int values[4] = {};
};

std::string helperLineMake(HelperLine::Kind kind, int a = 0, int b = 0, int c = 0, int d = 0);
HelperLine helperLineRead(const std::string& text);
