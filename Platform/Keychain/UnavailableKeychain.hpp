#pragma once

#include "Platform/Keychain/Keychain.hpp"

#include <string>

namespace platform {

// Stands in when no secret store can be reached, so that callers get a clear
// error naming the reason instead of a silent plain-file substitute.
class UnavailableKeychain final : public Keychain {
public:
    explicit UnavailableKeychain(std::string reason);

    Result<std::optional<Data>> read(std::string_view service, std::string_view account) override;
    Result<void> store(std::string_view service, std::string_view account, const Data& secret) override;
    Result<void> remove(std::string_view service, std::string_view account) override;

    const std::string& reason() const { return reason_; }

private:
    Error error() const;

    std::string reason_;
};

} // namespace platform
