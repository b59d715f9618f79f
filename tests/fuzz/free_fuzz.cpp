// SPDX-License-Identifier: GPL-3.0-or-later
// free's output as the probe reads it: at most 1,023 bytes, zero-terminated.
#include "probes.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    char buf[1024] = {};
    std::memcpy(buf, data, size < sizeof buf - 1 ? size : sizeof buf - 1);
    int total = totalParse(buf);
    const char* row = std::strstr(buf, "Swap");
    long long first = row && std::strlen(row) >= 5 ? std::strtoll(row + 5, nullptr, 10) : 0;
    // Zero only where there is no swap; never a nonzero total read as zero
    // or with its sign turned.
    if ((first == 0) != (total == 0) || (first < 0) != (total < 0))
        __builtin_trap();
    return 0;
}
