/*
 * Lets a test choose the peer's answer by XML-RPC method name, with the general status and body as
 * the fallback.
 */
#include "Kx/Server/Tests/Peer/ServicePeer.hpp"

#include "Kx/Server/Tests/Peer/ServicePeerReplies.hpp"

namespace kx::testing {

void ServicePeer::replyToMethod(std::string method, int status, std::string body) {
    std::lock_guard lock(mutex_);
    methodReplies_[std::move(method)] = {status, std::move(body)};
}

// Takes no lock although replyToMethod changes the map under mutex_, so the caller must already
// hold it.
std::pair<int, std::string> ServicePeer::replyForLocked(const Request& request) const {
    if (!methodReplies_.empty()) {
        const auto found = methodReplies_.find(ServicePeerReplies::methodName(request));
        if (found != methodReplies_.end()) return found->second;
    }
    return {status_, body_};
}

} // namespace kx::testing
