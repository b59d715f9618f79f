#include "autorun.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool fileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool fileRead(int fd, std::string& text)
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(buf, n);
    }
}

// Lines without their "\n". A CR before it stays part of the line: the
// device's shell would hand it on to swapon, so such a line is not the entry,
// and copies keep it byte for byte.
std::vector<std::string> linesSplit(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool scriptRead(const std::string& path, std::string& text, struct stat& st)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fstat(fd, &st) == 0 && fileRead(fd, text);
    close(fd);
    return ok;
}

void dirSync(const std::string& path)
{
    std::string copy = path;
    int fd = open(dirname(copy.data()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

} // namespace

bool scriptHolds(const std::string& text, const std::string& entry)
{
    for (const std::string& line : linesSplit(text)) {
        if (line == entry)
            return true;
    }
    return false;
}

std::string scriptEdit(const std::string& text, const std::string& entry, bool automatic)
{
    if (scriptHolds(text, entry) == automatic)
        return text;
    std::string out;
    for (const std::string& line : linesSplit(text)) {
        if (automatic || line != entry)
            out += line + "\n";
    }
    if (automatic)
        out += entry;
    return out;
}

std::string scriptFind(const Locations& loc)
{
    if (fileExists(loc.primaryAutorun))
        return loc.primaryAutorun;
    if (fileExists(loc.fallbackAutorun))
        return loc.fallbackAutorun;
    return {};
}

bool scriptHasEntry(const Locations& loc)
{
    std::string path = scriptFind(loc);
    std::string text;
    struct stat st;
    if (path.empty() || !scriptRead(path, text, st))
        return false;
    return scriptHolds(text, loc.enableSwap);
}

bool scriptUpdate(const Locations& loc, bool automatic)
{
    std::string found = scriptFind(loc);
    if (found.empty()) {
        errno = ENOENT;
        return !automatic;
    }
    // A script that is a link stays one: the file it points to is edited.
    char target[PATH_MAX];
    std::string text;
    struct stat st;
    if (!realpath(found.c_str(), target) || !scriptRead(target, text, st))
        return false;
    std::string out = scriptEdit(text, loc.enableSwap, automatic);
    if (out == text)
        return true;

    // Whatever stands at the copy's place goes first, and the copy is made
    // anew, so nothing is ever written through a link put there.
    const char* copy = loc.autorunCopy.c_str();
    if (unlink(copy) != 0 && errno != ENOENT)
        return false;
    int fd = open(copy, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Card and storage filesystems may have no owners or modes; no reason to stop.
    [[maybe_unused]] int owned = fchown(fd, st.st_uid, st.st_gid);
    fchmod(fd, st.st_mode & 07777);
    // A full store must fail here, before the rename, never after it.
    bool ok = bytesWrite(fd, out.data(), out.size()) && fsync(fd) == 0;
    int cause = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        cause = errno;
    }
    if (ok && rename(copy, target) != 0) {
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
