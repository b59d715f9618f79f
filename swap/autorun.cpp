// SPDX-License-Identifier: GPL-3.0-or-later
#include "autorun.h"

#include "bytes.h"
#include "paths.h"
#include "report.h"
#include "trust.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How often a script that is saved meanwhile is read again, and how long
// it must have stood unchanged before it is read: an editor that saves in
// place empties the file first and writes it a moment later.
constexpr int scriptTries = 5;
constexpr long scriptSettleNs = 50'000'000;

// How long ago the file was last changed, in nanoseconds.
long long changedAgo(const struct stat& st)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (now.tv_sec - st.st_ctim.tv_sec) * 1'000'000'000LL + (now.tv_nsec - st.st_ctim.tv_nsec);
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void dirSync(const std::string& path)
{
    int fd = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Where a script's text comes from and goes to, a piece at a time.
struct Source {
    virtual ssize_t read(char* buf, size_t size) = 0;

protected:
    ~Source() = default;
};

struct Sink {
    virtual bool put(const char* data, size_t size) = 0;
    bool put(const std::string& text) { return put(text.data(), text.size()); }

protected:
    ~Sink() = default;
};

struct TextSource final : Source {
    const std::string& text;
    size_t at = 0;
    explicit TextSource(const std::string& t) : text(t) {}
    ssize_t read(char* buf, size_t size) override
    {
        size_t n = std::min(size, text.size() - at);
        std::memcpy(buf, text.data() + at, n);
        at += n;
        return ssize_t(n);
    }
};

struct TextSink final : Sink {
    std::string text;
    bool put(const char* data, size_t size) override
    {
        text.append(data, size);
        return true;
    }
};

// Reads from the start, whatever else reads the same file, and no further
// than end.
struct FileSource final : Source {
    int fd;
    off_t at = 0;
    off_t end;
    explicit FileSource(int f, off_t e = std::numeric_limits<off_t>::max()) : fd(f), end(e) {}
    ssize_t read(char* buf, size_t size) override
    {
        size = size_t(std::min<off_t>(off_t(size), end - at));
        for (;;) {
            ssize_t n = pread(fd, buf, size, at);
            if (n > 0)
                at += n;
            if (n >= 0 || errno != EINTR)
                return n;
        }
    }
};

// Gathers small pieces into whole buffers before writing them.
struct FileSink final : Sink {
    int fd;
    char buf[65536];
    size_t used = 0;
    explicit FileSink(int f) : fd(f) {}
    bool put(const char* data, size_t size) override
    {
        if (used + size > sizeof buf && !flush())
            return false;
        if (size > sizeof buf)
            return bytesWrite(fd, data, size);
        std::memcpy(buf + used, data, size);
        used += size;
        return true;
    }
    bool flush()
    {
        bool ok = bytesWrite(fd, buf, used);
        used = 0;
        return ok;
    }
};

// Reads a script's lines through a buffer of fixed size, so that memory
// does not grow with the script: a line is held back only while it could
// still be the entry. Lines go to out, when given, each ending in "\n" and
// without the entry's own when drop is set. held tells whether the entry
// stands in the script. A CR before a "\n" stays part of its line: the
// device's shell would hand it on to swapon, so such a line is not the
// entry, and copies keep it byte for byte.
bool linesCopy(Source& in, const std::string& entry, bool drop, Sink* out, bool& held)
{
    char buf[65536];
    std::string head;
    bool longLine = false;
    bool ok = true;
    held = false;
    auto lineEnd = [&] {
        bool isEntry = !longLine && head == entry;
        held = held || isEntry;
        if (out && !(drop && isEntry))
            ok = ok && out->put(head) && out->put("\n", 1);
        head.clear();
        longLine = false;
    };
    for (;;) {
        ssize_t n = in.read(buf, sizeof buf);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        const char* end = buf + n;
        for (const char* p = buf; p < end;) {
            const char* newline = static_cast<const char*>(std::memchr(p, '\n', end - p));
            size_t length = (newline ? newline : end) - p;
            if (!longLine && head.size() + length > entry.size()) {
                longLine = true;
                if (out)
                    ok = ok && out->put(head);
                head.clear();
            }
            if (!longLine)
                head.append(p, length);
            else if (out)
                ok = ok && out->put(p, length);
            if (!newline)
                break;
            lineEnd();
            p = newline + 1;
        }
    }
    // A last line without its "\n".
    if (longLine || !head.empty())
        lineEnd();
    return ok;
}

// Whether the script must change to hold the entry or not.
bool scriptChanges(Source& in, const std::string& entry, bool automatic, bool& changed)
{
    bool held;
    bool ok = linesCopy(in, entry, false, nullptr, held);
    changed = held != automatic;
    return ok;
}

// The new text: every line but the entry's, then the entry last, without a
// line end, when it is to be there.
bool scriptRewrite(Source& in, const std::string& entry, bool automatic, Sink& out)
{
    bool held;
    return linesCopy(in, entry, !automatic, &out, held) && (!automatic || out.put(entry));
}

// A read lease on the script: an editor's open for writing then waits for
// it and breaks it, so an edit can see a save coming before its rename.
// Root may take one on any file; where none can be had, the checks alone
// serve. The break's signal is of no use here and must not end the program.
bool leaseTake(int fd)
{
    static const bool quiet = [] {
        struct sigaction before;
        if (sigaction(SIGIO, nullptr, &before) == 0 && before.sa_handler == SIG_DFL)
            signal(SIGIO, SIG_IGN);
        return true;
    }();
    return quiet && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
}

// Whether the script read from fd, as st showed it before, is still that
// file, whole and unchanged: not saved in place, cut short or replaced, and
// with no editor waiting to open it for writing.
bool scriptSame(int fd, const struct stat& st, const FileSource& read, const std::string& target,
                bool leased)
{
    struct stat now, there;
    auto same = [&st](const struct stat& other) {
        return other.st_dev == st.st_dev && other.st_ino == st.st_ino
            && other.st_size == st.st_size && other.st_ctim.tv_sec == st.st_ctim.tv_sec
            && other.st_ctim.tv_nsec == st.st_ctim.tv_nsec;
    };
    return read.at == st.st_size && fstat(fd, &now) == 0 && same(now)
        && stat(target.c_str(), &there) == 0 && same(there)
        && (!leased || fcntl(fd, F_GETLEASE) == F_RDLCK);
}

// Writes the new script beside the device's install files and renames it
// over target, read through fd as st showed it. False with errno set, and
// target as it was, on failure; causeScriptChanged when target was changed
// meanwhile.
bool copyWrite(const std::string& copyPath, const std::string& target, int fd0, bool leased,
               const struct stat& st, FileSource& in, const std::string& entry, bool automatic)
{
    // Whatever stands at the copy's place goes first, and the copy is made
    // anew, so nothing is ever written through a link put there.
    const char* copy = copyPath.c_str();
    if (unlink(copy) != 0 && errno != ENOENT)
        return false;
    int fd = open(copy, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Card and storage filesystems may have no owners or modes; no reason to stop.
    [[maybe_unused]] int owned = fchown(fd, st.st_uid, st.st_gid);
    fchmod(fd, st.st_mode & 07777);
    FileSink out(fd);
    // A full store must fail here, before the rename, never after it.
    bool ok = scriptRewrite(in, entry, automatic, out) && out.flush() && fsync(fd) == 0;
    int cause = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        cause = errno;
    }
    // Checked last, just before the rename: an editor's save meanwhile is
    // never replaced by a copy of what it replaced.
    if (ok && !scriptSame(fd0, st, in, target, leased)) {
        ok = false;
        cause = causeScriptChanged;
    }
    if (ok && rename(copy, target.c_str()) != 0) {
        ok = false;
        cause = errno;
    }
    if (ok) {
        dirSync(target);
    } else {
        unlink(copy);
        errno = cause;
    }
    return ok;
}

} // namespace

bool scriptHolds(const std::string& text, const std::string& entry)
{
    TextSource in(text);
    bool held = false;
    linesCopy(in, entry, false, nullptr, held);
    return held;
}

std::string scriptEdit(const std::string& text, const std::string& entry, bool automatic)
{
    TextSource first(text), second(text);
    TextSink out;
    bool changed = false;
    if (!scriptChanges(first, entry, automatic, changed) || !changed)
        return text;
    scriptRewrite(second, entry, automatic, out);
    return out.text;
}

std::string scriptFind(const Locations& loc)
{
    if (fileExists(loc.primaryAutorun))
        return loc.primaryAutorun;
    if (fileExists(loc.fallbackAutorun))
        return loc.fallbackAutorun;
    return {};
}

bool scriptEntryRead(const Locations& loc, bool& held, off_t most)
{
    held = false;
    std::string path = scriptFind(loc), target;
    if (path.empty())
        return true;
    // A script that is a link is read where an edit would write.
    Trust trust = linksFollow(path, target);
    if (trust == Trust::untrusted)
        errno = causeScriptUnsafe;
    int fd = trust == Trust::trusted ? fileOpen(target, O_RDONLY) : -1;
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (ok && st.st_size > most) {
        errno = EFBIG;
        ok = false;
    }
    if (ok) {
        FileSource in(fd, most);
        ok = linesCopy(in, loc.enableSwap, false, nullptr, held);
    }
    int cause = errno;
    close(fd);
    errno = cause;
    return ok;
}

bool scriptHasEntry(const Locations& loc)
{
    bool held = false;
    return scriptEntryRead(loc, held) && held;
}

bool scriptUpdate(const Locations& loc, bool automatic)
{
    std::string found = scriptFind(loc);
    if (found.empty()) {
        errno = ENOENT;
        return !automatic;
    }
    // A script that is a link stays one: the file it points to is edited.
    std::string target;
    Dir copyDir;
    Trust trust = linksFollow(found, target);
    if (trust == Trust::trusted)
        trust = dirOpen(folderOf(loc.autorunCopy), copyDir);
    if (trust == Trust::trusted) {
        // Nobody else may take the copy away before it is renamed.
        if (!folderPrivate(copyDir.st))
            trust = Trust::untrusted;
        close(copyDir.fd);
    }
    if (trust != Trust::trusted) {
        if (trust == Trust::untrusted)
            errno = causeScriptUnsafe;
        return false;
    }
    // A script saved meanwhile is read again, a few times.
    bool ok = false;
    for (int tries = 0; tries < scriptTries; ++tries) {
        int in = fileOpen(target, O_RDONLY);
        if (in < 0)
            return false;
        FileSource first(in), second(in);
        bool changed = false;
        struct stat st;
        ok = fstat(in, &st) == 0;
        // Open for writing somewhere: a save is under way.
        bool leased = leaseTake(in);
        bool writing = !leased && errno == EAGAIN;
        // A change time ahead of the clock, as after the clock was set back, is no save.
        long long age = ok ? changedAgo(st) : 0;
        if (ok && (writing || (age >= 0 && age < scriptSettleNs))) {
            close(in);
            long long wait = writing || age < 0 ? scriptSettleNs : scriptSettleNs - age;
            timespec pause = {time_t(wait / 1'000'000'000), long(wait % 1'000'000'000)};
            nanosleep(&pause, nullptr);
            errno = causeScriptChanged;
            ok = false;
            continue;
        }
        ok = ok && scriptChanges(first, loc.enableSwap, automatic, changed);
        // A read cut short is a script changed meanwhile, never a script.
        if (ok && first.at != st.st_size) {
            ok = false;
            errno = causeScriptChanged;
        }
        if (ok && changed)
            ok = copyWrite(loc.autorunCopy, target, in, leased, st, second, loc.enableSwap,
                           automatic);
        int cause = errno;
        close(in);
        errno = cause;
        if (ok || cause != causeScriptChanged)
            break;
    }
    return ok;
}

std::string autorunFile()
{
    return scriptFind(fixedLocations);
}

bool autorunHasSwapon()
{
    return scriptHasEntry(fixedLocations);
}

bool updateAutorun(bool automatic)
{
    return scriptUpdate(fixedLocations, automatic);
}
