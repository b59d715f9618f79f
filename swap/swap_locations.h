// Fixed places and command lines of the device, and the probes that read
// the swap state afresh on every call.
#pragma once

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
};

extern const Locations fixedLocations;

// Runs a command line through /bin/sh and waits; returns its exit status,
// or -1 when it could not be run or did not exit normally.
int commandRun(const std::string& line);

// Runs a command line with LC_ALL=C in its environment and reads at most
// size - 1 bytes of its output into buf, which stays zero-terminated.
// Returns false when the command could not be started.
bool commandRead(const std::string& line, char* buf, int size);

// Writes all of data to fd. False with errno set on failure; a write that
// makes no progress reads as ENOSPC.
bool bytesWrite(int fd, const char* data, size_t size);

// The first number after "Swap:" in free's output; 0 when there is none.
int totalParse(const char* text);
int totalRead(const std::string& memoryStatus);

// A file's size in whole MiB, saturated to int; 0 when it cannot be opened.
int sizeRead(const std::string& path);

// Whether path is one of the kernel's active swap areas. Areas are told
// apart by device and inode, so a path through a link still matches.
bool swapListed(const std::string& activeSwaps, const std::string& path);

// Whether path is a formatted swap area: its first page ends in the signature.
bool swapSigned(const std::string& path);

// The errno that explains a failed privileged command: EPERM when not root.
int privilegeCause();

enum class CardState { present, missing, readOnly };
// A card is present when its directory is a mount of its own.
CardState cardCheck(const std::string& card, const std::string& mounts);

void swapStop(const Locations& loc);

int swapFileSize();
int swapTotal();
void stopSwap();
// Whether the swap file is still in use after a stop.
bool swapFileActive();

// Whether st and the file at path are the same file.
bool fileSame(const struct stat& st, const std::string& path);
