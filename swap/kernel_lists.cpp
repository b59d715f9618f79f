// SPDX-License-Identifier: GPL-3.0-or-later
// The kernel's view: its swap areas and mounts, the card's check, a swap signature.
#include "kernel_lists.h"

#include "paths.h"
#include "trust.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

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

} // namespace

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
    // path below the card, which leads nowhere from here; on a card whose
    // mount was moved, by where the card is now. Either way nothing stands at
    // the swap path, and an area of that name may well be the swap file.
    std::string below = !known && !card.empty() && path.rfind(card + "/", 0) == 0
        ? path.substr(card.size()) : std::string();
    std::ifstream in(activeSwaps);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, type;
        long long kib = 0, used = 0;
        if (!(fields >> name >> type >> kib))
            continue;
        fields >> used;
        name = octalUndo(name);
        // A file that cannot be looked at can only be recognised by its name.
        bool ours = known ? fileSame(st, name) : name == path;
        bool gone = !ours && !below.empty() && name.size() >= below.size()
            && name.compare(name.size() - below.size(), below.size(), below) == 0;
        if (ours || gone) {
            state.fileActive = true;
            state.cardGone = state.cardGone || gone;
            state.fileKib += kib;
            state.fileUsedKib += used;
        } else {
            state.otherKib += kib;
            state.otherUsedKib += used;
        }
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

namespace {

// The filesystems a phone's card may have, and others it may meet, by the
// magic number statfs gives.
constexpr Filesystem filesystems[] = {
    {0xEF53, "ext4", SwapFit::fits},
    {0x58465342, "xfs", SwapFit::fits},
    {0x4d44, "vfat", SwapFit::fits},
    {0x2011BAB0, "exFAT", SwapFit::fits},
    {0xF2F52010, "f2fs", SwapFit::fits},
    {0x9123683E, "btrfs", SwapFit::noCopyOnWrite},
    {0x65735546, "FUSE", SwapFit::cannot},
    {0x01021994, "tmpfs", SwapFit::cannot},
    {0x858458f6, "ramfs", SwapFit::cannot},
    {0x794c7630, "overlay", SwapFit::cannot},
    {0x73717368, "squashfs", SwapFit::cannot},
    {0xE0F5E1E2, "erofs", SwapFit::cannot},
    {0x7366746e, "NTFS", SwapFit::cannot},
    {0x5346544e, "NTFS", SwapFit::cannot},
    {0x6969, "NFS", SwapFit::cannot},
    {0xFE534D42, "SMB", SwapFit::cannot},
    {0xFF534D42, "SMB", SwapFit::cannot},
    {0x01021997, "9p", SwapFit::cannot},
};

} // namespace

Filesystem filesystemKnown(unsigned magic)
{
    for (const Filesystem& known : filesystems) {
        if (known.magic == magic)
            return known;
    }
    return {magic, nullptr, SwapFit::cannot};
}

Filesystem filesystemOf(const std::string& path)
{
    struct statfs fs;
    if (statfs(path.c_str(), &fs) != 0)
        return {0, nullptr, SwapFit::cannot};
    return filesystemKnown(static_cast<unsigned>(fs.f_type));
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
