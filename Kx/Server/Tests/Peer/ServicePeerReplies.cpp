#include "Kx/Server/Tests/Peer/ServicePeerReplies.hpp"

#include "Kx/Server/xmlrpc/KxXMLRPCDefaultEncoder.hpp"

namespace kx::testing {

std::string servicePeerValueReply(const KxXMLRPCValue& value) {
    return "<?xml version=\"1.0\"?>\n<methodResponse><params><param>" + KxXMLRPCDefaultEncoder().encodeValue(value) +
           "</param></params></methodResponse>";
}

std::string servicePeerEmptyParamsReply() {
    return "<?xml version=\"1.0\"?>\n<methodResponse><params></params></methodResponse>";
}

} // namespace kx::testing
