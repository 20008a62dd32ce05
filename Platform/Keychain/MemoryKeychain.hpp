#pragma once

#include "Platform/Keychain/Keychain.hpp"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace platform {

// Keeps secrets in process memory only; for tests and simulated runs.
// The failure switch lets tests see how callers handle a refusing store.
class MemoryKeychain final : public Keychain {
public:
    MemoryKeychain() = default;

    Result<std::optional<Data>> read(std::string_view service, std::string_view account) override;
    Result<void> store(std::string_view service, std::string_view account, const Data& secret) override;
    Result<void> remove(std::string_view service, std::string_view account) override;

    // While set, every operation fails with operationFailed.
    void setFailing(bool failing);
    // While set, only reads fail (a locked or unreachable item).
    void setFailingReads(bool failing);
    size_t itemCount() const;

private:
    using Key = std::pair<std::string, std::string>;

    Error failure() const;

    mutable std::mutex mutex_;
    std::map<Key, Data> items_;
    bool failing_ = false;
    bool failingReads_ = false;
};

} // namespace platform
