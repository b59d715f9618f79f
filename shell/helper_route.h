// SPDX-License-Identifier: GPL-3.0-or-later
// The way to root for a window that does not run as root: the helper,
// through pkexec, does each command whole, and the window shows it.
#pragma once

#include "report.h"

#include <QStringList>

// Whether the window runs as root and does its commands itself.
bool rootSelf();
// 0 when pkexec and the helper are there to be asked; the cause when not.
int routeCause();
// Runs one command through the helper and waits for it, the window
// disabled meanwhile; its report.
Report helperRun(const QStringList& command, Result failed);
// Starts a creation through the helper; its lines reach the progress and
// its end createFinish().
bool helperCreateStart(int sizeMb, bool automatic);
// At exit: a creation under way is cancelled, and waited for until the
// helper has removed what it wrote.
void helperCreateEnd();
