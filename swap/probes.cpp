// SPDX-License-Identifier: GPL-3.0-or-later
// The probes that read the swap state afresh on every call.
#include "probes.h"

#include "command_line.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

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
    // A look, not an open: the phone's user cannot open root's swap file,
    // and a FIFO or link there is no swap file at all.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    long long mb = static_cast<long long>(st.st_size) >> 20;
    return mb > INT_MAX ? INT_MAX : static_cast<int>(mb);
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
