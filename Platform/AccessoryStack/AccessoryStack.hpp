#pragma once

#include "Platform/AccessoryStack/Accessory.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class AccessorySession;

// Accessories attached to the machine and sessions with them by protocol
// string. The process uses one backend, chosen at run time: an empty
// simulated one unless another is installed.
class AccessoryStack {
public:
    virtual ~AccessoryStack() = default;

    virtual std::vector<Accessory> connectedAccessories() const = 0;
    // nullptr when the accessory is gone or refuses the protocol.
    virtual std::shared_ptr<AccessorySession> openSession(const Accessory& accessory, const std::string& protocol) = 0;

    enum class Change { attached, detached };
    using Observer = std::function<void(Change change, const Accessory& accessory)>;
    // Attach and detach reports, on the main queue as the platform posts them.
    // The observer is called until the returned token is released.
    std::shared_ptr<void> observeAccessories(Observer observer);

    // The protocol strings the application declares it may open (absent when
    // it declares none).
    static std::optional<std::vector<std::string>> declaredProtocols();
    static void setDeclaredProtocols(std::optional<std::vector<std::string>> protocols);

    static std::shared_ptr<AccessoryStack> current();
    // nullptr restores the default.
    static void setCurrent(std::shared_ptr<AccessoryStack> stack);

protected:
    AccessoryStack() = default;
    // Backends call it on whatever thread they learn of the change.
    void reportChange(Change change, const Accessory& accessory);

private:
    std::mutex observersMutex_;
    std::vector<std::weak_ptr<Observer>> observers_;
};

} // namespace platform
