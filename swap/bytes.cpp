// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a whole buffer to a file.
#include "bytes.h"

#include <cerrno>
#include <unistd.h>

bool bytesWrite(int fd, const char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}
