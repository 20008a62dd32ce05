/*
 * Keeps secrets in a map keyed by service and account, with one mutex guarding the map and both
 * failure switches. Reading, storing and removing check the switches before touching the map, so a
 * simulated failure leaves the items unchanged.
 */
#include "Platform/Keychain/MemoryKeychain.hpp"

namespace platform {

Error MemoryKeychain::failure() const {
    return Error(std::string(errorDomain), operationFailed, "The in-memory keychain was told to fail");
}

Result<std::optional<Data>> MemoryKeychain::read(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    if (failing_ || failingReads_) {
        return std::unexpected(failure());
    }
    // The pair keeps its two parts apart: ("a", "bc") and ("ab", "c") are different items.
    auto found = items_.find(Key(service, account));
    if (found == items_.end()) {
        // An absent item is a success without a value, distinct from an item whose secret is
        // empty.
        return std::optional<Data>();
    }
    return std::optional<Data>(found->second);
}

Result<void> MemoryKeychain::store(std::string_view service, std::string_view account, const Data& secret) {
    std::lock_guard lock(mutex_);
    if (failing_) {
        return std::unexpected(failure());
    }
    items_[Key(service, account)] = secret;
    return {};
}

Result<void> MemoryKeychain::remove(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    if (failing_) {
        return std::unexpected(failure());
    }
    items_.erase(Key(service, account));
    return {};
}

void MemoryKeychain::setFailing(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
}

void MemoryKeychain::setFailingReads(bool failing) {
    std::lock_guard lock(mutex_);
    failingReads_ = failing;
}

size_t MemoryKeychain::itemCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

} // namespace platform
