// SPDX-License-Identifier: GPL-3.0-or-later
#include "create_worker.h"

#include "bytes.h"
#include "command_line.h"
#include "kernel_lists.h"
#include "paths.h"
#include "probes.h"
#include "trust.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

void CreateStop::stop()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        done = true;
    }
    wake.notify_all();
}

bool CreateStop::stopped()
{
    std::lock_guard<std::mutex> hold(lock);
    return done;
}

bool CreateStop::pause(std::chrono::milliseconds length)
{
    std::unique_lock<std::mutex> hold(lock);
    // A timed wait costs a timer even when it is already over.
    if (length <= std::chrono::milliseconds::zero())
        return !done;
    return !wake.wait_for(hold, length, [this] { return done; });
}

namespace {

// Counts the space that the old swap file gives back when it is removed.
bool roomCheck(const std::string& path, int sizeMb)
{
    struct statvfs fs;
    if (statvfs(folderOf(path).c_str(), &fs) != 0)
        return true; // no card: creating the file reports it
    unsigned long long room = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        room += static_cast<unsigned long long>(st.st_blocks) * 512;
    return room >= static_cast<unsigned long long>(sizeMb) << 20;
}

// A write that failed on a file the card no longer holds failed because
// the card went.
Report writeFailure(int cause, const struct stat& file, const std::string& path)
{
    if (!fileSame(file, path))
        return {Result::cardRemoved, cause};
    if (cause == ENOSPC || cause == EDQUOT)
        return {Result::cardFull, cause};
    return {Result::notWritten, cause};
}

int secondsLeft(std::chrono::steady_clock::duration taken, int done, int blocks,
                std::chrono::milliseconds pause)
{
    using namespace std::chrono;
    // Before the first block only the pause is known.
    long long ms = done ? duration_cast<milliseconds>(taken).count() * (blocks - done) / done
                        : pause.count() * blocks;
    return static_cast<int>((ms + 999) / 1000);
}

// Written blocks go to the card and out of the page cache in chunks of two:
// nobody reads them, and the phone is short of memory. The chunk before the
// one just started is waited for and dropped, so at most 1 MiB of the file
// is in memory at any moment, and writing without a pause keeps up with dd.
constexpr int cacheBlocks = 2;

// The wait takes the card's write error from the file: fsync would no
// longer see it, so it is the writing's failure here. False with errno set.
bool cacheDrop(int fd, int blocksDone)
{
    off_t chunk = off_t(cacheBlocks) * blockSize;
    off_t end = off_t(blocksDone) * blockSize;
    off_t start = end - chunk;
    auto synced = [fd, chunk](off_t from, unsigned flags) {
        // Without the call at all (an emulator, an odd filesystem) fsync still tells.
        return sync_file_range(fd, from, chunk, flags) == 0 || errno == ENOSYS
            || errno == EINVAL || errno == ESPIPE;
    };
    if (!synced(start, SYNC_FILE_RANGE_WRITE))
        return false;
    if (start >= chunk) {
        if (!synced(start - chunk, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE
                                       | SYNC_FILE_RANGE_WAIT_AFTER))
            return false;
        posix_fadvise(fd, start - chunk, chunk, POSIX_FADV_DONTNEED);
    }
    return true;
}

// Whether a swap file is root's alone: swapped-out memory holds secrets.
// A FAT card mounted with umask=077 gives its files 0700, which is as private.
bool filePrivate(const struct stat& st)
{
    return S_ISREG(st.st_mode) && ownerTrusted(st.st_uid) && (st.st_mode & 077) == 0;
}

// btrfs swaps only to a file without copy-on-write, which can be set only
// while the file is still empty.
bool copyOnWriteOff(int fd)
{
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        return false;
    flags |= FS_NOCOW_FL;
    return ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
}

// Makes sure the new file is private through its fd; a card whose
// filesystem has no modes of its own (vfat) keeps its mount's instead.
bool fileMakePrivate(int fd)
{
    struct stat st;
    [[maybe_unused]] int changed = fchmod(fd, 0600);
    return fstat(fd, &st) == 0 && filePrivate(st);
}

Report fileWrite(int fd, const struct stat& file, const Locations& loc, int sizeMb,
                 std::chrono::milliseconds pause, CreateStop& stop, CreateUi& ui)
{
    std::vector<char> block(blockSize, 0);
    int blocks = sizeMb * blocksPerMb;
    int stepLength = blocks / progressSteps;
    int step = 0;
    int run = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < blocks; ++i) {
        ui.progressSet(step, i, blocks,
                       secondsLeft(std::chrono::steady_clock::now() - start, i, blocks, pause));
        if (++run == stepLength) {
            ++step;
            run = 0;
        }
        if (!bytesWrite(fd, block.data(), block.size()))
            return writeFailure(errno, file, loc.swapFile);
        // A card pulled out takes the path with it, while writes may still go on.
        if (!fileSame(file, loc.swapFile))
            return {Result::cardRemoved};
        if ((i + 1) % cacheBlocks == 0 && !cacheDrop(fd, i + 1))
            return writeFailure(errno, file, loc.swapFile);
        if (ui.cancelled() || !stop.pause(pause))
            return {Result::cancelled};
    }
    // A card that fills up late says so here, before mkswap sees the file.
    if (fsync(fd) != 0)
        return writeFailure(errno, file, loc.swapFile);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    return {Result::mounted};
}

// swapon refuses a file that is already in use, which is as good as done.
Report swapEnable(const Locations& loc)
{
    if (commandRun(loc.enableSwap) != 0 && !swapListed(loc.activeSwaps, loc.swapFile, loc.card))
        return {Result::notEnabled, privilegeCause()};
    return {Result::mounted};
}

// Stops swap on the old file and removes it, unless the user cancels
// meanwhile: then the old file stays, and in use if it was.
Report oldRemove(const Locations& loc, CreateStop& stop)
{
    if (stop.stopped())
        return {Result::cancelled};
    bool wasOn = swapListed(loc.activeSwaps, loc.swapFile, loc.card);
    swapStop(loc);
    bool stillOn = swapListed(loc.activeSwaps, loc.swapFile, loc.card);
    if (stop.stopped()) {
        if (wasOn && !stillOn)
            commandRun(loc.enableSwap);
        return {Result::cancelled};
    }
    if (stillOn)
        return {Result::notStopped, privilegeCause()};
    if (!fileRemove(loc.swapFile) && errno != ENOENT)
        return {Result::oldNotRemoved, errno};
    return {Result::mounted};
}

// Makes the swap file's folder with the device's command, and makes sure
// that it is a real folder of root's, mode 0755 (the window, as the phone's
// user, still reads the file's size), on a way that only root can change.
// Nothing is made where that way is someone else's.
Report swapDirMake(const Locations& loc)
{
    std::string name = nameOf(folderOf(loc.swapFile));
    Dir card;
    Trust trust = dirOpen(loc.card, card);
    if (trust != Trust::trusted)
        return {Result::notCreated, trust == Trust::untrusted ? int(causeCardUnsafe) : errno};
    Report report = {Result::notCreated, causeCardUnsafe};
    struct stat st;
    bool there = fstatat(card.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!there || swapDirOurs(card.st, st)) {
        commandRun(loc.makeSwapDir);
        int fd = openat(card.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno != ELOOP && errno != ENOTDIR) {
            report.cause = errno;
        } else if (fd >= 0 && fstat(fd, &st) == 0 && swapDirOurs(card.st, st)) {
            if ((st.st_mode & 07777) != 0755)
                fchmod(fd, 0755);
            if (fstat(fd, &st) == 0 && folderPrivate(st))
                report = {Result::mounted};
        }
        if (fd >= 0)
            close(fd);
    }
    close(card.fd);
    return report;
}

} // namespace

Report swapCardCheck(const Locations& loc, Filesystem* found)
{
    switch (cardCheck(loc.card, loc.mounts)) {
    case CardState::missing:
        return {Result::noCard};
    case CardState::readOnly:
        return {Result::cardReadOnly};
    case CardState::present:
        break;
    }
    // Known before anything is made: a filesystem that cannot hold swap
    // would take the whole writing, only to fail at its end.
    Filesystem fs = filesystemOf(loc.card);
    if (found)
        *found = fs;
    if (fs.fit == SwapFit::cannot)
        return {Result::cardCannotSwap, int(fs.magic)};
    return {Result::mounted};
}

Report swapCreate(const Locations& loc, int sizeMb, std::chrono::milliseconds pause,
                  CreateStop& stop, CreateUi& ui)
{
    Filesystem fs;
    Report report = swapCardCheck(loc, &fs);
    if (report.result != Result::mounted)
        return report;
    report = swapDirMake(loc);
    if (report.result != Result::mounted)
        return report;
    // Only a file that is root's alone and formatted is kept: one cut short
    // by a power cut is not. Anything but a file is never touched.
    struct stat old;
    if (lstat(loc.swapFile.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode))
            return {Result::notCreated, causeNotFile};
        if (filePrivate(old) && (old.st_size >> 20) == sizeMb && swapSigned(loc.swapFile))
            return swapEnable(loc);
    }
    // busybox formats the file as root, so it must be beyond other users'
    // reach, and be there, before anything is removed or written.
    switch (programTrust(loc.busybox)) {
    case Trust::untrusted:
        return {Result::notCreated, causeBusyboxUnsafe};
    case Trust::missing:
        return {Result::notFormatted, errno == ENOENT ? int(causeBusyboxMissing) : errno};
    case Trust::trusted:
        break;
    }
    if (!roomCheck(loc.swapFile, sizeMb))
        return {Result::noRoom};
    report = oldRemove(loc, stop);
    if (report.result != Result::mounted)
        return report;
    ui.oldGone();

    // O_EXCL: whatever took the old file's place meanwhile is not ours.
    int fd = open(loc.swapFile.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return {Result::notCreated, errno};
    struct stat file;
    fstat(fd, &file);
    if (!fileMakePrivate(fd))
        report = {Result::notCreated, causeNotPrivate};
    else if (fs.fit == SwapFit::noCopyOnWrite && !copyOnWriteOff(fd))
        report = {Result::notCreated, errno};
    else
        report = fileWrite(fd, file, loc, sizeMb, pause, stop, ui);
    // Emptied first, so that a card pulled out and put back never holds an
    // unfinished file of the right size.
    if (report.result != Result::mounted) {
        [[maybe_unused]] int emptied = ftruncate(fd, 0);
    }
    if (close(fd) != 0 && report.result == Result::mounted)
        report = {Result::notWritten, errno};
    if (report.result == Result::mounted && stop.stopped())
        report = {Result::cancelled};
    if (report.result == Result::mounted && !fileSame(file, loc.swapFile))
        report = {Result::cardRemoved};
    if (report.result == Result::mounted && commandRun(loc.formatSwap) != 0)
        report = {Result::notFormatted};
    // A Cancel while mkswap ran cancels the whole creation: the formatted
    // file goes too, and swap is not started.
    if (report.result == Result::mounted && stop.stopped())
        report = {Result::cancelled};
    // A file that could not be switched on is of no use on the card either.
    if (report.result == Result::mounted)
        report = swapEnable(loc);
    // Only our own file: after a card was pulled the path may name another.
    if (report.result != Result::mounted && fileSame(file, loc.swapFile))
        fileRemove(loc.swapFile);
    return report;
}
