// SPDX-License-Identifier: GPL-3.0-or-later
// What the kernel says of a file: whether it swaps to it, and how much of
// it the page cache holds.
#pragma once

#include "swap_locations.h"

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The priority the kernel lists the swap file with, or -100 when not listed.
inline int listedPriority()
{
    std::ifstream swaps("/proc/swaps");
    std::string line;
    std::getline(swaps, line);
    while (std::getline(swaps, line)) {
        std::istringstream fields(line);
        std::string name, type;
        long size, used;
        int priority;
        if (fields >> name >> type >> size >> used >> priority && name == fixedLocations.swapFile)
            return priority;
    }
    return -100;
}

// The size the kernel lists an area with, or what of it is used, in KiB;
// all areas' together when path is empty.
inline long long listedKib(const std::string& path = {}, bool used = false)
{
    std::ifstream swaps("/proc/swaps");
    std::string line;
    std::getline(swaps, line);
    long long total = 0;
    while (std::getline(swaps, line)) {
        std::istringstream fields(line);
        std::string name, type;
        long long size, inUse;
        if (fields >> name >> type >> size >> inUse && (path.empty() || name == path))
            total += used ? inUse : size;
    }
    return total;
}

// How many bytes of a file the page cache holds; -1 when it cannot be told.
inline long long residentBytes(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    void* map = mmap(nullptr, st.st_size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED)
        return -1;
    long page = sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> pages((st.st_size + page - 1) / page);
    long long resident = -1;
    if (mincore(map, st.st_size, pages.data()) == 0) {
        resident = 0;
        for (unsigned char in : pages)
            resident += (in & 1) ? page : 0;
    }
    munmap(map, st.st_size);
    return resident;
}
