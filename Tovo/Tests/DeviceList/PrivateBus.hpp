/*
 * Lets a test play the login manager on a private bus: SleepSignalSender connects, can take the
 * service's name, and sends the PrepareForSleep signal. Check ready() before send(), because a
 * failed connection or name request shows only there.
 */
#pragma once

#include "Platform/Testing/PrivateBus.hpp"

#include <systemd/sd-bus.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace tovo::testing {

using platform::testing::PrivateBus;

// A client of the private bus that sends PrepareForSleep, owning the login
// manager's name or not.
class SleepSignalSender {
public:
    SleepSignalSender(const std::string& address, bool ownLoginName) {
        // The first step that fails ends the setup and leaves ready_ false.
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
        // Emitting may only queue the message; the flush pushes it out to the bus before the test
        // waits for its effect.
        return sent >= 0 && sd_bus_flush(bus_) >= 0;
    }

private:
    sd_bus* bus_ = nullptr;
    bool ready_ = false;
};

}  // namespace tovo::testing
