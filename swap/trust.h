// SPDX-License-Identifier: GPL-3.0-or-later
// Who may change what root relies on, and every open that must not follow a link.
#pragma once

#include "swap_locations.h"

#include <string>
#include <sys/stat.h>

// Who may own what root relies on: root, or the user the program runs as.
bool ownerTrusted(uid_t uid);
// Whether nobody untrusted can replace part in dir: dir is trusted and
// writable by its owner alone, or sticky with part of a trusted owner.
bool partGuarded(const struct stat& dir, const struct stat& part);
// Whether a folder, or a program, is a trusted owner's and writable by
// nobody else.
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

// Follows path, when it is a link, to the file it leads to, as long as only
// trusted owners can change each folder and link on the way; target is where
// it ends, and st, when given, what stands there. missing comes with errno
// set.
Trust linksFollow(const std::string& path, std::string& target, struct stat* st = nullptr);
// Whether only trusted owners can change the program at path: every folder
// on the way, each link that leads to it and the file itself.
Trust programTrust(const std::string& path);

// Whether what stands where the swap file's folder goes, as card holds it,
// is a real folder of a trusted owner that nobody else can replace.
bool swapDirOurs(const struct stat& card, const struct stat& dir);
// Whether only trusted owners can change the way to the swap file: the
// card's folders, and its own folder where that exists.
Trust swapDirTrust(const Locations& loc);

// The errno that explains a failed privileged command: EPERM when not root.
int privilegeCause();
