// SPDX-License-Identifier: GPL-3.0-or-later
// The kernel's view: its swap areas and mounts, the card's check, a swap signature.
#pragma once

#include <string>
#include <sys/stat.h>

// What the kernel's list says of the swap file and of every other area.
// Areas are told apart by device and inode, so a path through a link still
// matches. Given the card path is on and nothing stands at the swap path, a
// file the kernel names by a path that ends in the swap file's path below
// the card is the swap file on a card that was unmounted, or moved, while
// in use.
struct SwapState {
    bool fileActive = false;
    bool cardGone = false;
    long long otherKib = 0;
    // What of each holds swapped-out memory, and the swap file's size, as
    // the kernel lists them.
    long long otherUsedKib = 0;
    long long fileKib = 0;
    long long fileUsedKib = 0;
};
SwapState swapStateRead(const std::string& activeSwaps, const std::string& path,
                        const std::string& card = {});
bool swapListed(const std::string& activeSwaps, const std::string& path,
                const std::string& card = {});

// Whether path is a formatted swap area: its first page ends in the signature.
bool swapSigned(const std::string& path);

enum class CardState { present, missing, readOnly };
// A card is present when its directory is a mount of its own.
CardState cardCheck(const std::string& card, const std::string& mounts);

// Whether the kernel can swap to a file on a filesystem: it must be able to
// map the file's blocks on the device itself, which FUSE, tmpfs, overlays
// and network filesystems cannot; btrfs only for a file without
// copy-on-write.
enum class SwapFit { fits, noCopyOnWrite, cannot };
struct Filesystem {
    unsigned magic; // statfs's f_type
    const char* name; // for the user; nullptr when unknown
    SwapFit fit;
};
// The filesystem that holds path; unknown ones cannot hold swap.
Filesystem filesystemOf(const std::string& path);
Filesystem filesystemKnown(unsigned magic);

// Whether st and the file at path are the same file.
bool fileSame(const struct stat& st, const std::string& path);
