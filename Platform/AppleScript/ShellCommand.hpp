#pragma once

#include "Platform/AppleScript/DesktopActions.hpp"

#include <string>

namespace platform {

// Runs a command line through /bin/sh -c with standard input closed and both
// output streams captured. The exit status is the command's; a command ended
// by a signal reports 128 + the signal number, as the shell does.
class ShellCommand {
public:
    static ShellResult run(const std::string& command);
};

}  // namespace platform
