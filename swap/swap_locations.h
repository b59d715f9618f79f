// SPDX-License-Identifier: GPL-3.0-or-later
// The fixed table: every place and command line of the device.
#pragma once

#include <string>

// Where everything is. The program itself only ever uses fixedLocations;
// tests build their own table aimed at a temporary directory.
struct Locations {
    std::string swapFile;
    std::string makeSwapDir;     // shell command line
    std::string formatSwap;      // shell command line
    std::string enableSwap;      // shell command line; also the start-up entry
    std::string disableSwap;     // shell command line
    std::string memoryStatus;    // shell command line, read for its output
    std::string primaryAutorun;
    std::string fallbackAutorun;
    std::string autorunCopy;
    std::string activeSwaps;     // the kernel's list of active swap areas
    std::string card;            // where the memory card is mounted
    std::string mounts;          // the kernel's list of mounts
    std::string lock;            // a file of root's, locked by the one Pagestow that changes swap
    std::string pkexec;          // how the phone's user reaches root
    std::string helper;          // what does the commands as root for the window
    std::string bootRecord;      // what the start of the phone found, for the window
    std::string bootId;          // the kernel's id of this boot
    std::string busybox;         // the program the format command runs, as root
    std::string bootUnit;        // the unit that runs the start's part, once the card is mounted
    std::string pkcheck;         // what asks polkit without a prompt
    std::string polkitAction;    // the action that lets the phone's user run the helper
};

extern const Locations fixedLocations;
