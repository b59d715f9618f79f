// SPDX-License-Identifier: GPL-3.0-or-later
// A temporary directory laid out like the device, and a table of places
// aimed into it.
#pragma once

#include "swap_locations.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

struct Scratch {
    std::filesystem::path dir;
    Locations loc;

    Scratch()
    {
        // Not /tmp, which may be tmpfs: that cannot hold a swap file.
        char name[] = "/var/tmp/pagestow-XXXXXX";
        dir = mkdtemp(name);
        std::filesystem::create_directories(dir / "card");
        std::filesystem::create_directories(dir / "ezx/install");
        loc = fixedLocations;
        loc.swapFile = path("card/.memcache/swapfile");
        loc.makeSwapDir = "mkdir " + path("card/.memcache");
        loc.formatSwap = logging("mkswap");
        loc.disableSwap = logging("swapoff");
        loc.memoryStatus = "cat " + path("free");
        loc.primaryAutorun = path("ezx/autorun.txt");
        loc.fallbackAutorun = path("ezx/startup.txt");
        loc.autorunCopy = path("ezx/install/autorun");
        loc.activeSwaps = path("swaps");
        loc.card = path("card");
        loc.mounts = path("mounts");
        loc.lock = path("ezx/install/lock");
        loc.bootRecord = path("run/boot");
        loc.bootId = path("boot_id");
        loc.busybox = path("ezx/install/busybox");
        loc.bootUnit = path("pagestow-boot.service");
        put("ezx/install/busybox", "#!/bin/sh\n");
        std::filesystem::permissions(loc.busybox, std::filesystem::perms(0755));
        put("boot_id", "this-boot\n");
        put("free", "Swap:  0  0  0\n");
        // The card stands in the mount list as a mount of its own.
        put("mounts", "/dev/mmcblk0p1 " + loc.card + " vfat rw 0 0\n");
        put("swaps", "Filename\tType\tSize\tUsed\tPriority\n");
    }
    ~Scratch() { std::filesystem::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    // A command line that notes its name in the log and succeeds.
    std::string logging(const std::string& name) const
    {
        return "echo " + name + " >> " + path("log");
    }
    void put(const std::string& name, const std::string& text) const
    {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    std::string get(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool has(const std::string& name) const { return std::filesystem::exists(dir / name); }
};
