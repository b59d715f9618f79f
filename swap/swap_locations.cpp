// SPDX-License-Identifier: GPL-3.0-or-later
#include "swap_locations.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/file.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

const Locations fixedLocations = {
    "/mmc/mmca1/.memcache/swapfile",
    "mkdir /mmc/mmca1/.memcache",
    "/ezxlocal/.system/QTDownLoad/Pagestow/busybox mkswap /mmc/mmca1/.memcache/swapfile",
    "swapon -p 1 -v /mmc/mmca1/.memcache/swapfile",
    "swapoff /mmc/mmca1/.memcache/swapfile",
    "free",
    "/ezxlocal/autorun.txt",
    "/ezxlocal/startup.txt",
    "/ezxlocal/.system/QTDownLoad/Pagestow/autorun",
    "/proc/swaps",
    "/mmc/mmca1",
    "/proc/mounts",
    "/ezxlocal/.system/QTDownLoad/Pagestow/lock",
    "/usr/bin/pkexec",
    "/usr/libexec/pagestow/pagestow-helper",
    "/run/pagestow/boot",
    "/proc/sys/kernel/random/boot_id",
};

namespace {

// What every command sees of the environment, whoever started the program:
// a fixed PATH, as sudo's secure_path, and the C locale, since procps
// translates its row labels.
char* const commandEnv[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                            const_cast<char*>("LC_ALL=C"), nullptr};

// The kernel writes blanks, tabs, newlines and backslashes in its lists as
// octal escapes such as \040.
std::string octalUndo(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        auto octal = [&](size_t at, char top) { return text[at] >= '0' && text[at] <= top; };
        if (text[i] == '\\' && i + 3 < text.size() && octal(i + 1, '3') && octal(i + 2, '7')
            && octal(i + 3, '7')) {
            out += char((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// One field of every line of a kernel list, unescaped.
std::vector<std::string> listField(const std::string& list, int field)
{
    std::vector<std::string> names;
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        for (int i = 0; i <= field && fields >> name; ++i) {
            if (i == field)
                names.push_back(octalUndo(name));
        }
    }
    return names;
}

int childWait(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int commandRun(const std::string& line)
{
    // posix_spawn rather than system(): system() changes signal handling
    // for the whole process, and the worker runs commands beside the GUI.
    const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), commandEnv) != 0)
        return -1;
    return childWait(pid);
}

CommandPipe commandStart(const std::string& line)
{
    CommandPipe command;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0)
        return command;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
    if (posix_spawn(&command.pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv),
                    commandEnv) != 0)
        command.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (command.pid < 0)
        close(fds[0]);
    else
        command.fd = fds[0];
    return command;
}

bool commandFinish(CommandPipe& command, char* buf, int size)
{
    std::memset(buf, 0, size);
    if (command.pid < 0)
        return false;
    int got = 0;
    while (got < size - 1) {
        ssize_t n = read(command.fd, buf + got, size - 1 - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    // Closing first lets a command with more to say end on SIGPIPE.
    close(command.fd);
    childWait(command.pid);
    command = {};
    return true;
}

bool commandRead(const std::string& line, char* buf, int size)
{
    CommandPipe command = commandStart(line);
    return commandFinish(command, buf, size);
}

bool bytesWrite(int fd, const char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

int totalParse(const char* text)
{
    const char* row = std::strstr(text, "Swap");
    if (!row || std::strlen(row) < 5)
        return 0;
    long long total = std::strtoll(row + 5, nullptr, 10);
    // Saturate, so that a nonzero total never reads as zero.
    if (total > INT_MAX)
        return INT_MAX;
    if (total < INT_MIN)
        return INT_MIN;
    return static_cast<int>(total);
}

int totalRead(const std::string& memoryStatus)
{
    char buf[1024];
    if (!commandRead(memoryStatus, buf, sizeof buf))
        return 0;
    return totalParse(buf);
}

std::string folderOf(const std::string& path)
{
    return path.substr(0, std::max<size_t>(path.rfind('/'), 1));
}

std::string nameOf(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

bool ownerTrusted(uid_t uid)
{
    return uid == 0 || uid == geteuid();
}

bool partGuarded(const struct stat& dir, const struct stat& part)
{
    if (!ownerTrusted(dir.st_uid))
        return false;
    if (!(dir.st_mode & (S_IWGRP | S_IWOTH)))
        return true;
    // In a sticky folder only a part's owner can rename or remove it.
    return (dir.st_mode & S_ISVTX) && ownerTrusted(part.st_uid);
}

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
        if (end > start)
            ahead.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    parts.insert(parts.end(), ahead.rbegin(), ahead.rend());
}

} // namespace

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
            char target[PATH_MAX];
            ssize_t n = readlinkat(here.fd, name.c_str(), target, sizeof target);
            if (++links > 40 || n <= 0 || n == ssize_t(sizeof target)) {
                errno = ELOOP;
                trust = Trust::missing;
                continue;
            }
            if (target[0] == '/') {
                for (; chain.size() > 1; chain.pop_back())
                    close(chain.back().fd);
            }
            partsPush(parts, std::string(target, n));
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

int sizeRead(const std::string& path)
{
    // A look, not an open: the phone's user cannot open root's swap file,
    // and a FIFO or link there is no swap file at all.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    long long mb = static_cast<long long>(st.st_size) >> 20;
    return mb > INT_MAX ? INT_MAX : static_cast<int>(mb);
}

bool fileSame(const struct stat& st, const std::string& path)
{
    struct stat other;
    return lstat(path.c_str(), &other) == 0 && other.st_dev == st.st_dev
        && other.st_ino == st.st_ino;
}

SwapState swapStateRead(const std::string& activeSwaps, const std::string& path,
                        const std::string& card)
{
    SwapState state;
    // A link in the swap file's place is not the swap file.
    struct stat st;
    bool known = lstat(path.c_str(), &st) == 0;
    // On a card unmounted while in use, the kernel names the file by its
    // path below the card, which leads nowhere from here.
    std::string below = !card.empty() && path.rfind(card + "/", 0) == 0
        ? path.substr(card.size()) : std::string();
    struct stat unused;
    std::ifstream in(activeSwaps);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, type;
        long long kib = 0;
        if (!(fields >> name >> type >> kib))
            continue;
        name = octalUndo(name);
        // A file that cannot be looked at can only be recognised by its name.
        if (known ? fileSame(st, name) : name == path) {
            state.fileActive = true;
        } else if (!below.empty() && name == below && lstat(name.c_str(), &unused) != 0) {
            state.fileActive = true;
            state.cardGone = true;
        } else
            state.otherKib += kib;
    }
    return state;
}

bool swapListed(const std::string& activeSwaps, const std::string& path, const std::string& card)
{
    return swapStateRead(activeSwaps, path, card).fileActive;
}

bool swapSigned(const std::string& path)
{
    static const char signature[] = "SWAPSPACE2";
    const size_t length = sizeof signature - 1;
    long page = sysconf(_SC_PAGESIZE);
    int fd = fileOpen(path, O_RDONLY);
    if (fd < 0)
        return false;
    char found[sizeof signature] = {};
    bool ok = page > long(length) && pread(fd, found, length, page - length) == ssize_t(length)
        && std::memcmp(found, signature, length) == 0;
    close(fd);
    return ok;
}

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
    if (fstatat(card.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        trust = errno == ENOENT ? Trust::trusted : Trust::missing;
    else if (!swapDirOurs(card.st, st) || !folderPrivate(st))
        trust = Trust::untrusted;
    int cause = errno;
    close(card.fd);
    errno = cause;
    return trust;
}

int lockTake(const Locations& loc)
{
    // A file that only root can open: anybody may open a folder and hold
    // its lock for as long as they like.
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = open(loc.lock.c_str(), O_RDWR | O_CREAT | flags, 0600);
    // On read-only storage one made before still serves; with none, the
    // install folder does, as nothing on that storage can change anyway.
    if (fd < 0 && errno == EROFS) {
        fd = open(loc.lock.c_str(), O_RDONLY | flags);
        if (fd < 0 && errno == ENOENT)
            fd = open(folderOf(loc.lock).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) {
        if (errno == ELOOP)
            errno = causeNotFile;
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

int privilegeCause()
{
    return geteuid() == 0 ? 0 : EPERM;
}

CardState cardCheck(const std::string& card, const std::string& mounts)
{
    char resolved[PATH_MAX];
    struct stat st;
    if (!realpath(card.c_str(), resolved) || stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode))
        return CardState::missing;
    std::string path = resolved;
    struct stat up;
    bool mounted = stat(folderOf(path).c_str(), &up) == 0 && up.st_dev != st.st_dev;
    // A bind mount keeps the device of its source, so the mount list tells:
    // the last mount that covers the path is the one seen there.
    if (!mounted) {
        for (const std::string& point : listField(mounts, 1)) {
            bool covers = point == "/" || path == point || path.rfind(point + "/", 0) == 0;
            if (covers)
                mounted = point == path;
        }
    }
    if (!mounted)
        return CardState::missing;
    struct statvfs fs;
    if (statvfs(resolved, &fs) == 0 && (fs.f_flag & ST_RDONLY))
        return CardState::readOnly;
    return CardState::present;
}

// Only when the kernel lists the swap file itself: with free's total alone,
// zram or another swap file would have swapoff run for nothing.
void swapStop(const Locations& loc)
{
    if (totalRead(loc.memoryStatus) != 0 && swapListed(loc.activeSwaps, loc.swapFile, loc.card))
        commandRun(loc.disableSwap);
}

int swapFileSize()
{
    return sizeRead(fixedLocations.swapFile);
}

int swapTotal()
{
    return totalRead(fixedLocations.memoryStatus);
}

void stopSwap()
{
    swapStop(fixedLocations);
}

bool swapFileActive()
{
    return swapListed(fixedLocations.activeSwaps, fixedLocations.swapFile, fixedLocations.card);
}

SwapState swapState()
{
    return swapStateRead(fixedLocations.activeSwaps, fixedLocations.swapFile, fixedLocations.card);
}
