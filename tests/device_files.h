// SPDX-License-Identifier: GPL-3.0-or-later
// Whole-file reads and writes for tests at the device's paths.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

inline std::string textGet(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void textPut(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}
