// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a whole buffer to a file.
#pragma once

#include <cstddef>

// Writes all of data to fd. False with errno set on failure; a write that
// makes no progress reads as ENOSPC.
bool bytesWrite(int fd, const char* data, size_t size);
