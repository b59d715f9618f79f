// SPDX-License-Identifier: GPL-3.0-or-later
// Who may change what root relies on, and every open that must not follow a link.
#include "trust.h"

#include "paths.h"
#include "report.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

// Judges whether anyone but root or the effective user could alter a place the program relies on,
// from owners and write bits alone. Small predicates judge a stat, or a folder with one of its
// parts, and dirOpen applies them to each named part from / down, holding descriptors so that what
// was checked is what gets used. linksFollow repeats that walk while the last part is a link, and
// programTrust builds on it. Causes travel in errno, so clean-up must not overwrite it.
bool ownerTrusted(uid_t uid)
{
    return uid == 0 || uid == geteuid();
}

// Run as root, a part owned by uid 1000 in a root-owned folder of mode 1777 is refused and root's
// own part passes; in a 0755 folder the part's owner does not matter.
bool partGuarded(const struct stat& dir, const struct stat& part)
{
    if (!ownerTrusted(dir.st_uid))
        return false;
    if (!(dir.st_mode & (S_IWGRP | S_IWOTH)))
        return true;
    // In a sticky folder only a part's owner can rename or remove it.
    return (dir.st_mode & S_ISVTX) && ownerTrusted(part.st_uid);
}

// Stricter than partGuarded: a sticky bit does not help, since others could still add names. 0755
// passes, 0775 and 1777 do not. programTrust puts regular files to the same test.
bool folderPrivate(const struct stat& st)
{
    return ownerTrusted(st.st_uid) && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

namespace {

// The parts of a path, last first, so that the next one is at the back.
void partsPush(std::vector<std::string>& parts, const std::string& path)
{
    std::vector<std::string> ahead;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        // Skips the empty parts that a leading or doubled slash gives.
        if (end > start)
            ahead.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    // With "c" still waiting, "a/b" makes the stack c, b, a, so a link's parts are walked before
    // what followed the link.
    parts.insert(parts.end(), ahead.rbegin(), ahead.rend());
}

// What the link name in dir says; empty when it says nothing usable.
std::string linkRead(int dir, const std::string& name)
{
    char target[PATH_MAX];
    ssize_t n = readlinkat(dir, name.c_str(), target, sizeof target);
    // A result that fills the buffer may have been cut short, so it counts as unusable.
    return n > 0 && n < ssize_t(sizeof target) ? std::string(target, n) : std::string();
}

} // namespace

// On trusted, dir owns an open descriptor that the caller must close; otherwise dir is left as it
// was.
Trust dirOpen(const std::string& path, Dir& dir)
{
    std::vector<Dir> chain(1);
    chain[0].fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (chain[0].fd < 0 || fstat(chain[0].fd, &chain[0].st) != 0)
        return Trust::missing;
    std::vector<std::string> parts;
    partsPush(parts, path);
    Trust trust = Trust::trusted;
    int links = 0;
    while (trust == Trust::trusted && !parts.empty()) {
        std::string name = parts.back();
        parts.pop_back();
        if (name == ".")
            continue;
        if (name == "..") {
            // Going up returns to the folder already checked and held open, and above / it stays
            // at /.
            if (chain.size() > 1) {
                close(chain.back().fd);
                chain.pop_back();
            }
            continue;
        }
        Dir& here = chain.back();
        Dir next;
        if (fstatat(here.fd, name.c_str(), &next.st, AT_SYMLINK_NOFOLLOW) != 0) {
            trust = Trust::missing;
        } else if (!partGuarded(here.st, next.st)) {
            trust = Trust::untrusted;
        } else if (S_ISLNK(next.st.st_mode)) {
            std::string target = linkRead(here.fd, name);
            // The count covers the whole walk, so links that lead in a circle end here.
            if (++links > 40 || target.empty()) {
                errno = ELOOP;
                trust = Trust::missing;
                continue;
            }
            // An absolute target starts again from /, kept as chain[0]; a relative one goes on
            // from the folder that holds the link.
            if (target[0] == '/') {
                for (; chain.size() > 1; chain.pop_back())
                    close(chain.back().fd);
            }
            partsPush(parts, target);
        } else if (!S_ISDIR(next.st.st_mode)) {
            errno = ENOTDIR;
            trust = Trust::missing;
        } else {
            struct stat opened;
            next.fd = openat(here.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next.fd < 0 || fstat(next.fd, &opened) != 0) {
                trust = Trust::missing;
            } else if (opened.st_dev != next.st.st_dev || opened.st_ino != next.st.st_ino) {
                // Replaced between the look and the open.
                trust = Trust::untrusted;
            }
            // Pushed even after a failure, so that the loop below closes its descriptor. This may
            // move the vector's contents, so here must not be used afterwards.
            chain.push_back(next);
        }
    }
    int cause = errno;
    if (trust == Trust::trusted) {
        dir = chain.back();
        chain.pop_back();
    }
    for (const Dir& open : chain) {
        if (open.fd >= 0)
            close(open.fd);
    }
    errno = cause;
    return trust;
}

// O_NONBLOCK keeps a FIFO from stalling the open. flags must not hold O_CREAT, as no mode is
// passed. O_NOFOLLOW covers only the last part of the path.
int fileOpen(const std::string& path, int flags)
{
    int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // O_NOFOLLOW meets a link with ELOOP, and a folder opened for writing gives EISDIR.
        if (errno == ELOOP || errno == EISDIR || errno == ENXIO)
            errno = causeNotFile;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = causeNotFile;
        return -1;
    }
    return fd;
}

bool fileRemove(const std::string& path)
{
    std::string name = nameOf(path);
    // The look and the removal both go through this descriptor, so they act in the same folder
    // even if its path changes in between.
    int fd = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (ok && !S_ISREG(st.st_mode)) {
        errno = causeNotFile;
        ok = false;
    }
    ok = ok && unlinkat(fd, name.c_str(), 0) == 0;
    int cause = errno;
    close(fd);
    errno = cause;
    return ok;
}

Trust linksFollow(const std::string& path, std::string& target, struct stat* st)
{
    target = path;
    for (int links = 0; links <= 40; ++links) {
        Dir dir;
        Trust trust = dirOpen(folderOf(target), dir);
        if (trust != Trust::trusted)
            return trust;
        std::string name = nameOf(target), next;
        struct stat here {};
        if (fstatat(dir.fd, name.c_str(), &here, AT_SYMLINK_NOFOLLOW) != 0)
            trust = Trust::missing;
        else if (!partGuarded(dir.st, here))
            trust = Trust::untrusted;
        else if (S_ISLNK(here.st_mode))
            next = linkRead(dir.fd, name);
        int cause = errno;
        close(dir.fd);
        errno = cause;
        if (trust != Trust::trusted || !S_ISLNK(here.st_mode)) {
            if (st)
                *st = here;
            return trust;
        }
        if (next.empty())
            return Trust::missing;
        // A relative target counts from the link's own folder: "../lib/y" in /usr/bin becomes
        // /usr/bin/../lib/y, and the next dirOpen resolves the dots.
        target = next[0] == '/' ? next : folderOf(target) + "/" + next;
    }
    errno = ELOOP;
    return Trust::missing;
}

Trust programTrust(const std::string& path)
{
    std::string target;
    struct stat st;
    Trust trust = linksFollow(path, target, &st);
    if (trust != Trust::trusted)
        return trust;
    if (!S_ISREG(st.st_mode)) {
        errno = causeNotFile;
        return Trust::missing;
    }
    // A guarded path is not enough, as a file with mode 0775 could still be rewritten in place by
    // its group.
    return folderPrivate(st) ? Trust::trusted : Trust::untrusted;
}

// The owner is checked on its own because partGuarded accepts any owner when the card's folder is
// closed to others.
bool swapDirOurs(const struct stat& card, const struct stat& dir)
{
    return S_ISDIR(dir.st_mode) && partGuarded(card, dir) && ownerTrusted(dir.st_uid);
}

Trust swapDirTrust(const Locations& loc)
{
    Dir card;
    Trust trust = dirOpen(loc.card, card);
    if (trust != Trust::trusted)
        return trust;
    struct stat st;
    std::string name = nameOf(folderOf(loc.swapFile));
    // A swap folder not made yet passes. It is looked up by name directly in the card's folder, so
    // it must stand right below it.
    if (fstatat(card.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        trust = errno == ENOENT ? Trust::trusted : Trust::missing;
    else if (!swapDirOurs(card.st, st) || !folderPrivate(st))
        trust = Trust::untrusted;
    int cause = errno;
    close(card.fd);
    errno = cause;
    return trust;
}

int privilegeCause()
{
    return geteuid() == 0 ? 0 : EPERM;
}
