#pragma once

#include <systemd/sd-bus.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace tovo::testing {

// A message bus of the test's own, so that signals of the login manager can
// be played without touching the machine's system bus.
class PrivateBus {
public:
    PrivateBus() {
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        if (pid_ < 0) {
            ::close(out[0]);
            return;
        }
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        ::close(out[0]);
        if (!line.empty()) {
            address_ = line;
        }
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon could not start.
    std::optional<std::string> address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::optional<std::string> address_;
};

// A client of the private bus that sends PrepareForSleep, owning the login
// manager's name or not.
class SleepSignalSender {
public:
    SleepSignalSender(const std::string& address, bool ownLoginName) {
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
            sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0) {
            return;
        }
        ready_ = !ownLoginName || sd_bus_request_name(bus_, "org.freedesktop.login1", 0) >= 0;
    }
    ~SleepSignalSender() { sd_bus_flush_close_unref(bus_); }
    SleepSignalSender(const SleepSignalSender&) = delete;
    SleepSignalSender& operator=(const SleepSignalSender&) = delete;

    bool ready() const { return ready_; }
    bool send(bool goingToSleep) {
        const int sent = sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                            "PrepareForSleep", "b", goingToSleep ? 1 : 0);
        return sent >= 0 && sd_bus_flush(bus_) >= 0;
    }

private:
    sd_bus* bus_ = nullptr;
    bool ready_ = false;
};

}  // namespace tovo::testing
