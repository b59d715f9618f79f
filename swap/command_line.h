// SPDX-License-Identifier: GPL-3.0-or-later
// Running the command lines of the table, and reading what they print.
#pragma once

#include <string>
#include <sys/types.h>

// Commands see nothing of the program's environment but a fixed PATH and
// LC_ALL=C.

// Runs a command line through /bin/sh and waits; returns its exit status,
// or -1 when it could not be run or did not exit normally.
int commandRun(const std::string& line);

// Runs a command line and reads at most size - 1 bytes of its output into
// buf, which stays zero-terminated.
// Returns false when the command could not be started.
bool commandRead(const std::string& line, char* buf, int size);

// The same in two halves: a command started with its output to a pipe,
// and what it said, read and waited for later.
struct CommandPipe {
    pid_t pid = -1;
    int fd = -1;
};
CommandPipe commandStart(const std::string& line);
bool commandFinish(CommandPipe& command, char* buf, int size);

// Waits for a child to end; its exit status, or -1 when it did not exit
// normally.
int childWait(pid_t pid);
