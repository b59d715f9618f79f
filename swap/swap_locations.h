// SPDX-License-Identifier: GPL-3.0-or-later
// Fixed places and command lines of the device, and the probes that read
// the swap state afresh on every call.
#pragma once

#include "report.h"

#include <cstddef>
#include <sys/stat.h>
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
};

extern const Locations fixedLocations;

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

// Writes all of data to fd. False with errno set on failure; a write that
// makes no progress reads as ENOSPC.
bool bytesWrite(int fd, const char* data, size_t size);

// The first number after "Swap:" in free's output; 0 when there is none.
int totalParse(const char* text);
int totalRead(const std::string& memoryStatus);

// The folder an absolute path stands in, and its last part.
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);

// Who may own what root relies on: root, or the user the program runs as.
bool ownerTrusted(uid_t uid);
// Whether nobody untrusted can replace part in dir: dir is trusted and
// writable by its owner alone, or sticky with part of a trusted owner.
bool partGuarded(const struct stat& dir, const struct stat& part);
// Whether a folder is a trusted owner's and writable by nobody else.
bool folderPrivate(const struct stat& st);

enum class Trust { trusted, untrusted, missing };
struct Dir {
    int fd = -1;
    struct stat st {};
};
// Opens the folder path, following links as they resolve, when nobody but a
// trusted owner can change any folder or link on the way. Dir holds the open
// folder when trusted; missing comes with errno set.
Trust dirOpen(const std::string& path, Dir& dir);

// Opens an existing regular file with flags, never through a link and never
// waiting on a FIFO or device. -1 with errno set; anything but a regular
// file there gives causeNotFile.
int fileOpen(const std::string& path, int flags);
// Removes path through its folder, only when it is a regular file. False
// with errno set (ENOENT when nothing is there).
bool fileRemove(const std::string& path);

// A regular file's size in whole MiB, saturated to int; 0 when there is none.
int sizeRead(const std::string& path);

// What the kernel's list says of the swap file and of every other area.
// Areas are told apart by device and inode, so a path through a link still
// matches. Given the card path is on, a file the kernel names by its path
// below the card, where nothing stands, is the swap file on a card that was
// unmounted while in use.
struct SwapState {
    bool fileActive = false;
    bool cardGone = false;
    long long otherKib = 0;
};
SwapState swapStateRead(const std::string& activeSwaps, const std::string& path,
                        const std::string& card = {});
bool swapListed(const std::string& activeSwaps, const std::string& path,
                const std::string& card = {});

// Whether what stands where the swap file's folder goes, as card holds it,
// is a real folder of a trusted owner that nobody else can replace.
bool swapDirOurs(const struct stat& card, const struct stat& dir);
// Whether only trusted owners can change the way to the swap file: the
// card's folders, and its own folder where that exists.
Trust swapDirTrust(const Locations& loc);

// Takes the lock that one command holds for its whole length, made root's
// alone when it is not there. The open lock, or -1 with errno set: causeBusy
// while another holds it.
int lockTake(const Locations& loc);
void lockDrop(int fd);

// Whether path is a formatted swap area: its first page ends in the signature.
bool swapSigned(const std::string& path);

// The errno that explains a failed privileged command: EPERM when not root.
int privilegeCause();

enum class CardState { present, missing, readOnly };
// A card is present when its directory is a mount of its own.
CardState cardCheck(const std::string& card, const std::string& mounts);

// Stops swap on the swap file, and only when the kernel lists it.
void swapStop(const Locations& loc);

int swapFileSize();
int swapTotal();
void stopSwap();
// Whether the swap file is still in use after a stop.
bool swapFileActive();
SwapState swapState();

// Whether st and the file at path are the same file.
bool fileSame(const struct stat& st, const std::string& path);
