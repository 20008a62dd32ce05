/*
 * Runs Xvfb as a child process and learns its display number through a pipe. The constructor finds
 * the program, spawns it with the pipe's write end named on the command line, and reads digits up
 * to a newline; the destructor terminates the child and reaps it. Any failed step leaves `pid_` at
 * -1 and `display_` empty.
 */
#include "Platform/Testing/XvfbServer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

extern char** environ;

namespace platform::testing {

namespace {

std::string findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const auto candidate = std::filesystem::path(folder) / program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return {};
}

}  // namespace

XvfbServer::XvfbServer(const std::string& screen) {
    const auto xvfb = findOnPath("Xvfb");
    if (xvfb.empty()) {
        return;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        return;
    }
    const std::string childFd = std::to_string(fds[1]);
    const char* argv[] = {xvfb.c_str(), "-displayfd", childFd.c_str(), "-screen", "0", screen.c_str(),
                          "-nolisten",  "tcp",        nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end must stay open in the child for `-displayfd`; `pipe` sets no close-on-exec
    // flag, so it survives the exec.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, xvfb.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
    // The parent also drops its own write end here, or a child that dies early would never show up
    // as end of file on the read side.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return;
    }
    pid_ = pid;
    // A bound on the server's start, not a timing.
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    // The ten seconds start anew for each byte. The bytes "99" and a newline give the display
    // ":99".
    while (::poll(&ready, 1, 10'000) > 0) {
        char c;
        if (::read(fds[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        number += c;
    }
    ::close(fds[0]);
    // No digit means the server ended or stayed silent. Resetting `pid_` after the reaping keeps
    // the destructor from signalling a process id that may have been reused.
    if (number.empty()) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return;
    }
    display_ = ":" + number;
}

XvfbServer::~XvfbServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

}  // namespace platform::testing
