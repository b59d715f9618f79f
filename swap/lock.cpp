// SPDX-License-Identifier: GPL-3.0-or-later
// The one lock that a command which changes swap holds.
#include "lock.h"

#include "paths.h"
#include "report.h"
#include "trust.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

int lockTake(const Locations& loc)
{
    // Nothing is opened, let alone made, in a folder that others can change.
    Dir install;
    Trust trust = dirOpen(folderOf(loc.lock), install);
    if (trust == Trust::trusted && !folderPrivate(install.st)) {
        close(install.fd);
        trust = Trust::untrusted;
    }
    if (trust != Trust::trusted) {
        if (trust == Trust::untrusted)
            errno = causeInstallUnsafe;
        else if (errno == ENOENT || errno == ENOTDIR)
            errno = causeInstallMissing;
        return -1;
    }
    // A file that only root can open: anybody may open a folder and hold
    // its lock for as long as they like.
    const std::string name = nameOf(loc.lock);
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = openat(install.fd, name.c_str(), O_RDWR | O_CREAT | flags, 0600);
    // On read-only storage one made before still serves; with none, the
    // install folder does, as nothing on that storage can change anyway.
    if (fd < 0 && errno == EROFS) {
        fd = openat(install.fd, name.c_str(), O_RDONLY | flags);
        if (fd < 0 && errno == ENOENT)
            fd = openat(install.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    int cause = errno;
    close(install.fd);
    if (fd < 0) {
        errno = cause == ELOOP ? int(causeNotFile) : cause;
        return -1;
    }
    // Made private where it is not; storage without modes of its own (FAT)
    // keeps its mount's, and the lock still serves.
    struct stat st;
    bool ours = fstat(fd, &st) == 0 && st.st_uid == geteuid()
        && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
    if (ours && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
        [[maybe_unused]] int made = fchmod(fd, 0600);
    if (!ours) {
        close(fd);
        errno = causeNotFile;
        return -1;
    }
    // The lock belongs to the open file, so the worker's thread can hold it on.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int cause = errno == EWOULDBLOCK ? int(causeBusy) : errno;
        close(fd);
        errno = cause;
        return -1;
    }
    return fd;
}

void lockDrop(int fd)
{
    if (fd >= 0)
        close(fd);
}
