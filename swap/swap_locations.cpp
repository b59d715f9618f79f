// SPDX-License-Identifier: GPL-3.0-or-later
// The fixed table: every place and command line of the device.
#include "swap_locations.h"

// The device's paths and command lines, filled in by position: the entries must keep the order of
// the fields in Locations, and as all are strings the compiler cannot notice two swapped. The swap
// file's path recurs inside the command lines, so they change together.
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
    "/ezxlocal/.system/QTDownLoad/Pagestow/busybox",
    "/lib/systemd/system/pagestow-boot.service",
    "/usr/bin/pkcheck",
    "io.github.pagestow.Pagestow.swap",
};
