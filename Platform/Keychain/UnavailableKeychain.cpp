/*
 * Refuses each read, store and remove with the same unavailable error, which joins a fixed
 * sentence to the reason given at construction. Reads fail too, so callers cannot mistake a
 * missing store for a missing item.
 */
#include "Platform/Keychain/UnavailableKeychain.hpp"

#include <utility>

namespace platform {

UnavailableKeychain::UnavailableKeychain(std::string reason) : reason_(std::move(reason)) {}

Error UnavailableKeychain::error() const {
    return Error(std::string(errorDomain), unavailable, "Secrets cannot be kept without a secret store. " + reason_);
}

Result<std::optional<Data>> UnavailableKeychain::read(std::string_view, std::string_view) {
    return std::unexpected(error());
}

Result<void> UnavailableKeychain::store(std::string_view, std::string_view, const Data&) {
    return std::unexpected(error());
}

Result<void> UnavailableKeychain::remove(std::string_view, std::string_view) {
    return std::unexpected(error());
}

} // namespace platform
