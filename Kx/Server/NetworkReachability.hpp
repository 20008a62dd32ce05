#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Whether a host can be reached now, and a call once it can. Requests wait
// here while the machine has no route, as a session that waits for
// connectivity does. Loopback is always up.
class NetworkReachability {
public:
    static NetworkReachability& shared();

    bool isReachable(std::string_view host);
    // Calls `ready` (on an unspecified thread) once `host` is reachable; at
    // once when it is already. The returned id forgets the wait.
    uint64_t whenReachable(std::string_view host, std::function<void()> ready);
    void forget(uint64_t id);

    // Tests: a fixed answer for every host, loopback included; absent
    // returns to the machine's routing table.
    void setSimulatedOnline(std::optional<bool> online);
    // The routing table changed (the netlink watch calls this).
    void routesChanged();

    static bool isLoopback(std::string_view host);

private:
    NetworkReachability() = default;
    bool hasDefaultRoute() const;
    bool onlineLocked() const;
    void startWatchLocked();

    struct Waiter {
        uint64_t id;
        std::function<void()> ready;
    };
    std::mutex mutex_;
    std::optional<bool> simulated_;
    std::vector<Waiter> waiters_;
    uint64_t nextId_ = 1;
    bool watching_ = false;
};

} // namespace kx
