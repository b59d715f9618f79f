#include "swap_locations.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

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
};

namespace {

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
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    return childWait(pid);
}

bool commandRead(const std::string& line, char* buf, int size)
{
    std::memset(buf, 0, size);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0)
        return false;

    // procps translates its row labels, so the child gets the C locale.
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "LC_ALL=", 7) != 0)
            env.push_back(*e);
    }
    env.push_back(const_cast<char*>("LC_ALL=C"));
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
    pid_t pid;
    bool started = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv),
                               env.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);

    if (started) {
        int got = 0;
        while (got < size - 1) {
            ssize_t n = read(fds[0], buf + got, size - 1 - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
    }
    // Closing first lets a command with more to say end on SIGPIPE.
    close(fds[0]);
    if (started)
        childWait(pid);
    return started;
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

int sizeRead(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    long long mb = fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) >> 20 : 0;
    close(fd);
    return mb > INT_MAX ? INT_MAX : static_cast<int>(mb);
}

bool swapListed(const std::string& activeSwaps, const std::string& path)
{
    std::ifstream in(activeSwaps);
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        if (fields >> name && name == path)
            return true;
    }
    return false;
}

void swapStop(const Locations& loc)
{
    if (totalRead(loc.memoryStatus) != 0)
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
    return swapListed(fixedLocations.activeSwaps, fixedLocations.swapFile);
}
