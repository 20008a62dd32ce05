/*
 * Plays accessories inside the process. attach() and detach() edit the list and report the change,
 * and openSession() connects a listed accessory through a socket pair, giving one end to the
 * session and keeping the other in farEnds_. One mutex guards the list, the far ends, the fault
 * switches and the last protocol.
 */
#include "Platform/AccessoryStack/SimulatedAccessoryStack.hpp"

#include "Platform/AccessoryStack/AccessorySession.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace platform {

SimulatedAccessoryStack::~SimulatedAccessoryStack() {
    for (auto& [id, fd] : farEnds_) {
        ::close(fd);
    }
}

std::vector<Accessory> SimulatedAccessoryStack::connectedAccessories() const {
    std::lock_guard lock(mutex_);
    return accessories_;
}

std::shared_ptr<AccessorySession> SimulatedAccessoryStack::openSession(const Accessory& accessory,
                                                                        const std::string& protocol) {
    std::lock_guard lock(mutex_);
    auto found = std::ranges::find(accessories_, accessory.connectionId, &Accessory::connectionId);
    // The switches are reset before any check, so an attempt that fails for another reason uses
    // them up too.
    bool refused = std::exchange(refuseNext_, false);
    bool omitInput = std::exchange(omitInput_, false);
    bool omitOutput = std::exchange(omitOutput_, false);
    // The end check must come before the protocol search, which reads through `found`.
    if (refused || found == accessories_.end() || std::ranges::find(found->protocolStrings, protocol) ==
                                                      found->protocolStrings.end()) {
        return nullptr;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return nullptr;
    }
    // Each stream gets its own duplicate, so the session can close or hand over one without the
    // other. Both refer to the same socket, so the far end sees a hang-up only after both
    // duplicates are closed. A failed duplication gives -1, the same as an omitted stream.
    int input = omitInput ? -1 : ::fcntl(pair[0], F_DUPFD_CLOEXEC, 0);
    int output = omitOutput ? -1 : ::fcntl(pair[0], F_DUPFD_CLOEXEC, 0);
    ::close(pair[0]);
    // There is one far end per connection ID: a new session closes the previous one, which ends
    // the older session's input.
    if (auto old = farEnds_.find(accessory.connectionId); old != farEnds_.end()) {
        ::close(old->second);
    }
    farEnds_[accessory.connectionId] = pair[1];
    lastProtocol_ = protocol;
    return std::make_shared<AccessorySession>(accessory.connectionId, protocol, input, output);
}

void SimulatedAccessoryStack::attach(Accessory accessory) {
    {
        // The list changes before the report goes out, so an observer that asks for the connected
        // accessories can already find this one. The lock is released first.
        std::lock_guard lock(mutex_);
        accessories_.push_back(accessory);
    }
    reportChange(Change::attached, accessory);
}

void SimulatedAccessoryStack::detach(uint32_t connectionId) {
    // Removed entries are copied out so they can be reported after unlocking. An unknown ID
    // reports nothing, and a far end that is open stays open until closeFarEnd(), a new session or
    // destruction.
    std::vector<Accessory> gone;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(accessories_, [&](const Accessory& a) {
            if (a.connectionId != connectionId) {
                return false;
            }
            gone.push_back(a);
            return true;
        });
    }
    for (const auto& accessory : gone) {
        reportChange(Change::detached, accessory);
    }
}

void SimulatedAccessoryStack::refuseNextSession() {
    std::lock_guard lock(mutex_);
    refuseNext_ = true;
}

void SimulatedAccessoryStack::omitNextInputStream() {
    std::lock_guard lock(mutex_);
    omitInput_ = true;
}

void SimulatedAccessoryStack::omitNextOutputStream() {
    std::lock_guard lock(mutex_);
    omitOutput_ = true;
}

// The descriptor still belongs to the stack; a caller that wants it closed uses closeFarEnd().
int SimulatedAccessoryStack::farEnd(uint32_t connectionId) const {
    std::lock_guard lock(mutex_);
    auto found = farEnds_.find(connectionId);
    return found == farEnds_.end() ? -1 : found->second;
}

void SimulatedAccessoryStack::closeFarEnd(uint32_t connectionId) {
    std::lock_guard lock(mutex_);
    if (auto found = farEnds_.find(connectionId); found != farEnds_.end()) {
        ::close(found->second);
        // Erased together with the close, so the destructor does not close the same number again.
        farEnds_.erase(found);
    }
}

std::optional<std::string> SimulatedAccessoryStack::lastOpenedProtocol() const {
    // Set by successful opens alone; refused attempts, detaching and hanging up leave it as it
    // was.
    std::lock_guard lock(mutex_);
    return lastProtocol_;
}

} // namespace platform
