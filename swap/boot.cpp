// SPDX-License-Identifier: GPL-3.0-or-later
#include "boot.h"

#include "autorun.h"
#include "bytes.h"
#include "command_line.h"
#include "kernel_lists.h"
#include "lock.h"
#include "paths.h"
#include "probes.h"
#include "report.h"
#include "trust.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Switches the swap file on at a start of the phone and keeps the outcome as a small text record.
// swapBoot takes the lock, lets bootCheck decide and act, and stamps the result with the boot id;
// bootRecordWrite stores it, and bootFoundNow gets it back through bootRecordRead. The boot id
// ties a record to one start, so an older one counts as none. This array holds the outcomes a
// record may name: one missing here is refused on reading, as notMounted is, which stands for
// having no record.
constexpr BootFound allFound[] = {
    BootFound::started,    BootFound::alreadyOn, BootFound::noEntry,  BootFound::noCard,
    BootFound::cardUnsafe, BootFound::noFile,    BootFound::notFile,  BootFound::notRoots,
    BootFound::notPrivate, BootFound::notSigned, BootFound::swaponFailed,
    BootFound::installUnsafe, BootFound::busy, BootFound::cardReadOnly, BootFound::scriptRefused,
    BootFound::installMissing,
};

constexpr std::chrono::milliseconds lockPause(200);
// A start-up script is a few lines; one far larger is not read under the
// lock while the phone starts.
constexpr off_t bootScriptMost = 1 << 20;

// Whether the file at the swap path is one a Set would keep, and why not.
BootFound fileCheck(const std::string& path)
{
    // lstat does not follow a symbolic link, so a link at the swap path ends as notFile, whatever
    // it points to.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return BootFound::noFile;
    if (!S_ISREG(st.st_mode))
        return BootFound::notFile;
    if (st.st_uid != 0)
        return BootFound::notRoots;
    // Any right for group or others refuses the file: 0600 passes, while 0644 leaves 044 and does
    // not.
    if (st.st_mode & 077)
        return BootFound::notPrivate;
    if (!swapSigned(path))
        return BootFound::notSigned;
    return BootFound::started;
}

BootRecord bootCheck(const Locations& loc)
{
    // The script comes first, so without an entry neither the card nor the file is looked at.
    bool held = false;
    if (!scriptEntryRead(loc, held, bootScriptMost))
        return {{}, BootFound::scriptRefused, errno};
    if (!held)
        return {{}, BootFound::noEntry};
    switch (cardCheck(loc.card, loc.mounts)) {
    case CardState::missing:
        return {{}, BootFound::noCard};
    case CardState::readOnly:
        return {{}, BootFound::cardReadOnly};
    case CardState::present:
        break;
    }
    if (swapDirTrust(loc) == Trust::untrusted)
        return {{}, BootFound::cardUnsafe};
    if (swapListed(loc.activeSwaps, loc.swapFile, loc.card))
        return {{}, BootFound::alreadyOn};
    // Here started only means that the file passed; nothing has been switched on yet.
    BootFound file = fileCheck(loc.swapFile);
    if (file != BootFound::started)
        return {{}, file};
    int status = commandRun(loc.enableSwap);
    // The kernel's list decides, not the exit status: a command that failed while the file is
    // listed still counts as started.
    if (!swapListed(loc.activeSwaps, loc.swapFile, loc.card))
        return {{}, BootFound::swaponFailed, status};
    return {{}, BootFound::started};
}

} // namespace

bool bootFailed(BootFound found)
{
    return found != BootFound::started && found != BootFound::alreadyOn
        && found != BootFound::noEntry;
}

BootRecord swapBoot(const Locations& loc, std::chrono::milliseconds lockWait)
{
    int lock = lockTake(loc);
    // errno is that of the latest lockTake, so nothing may come between the two. With the default
    // 10 s and pauses of 200 ms there are up to 50 further tries; a lockWait below 200 ms leaves
    // just the first.
    for (auto waited = lockPause; lock < 0 && errno == causeBusy && waited <= lockWait;
         waited += lockPause) {
        usleep(std::chrono::microseconds(lockPause).count());
        lock = lockTake(loc);
    }
    // An install folder that others can change is trusted with nothing, and
    // one that is gone means Pagestow is not whole. On read-only storage the
    // folder itself is locked, as nothing there can change.
    BootRecord record;
    if (lock < 0 && errno == causeBusy)
        record = {{}, BootFound::busy};
    else if (lock < 0 && errno == causeInstallUnsafe)
        record = {{}, BootFound::installUnsafe};
    else if (lock < 0 && errno == causeInstallMissing)
        record = {{}, BootFound::installMissing};
    else
        record = bootCheck(loc);
    lockDrop(lock);
    // Filled in for every outcome, since the records built above carry an empty id that
    // bootRecordRead would refuse.
    record.bootId = bootIdRead(loc);
    return record;
}

bool swapRelease(const Locations& loc)
{
    swapStop(loc);
    return !swapListed(loc.activeSwaps, loc.swapFile, loc.card);
}

std::string bootIdRead(const Locations& loc)
{
    std::ifstream in(loc.bootId);
    std::string id;
    std::getline(in, id);
    return id;
}

const char* bootFoundName(BootFound found)
{
    switch (found) {
    case BootFound::started: return "started";
    case BootFound::alreadyOn: return "already-on";
    case BootFound::noEntry: return "no-entry";
    case BootFound::noCard: return "no-card";
    case BootFound::cardUnsafe: return "card-unsafe";
    case BootFound::noFile: return "no-file";
    case BootFound::notFile: return "not-a-file";
    case BootFound::notRoots: return "not-roots";
    case BootFound::notPrivate: return "not-private";
    case BootFound::notSigned: return "not-signed";
    case BootFound::swaponFailed: return "swapon-failed";
    case BootFound::installUnsafe: return "install-unsafe";
    case BootFound::busy: return "busy";
    case BootFound::cardReadOnly: return "card-read-only";
    case BootFound::notMounted: return "not-mounted";
    case BootFound::scriptRefused: return "script-refused";
    case BootFound::installMissing: return "install-missing";
    }
    return "";
}

bool bootRecordWrite(const Locations& loc, const BootRecord& record)
{
    // Two lines, the boot id and then word and cause, such as "swapon-failed 255"; bootRecordRead
    // parses exactly this.
    std::string text = record.bootId + "\n" + bootFoundName(record.found) + " "
        + std::to_string(record.cause) + "\n";
    std::string folder = folderOf(loc.bootRecord);
    // Made here only when the boot unit did not make it; the window reads it.
    if (mkdir(folder.c_str(), 0755) == 0)
        chmod(folder.c_str(), 0755);
    Dir dir;
    if (dirOpen(folder, dir) != Trust::trusted)
        return false;
    std::string name = nameOf(loc.bootRecord), temporary = name + ".new";
    // A leftover from an interrupted write would make O_EXCL fail below.
    unlinkat(dir.fd, temporary.c_str(), 0);
    int fd = openat(dir.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0644);
    // The umask may have cut the mode given to openat, so fchmod sets it again for readers other
    // than root.
    bool ok = fd >= 0 && fchmod(fd, 0644) == 0 && bytesWrite(fd, text.data(), text.size());
    if (fd >= 0 && close(fd) != 0)
        ok = false;
    // The rename replaces the old record whole, so a reader sees either the old text or the new,
    // and after a failure the old one stays.
    ok = ok && renameat(dir.fd, temporary.c_str(), dir.fd, name.c_str()) == 0;
    if (!ok)
        unlinkat(dir.fd, temporary.c_str(), 0);
    close(dir.fd);
    return ok;
}

bool bootRecordRead(const Locations& loc, BootRecord& record)
{
    int fd = fileOpen(loc.bootRecord, O_RDONLY);
    if (fd < 0)
        return false;
    char buf[256] = {};
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    // A failed read gives an empty string, which fails at getline.
    std::istringstream in(std::string(buf, n > 0 ? n : 0));
    std::string id, word;
    int cause = 0;
    // An empty id is refused by itself, or two unknown ids would match.
    if (!std::getline(in, id) || !(in >> word >> cause) || id.empty() || id != bootIdRead(loc))
        return false;
    for (BootFound found : allFound) {
        if (word == bootFoundName(found)) {
            record = {id, found, cause};
            return true;
        }
    }
    return false;
}

BootFound bootFoundNow(const Locations& loc)
{
    BootRecord record;
    if (bootRecordRead(loc, record))
        return record.found;
    struct stat st;
    // A record that is unreadable or from an earlier boot also ends here, and the unit's presence
    // alone picks the answer.
    return lstat(loc.bootUnit.c_str(), &st) == 0 ? BootFound::notMounted : BootFound::noEntry;
}
