// SPDX-License-Identifier: GPL-3.0-or-later
// The sizes a swap file may have, as the size list offers them.
#pragma once

struct SizeChoice {
    const char* label;
    int mb;
};

constexpr SizeChoice sizeChoices[] = {
    {"4M", 4},     {"8M", 8},     {"16M", 16},   {"32M", 32},   {"64M", 64},
    {"128M", 128}, {"256M", 256}, {"384M", 384}, {"512M", 512},
};
