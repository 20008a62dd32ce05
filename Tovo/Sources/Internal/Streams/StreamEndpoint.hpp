#pragma once

#include "Platform/Core/Error.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tovo {

// Where a stream's descriptor comes from: one that exists already, or a TCP
// connection made when the first stream of a pair opens. Each stream gets a
// descriptor of its own (a duplicate), non-blocking.
class StreamEndpoint : public std::enable_shared_from_this<StreamEndpoint> {
public:
    using Ready = std::function<void(platform::Result<int>)>;

    // Takes ownership of `fd`.
    static std::shared_ptr<StreamEndpoint> fromDescriptor(int fd);
    static std::shared_ptr<StreamEndpoint> toHost(std::string host, uint32_t port);
    ~StreamEndpoint();

    // `ready` runs once, on any thread.
    void open(Ready ready);
    bool isSocket() const { return isSocket_; }
    std::string description() const;

private:
    StreamEndpoint(int fd, std::string host, uint32_t port, bool isSocket);
    void connectToHost();
    void deliver();

    std::mutex mutex_;
    int fd_;
    const std::string host_;
    const uint32_t port_;
    const bool isSocket_;
    bool connecting_ = false;
    std::optional<platform::Error> error_;
    std::vector<Ready> waiting_;
};

} // namespace tovo
