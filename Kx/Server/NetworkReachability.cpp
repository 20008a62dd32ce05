/*
 * Answers whether the machine has a network route and holds callbacks until it has one. A wait
 * that cannot be met at once is stored under an id and starts a netlink watch on a detached
 * thread; each announcement leads to routesChanged(), which looks at the routes again and releases
 * the waiters. A simulated answer, when set, overrides both the loopback rule and the routing
 * tables. One mutex guards this state, and the callbacks run outside it.
 */
#include "Kx/Server/NetworkReachability.hpp"

#include <fstream>
#include <sstream>
#include <thread>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kx {

NetworkReachability& NetworkReachability::shared() {
    // Not destroyed at exit, because the detached watch thread uses this object for as long as the
    // process runs.
    static NetworkReachability* instance = new NetworkReachability();
    return *instance;
}

bool NetworkReachability::isLoopback(std::string_view host) {
    return host == "localhost" || host.starts_with("127.") || host == "::1" || host == "[::1]";
}

bool NetworkReachability::hasDefaultRoute() const {
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line); // column titles
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string interface, destination;
        fields >> interface >> destination;
        if (destination == "00000000" && interface != "lo") return true;
    }
    std::ifstream routes6("/proc/net/ipv6_route");
    while (std::getline(routes6, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, skip;
        fields >> destination >> prefix;
        std::string interface;
        for (int i = 0; i < 7 && fields >> skip; ++i) interface = skip;
        if (destination == std::string(32, '0') && prefix == "00" && interface != "lo") return true;
    }
    return false;
}

bool NetworkReachability::onlineLocked() const { return simulated_ ? *simulated_ : hasDefaultRoute(); }

bool NetworkReachability::isReachable(std::string_view host) {
    std::lock_guard lock(mutex_);
    if (simulated_) return *simulated_;
    return isLoopback(host) || onlineLocked();
}

uint64_t NetworkReachability::whenReachable(std::string_view host, std::function<void()> ready) {
    std::unique_lock lock(mutex_);
    if (simulated_ ? *simulated_ : (isLoopback(host) || onlineLocked())) {
        // Released first, so that ready() may call this object again; the mutex is not recursive.
        // The 0 returned below stands for no wait, as stored ids start at 1.
        lock.unlock();
        ready();
        return 0;
    }
    const auto id = nextId_++;
    waiters_.push_back({id, std::move(ready)});
    if (!simulated_) startWatchLocked();
    return id;
}

// A waiter that routesChanged() has already taken out is not found here, so its call can still
// come.
void NetworkReachability::forget(uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(waiters_, [id](const Waiter& waiter) { return waiter.id == id; });
}

void NetworkReachability::setSimulatedOnline(std::optional<bool> online) {
    {
        std::lock_guard lock(mutex_);
        simulated_ = online;
    }
    routesChanged();
}

void NetworkReachability::routesChanged() {
    std::vector<Waiter> ready;
    {
        std::lock_guard lock(mutex_);
        if (!onlineLocked()) return;
        // Taking the whole list under the lock gives each waiter one call at most, and a callback
        // that waits again joins the new list. Hosts are not stored: one positive answer releases
        // all.
        ready.swap(waiters_);
    }
    for (auto& waiter : ready) waiter.ready();
}

void NetworkReachability::startWatchLocked() {
    if (watching_) return;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_LINK;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return;
    }
    // Set only after bind succeeded, so a failed attempt leaves the next wait free to try again.
    watching_ = true;
    // The kernel announces every route change; the thread blocks in recv
    // between them and lives as long as the process.
    std::thread([this, fd] {
        char buffer[8192];
        // The messages are not parsed, since routesChanged() reads the tables afresh. ENOBUFS
        // means that announcements were lost, which is one more reason to look again.
        while (::recv(fd, buffer, sizeof(buffer), 0) >= 0 || errno == EINTR || errno == ENOBUFS) {
            routesChanged();
        }
        ::close(fd);
    }).detach();
}

} // namespace kx
