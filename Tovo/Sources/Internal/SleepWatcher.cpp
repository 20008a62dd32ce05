/*
 * Subscribes to one D-Bus signal and turns each arrival into a handler call on the main queue.
 * start() connects, adds the match and then watches the bus descriptor; process() drains what has
 * arrived, and sd-bus calls back into deliver() from there. The watcher outlives a failed or lost
 * connection, with bus_ null as the sign that nothing is followed.
 */
#include "Tovo/Sources/Internal/SleepWatcher.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/ReadSource.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <systemd/sd-bus.h>

#include <cstring>

namespace tovo {

namespace {
constexpr const char* loginService = "org.freedesktop.login1";
constexpr const char* loginPath = "/org/freedesktop/login1";
constexpr const char* loginInterface = "org.freedesktop.login1.Manager";
}  // namespace

struct SleepWatcherCallbacks {
    static int onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
        int goingToSleep = 0;
        // sd-bus writes a "b" value as a full int, so a C++ bool would be too small a target.
        if (sd_bus_message_read(message, "b", &goingToSleep) >= 0) {
            static_cast<SleepWatcher*>(userdata)->deliver(goingToSleep != 0);
        }
        return 0;
    }
};

std::unique_ptr<SleepWatcher> SleepWatcher::create(const std::string& busAddress, Handler handler) {
    std::unique_ptr<SleepWatcher> watcher(new SleepWatcher(std::move(handler)));
    // A failed start still yields a watcher, but one without a bus: isWatching() is false and the
    // handler is not called.
    if (!watcher->start(busAddress)) {
        if (watcher->bus_) {
            sd_bus_flush_close_unref(watcher->bus_);
            watcher->bus_ = nullptr;
        }
    }
    return watcher;
}

SleepWatcher::SleepWatcher(Handler handler)
    : handler_(std::move(handler)), alive_(std::make_shared<SleepWatcher*>(this)) {}

SleepWatcher::~SleepWatcher() {
    // Dropped first, so a block still waiting on the main queue finds its weak pointer empty and
    // leaves the members alone.
    alive_.reset();
    if (source_) {
        source_->cancel();
    }
    sd_bus_slot_unref(slot_);
    if (bus_) {
        sd_bus_flush_close_unref(bus_);
    }
}

bool SleepWatcher::start(const std::string& busAddress) {
    int result = 0;
    if (busAddress.empty()) {
        result = sd_bus_open_system(&bus_);
    } else {
        // Address and client mode have to be set before sd_bus_start(); client mode makes sd-bus
        // send the Hello that a bus daemon expects.
        result = sd_bus_new(&bus_);
        if (result >= 0) {
            result = sd_bus_set_address(bus_, busAddress.c_str());
        }
        if (result >= 0) {
            result = sd_bus_set_bus_client(bus_, 1);
        }
        if (result >= 0) {
            result = sd_bus_start(bus_);
        }
    }
    // The sender is part of the match: only the login manager itself may say
    // that the system sleeps, not any client of the bus.
    if (result >= 0) {
        result = sd_bus_match_signal(bus_, &slot_, loginService, loginPath, loginInterface, "PrepareForSleep",
                                     &SleepWatcherCallbacks::onPrepareForSleep, this);
    }
    if (result < 0) {
        log(std::string("[tovo] [DL] sleep/wake: no system bus (") + std::strerror(-result) +
            "); sleep and wake are not followed");
        return false;
    }
    const int fd = sd_bus_get_fd(bus_);
    source_ = platform::ReadSource::create(fd, platform::DispatchQueue::main());
    std::weak_ptr<SleepWatcher*> alive = alive_;
    source_->setEventHandler([alive] {
        if (auto self = alive.lock()) {
            (*self)->process();
        }
    });
    source_->resume();
    // Replies that arrived with the match's may already sit in the bus's
    // buffer, where the descriptor no longer shows them.
    platform::DispatchQueue::main()->async([alive] {
        if (auto self = alive.lock()) {
            (*self)->process();
        }
    });
    return true;
}

void SleepWatcher::process() {
    while (bus_) {
        // One call handles at most one message, so the loop runs until 0 says that nothing is
        // left.
        const int result = sd_bus_process(bus_, nullptr);
        if (result == 0) {
            return;
        }
        if (result < 0) {
            log(std::string("[tovo] [DL] sleep/wake: bus lost (") + std::strerror(-result) + ")");
            // The source goes before the bus, which closes the descriptor the source watches.
            // start() is not run again, so the loss is final for this watcher.
            source_->cancel();
            sd_bus_slot_unref(slot_);
            slot_ = nullptr;
            sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
            return;
        }
    }
}

void SleepWatcher::deliver(bool goingToSleep) {
    if (handler_) {
        handler_(goingToSleep);
    }
}

}  // namespace tovo
