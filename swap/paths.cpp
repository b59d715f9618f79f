// SPDX-License-Identifier: GPL-3.0-or-later
// Splitting a path into its folder and its name.
#include "paths.h"

#include <algorithm>

std::string folderOf(const std::string& path)
{
    return path.substr(0, std::max<size_t>(path.rfind('/'), 1));
}

std::string nameOf(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}
