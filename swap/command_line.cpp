// SPDX-License-Identifier: GPL-3.0-or-later
// Running the command lines of the table, and reading what they print.
#include "command_line.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What every command sees of the environment, whoever started the program:
// a fixed PATH, as sudo's secure_path, and the C locale, since procps
// translates its row labels.
char* const commandEnv[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                            const_cast<char*>("LC_ALL=C"), nullptr};

} // namespace

int childWait(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int commandRun(const std::string& line)
{
    // posix_spawn rather than system(): system() changes signal handling
    // for the whole process, and the worker runs commands beside the GUI.
    const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), commandEnv) != 0)
        return -1;
    return childWait(pid);
}

CommandPipe commandStart(const std::string& line)
{
    CommandPipe command;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0)
        return command;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
    if (posix_spawn(&command.pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv),
                    commandEnv) != 0)
        command.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (command.pid < 0)
        close(fds[0]);
    else
        command.fd = fds[0];
    return command;
}

bool commandFinish(CommandPipe& command, char* buf, int size)
{
    std::memset(buf, 0, size);
    if (command.pid < 0)
        return false;
    int got = 0;
    while (got < size - 1) {
        ssize_t n = read(command.fd, buf + got, size - 1 - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    // Closing first lets a command with more to say end on SIGPIPE.
    close(command.fd);
    childWait(command.pid);
    command = {};
    return true;
}

bool commandRead(const std::string& line, char* buf, int size)
{
    CommandPipe command = commandStart(line);
    return commandFinish(command, buf, size);
}
