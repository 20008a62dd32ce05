/*
 * Starts /bin/sh with posix_spawn and gathers its output through two pipes, reading until both
 * reach end of file and then collecting the exit status with waitpid. Reading comes first because
 * a command that fills a pipe blocks until it is drained. Failure to create the pipes or start the
 * shell gives status 127 with a message in errorOutput.
 */
#include "Platform/AppleScript/ShellCommand.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe() {
        for (int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    void closeEnd(int i) {
        if (fds[i] >= 0) ::close(fds[i]);
        // Marks the end as closed, so the destructor does not close a number that may by then
        // belong to another file.
        fds[i] = -1;
    }
};

}  // namespace

ShellResult ShellCommand::run(const std::string& command) {
    ShellResult result;
    Pipe out;
    Pipe err;
    // O_CLOEXEC keeps the original pipe ends out of the child; the dup2 actions below give it
    // copies without that flag.
    if (::pipe2(out.fds, O_CLOEXEC) != 0 || ::pipe2(err.fds, O_CLOEXEC) != 0) {
        result.status = 127;
        result.errorOutput = std::string("cannot create pipe: ") + std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or read() would not report end of file after the child
    // exits.
    out.closeEnd(1);
    err.closeEnd(1);
    if (rc != 0) {
        result.status = 127;
        result.errorOutput = std::string("cannot run /bin/sh: ") + std::strerror(rc);
        return result;
    }
    pollfd fds[2] = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.output, &result.errorOutput};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll() skips negative descriptors, so a finished stream drops out while the
                // other goes on.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.status = 128 + WTERMSIG(status);
    }
    return result;
}

}  // namespace platform
