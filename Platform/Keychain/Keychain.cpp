/*
 * Holds the process-wide keychain behind a mutex. The first shared() call picks the Secret Service
 * or, if connecting fails, a refusing keychain that carries the reason.
 */
#include "Platform/Keychain/Keychain.hpp"

#include "Platform/Keychain/SecretServiceKeychain.hpp"
#include "Platform/Keychain/UnavailableKeychain.hpp"

#include <mutex>

namespace platform {

namespace {

std::mutex sharedMutex;
std::shared_ptr<Keychain> sharedKeychain;

} // namespace

std::shared_ptr<Keychain> Keychain::shared() {
    std::lock_guard lock(sharedMutex);
    // The refusing choice is kept too; setShared(nullptr) makes the next call choose again.
    if (!sharedKeychain) {
        auto secretService = SecretServiceKeychain::connect();
        if (secretService) {
            sharedKeychain = *secretService;
        } else {
            sharedKeychain = std::make_shared<UnavailableKeychain>(secretService.error().message());
        }
    }
    return sharedKeychain;
}

void Keychain::setShared(std::shared_ptr<Keychain> keychain) {
    std::lock_guard lock(sharedMutex);
    sharedKeychain = std::move(keychain);
}

} // namespace platform
