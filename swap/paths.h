// SPDX-License-Identifier: GPL-3.0-or-later
// Splitting a path into its folder and its name.
#pragma once

#include <string>

// The folder an absolute path stands in, and its last part.
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);
