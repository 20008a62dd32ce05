#pragma once

#include <sys/types.h>

#include <string>

namespace platform::testing {

// A private X server for one test binary: Xvfb picks a free display number
// and reports it once it accepts connections. Not started when Xvfb is not
// installed or fails to come up.
class XvfbServer {
public:
    // `screen` is the size of its one screen, as Xvfb writes it.
    explicit XvfbServer(const std::string& screen = "1024x768x24");
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool isRunning() const { return pid_ > 0; }
    // ":N", or empty when not running.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace platform::testing
