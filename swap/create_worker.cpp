#include "create_worker.h"

#include <cerrno>
#include <fcntl.h>
#include <libgen.h>
#include <string>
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
    std::string dir = path;
    struct statvfs fs;
    if (statvfs(dirname(dir.data()), &fs) != 0)
        return true; // no card: creating the file reports it
    unsigned long long room = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        room += static_cast<unsigned long long>(st.st_blocks) * 512;
    return room >= static_cast<unsigned long long>(sizeMb) << 20;
}

CreateResult writeFailure()
{
    return errno == ENOSPC ? CreateResult::cardFull : CreateResult::notWritten;
}

CreateResult fileWrite(int fd, int sizeMb, std::chrono::milliseconds pause, CreateStop& stop,
                       CreateUi& ui)
{
    std::vector<char> block(blockSize, 0);
    int blocks = sizeMb * blocksPerMb;
    int stepLength = blocks / progressSteps;
    int step = 0;
    int run = 0;
    for (int i = 0; i < blocks; ++i) {
        ui.progressSet(step);
        if (++run == stepLength) {
            ++step;
            run = 0;
        }
        if (!bytesWrite(fd, block.data(), block.size()))
            return writeFailure();
        if (ui.cancelled() || !stop.pause(pause))
            return CreateResult::cancelled;
    }
    // A card that fills up late says so here, before mkswap sees the file.
    return fsync(fd) == 0 ? CreateResult::mounted : writeFailure();
}

} // namespace

CreateResult swapCreate(const Locations& loc, int sizeMb, std::chrono::milliseconds pause,
                        CreateStop& stop, CreateUi& ui)
{
    int oldMb = sizeRead(loc.swapFile);
    commandRun(loc.makeSwapDir);
    if (oldMb != sizeMb) {
        if (!roomCheck(loc.swapFile, sizeMb))
            return CreateResult::noRoom;
        swapStop(loc);
        if (swapListed(loc.activeSwaps, loc.swapFile))
            return CreateResult::notStopped;
        unlink(loc.swapFile.c_str());

        // O_EXCL: a file that could not be removed is not ours to overwrite.
        int fd = open(loc.swapFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return CreateResult::notCreated;
        CreateResult result = fileWrite(fd, sizeMb, pause, stop, ui);
        if (close(fd) != 0 && result == CreateResult::mounted)
            result = CreateResult::notWritten;
        if (result == CreateResult::mounted && stop.stopped())
            result = CreateResult::cancelled;
        if (result == CreateResult::mounted && commandRun(loc.formatSwap) != 0)
            result = CreateResult::notFormatted;
        if (result == CreateResult::mounted && stop.stopped())
            result = CreateResult::cancelled;
        if (result != CreateResult::mounted) {
            unlink(loc.swapFile.c_str());
            return result;
        }
    }
    // swapon refuses a file that is already in use, which is as good as done.
    if (commandRun(loc.enableSwap) != 0 && !swapListed(loc.activeSwaps, loc.swapFile))
        return CreateResult::notEnabled;
    return CreateResult::mounted;
}
