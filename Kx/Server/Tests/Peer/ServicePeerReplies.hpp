#pragma once

#include "Kx/Server/xmlrpc/KxXMLRPCValue.hpp"

#include <string>

namespace kx::testing {

// A methodResponse holding one value of any XML-RPC kind (a string, an
// integer, a boolean, an array, a struct).
std::string servicePeerValueReply(const KxXMLRPCValue& value);
// A methodResponse with no value at all.
std::string servicePeerEmptyParamsReply();
} // namespace kx::testing

#include "Kx/Server/Tests/Peer/ServicePeer.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx::testing {

// XML-RPC reply bodies for the service peer, built from value fragments, and
// the method names of the requests it recorded.
class ServicePeerReplies {
public:
    // One <value> element.
    static std::string string(std::string_view text);
    static std::string integer(int64_t number);
    static std::string array(const std::vector<std::string>& values);
    static std::string base64(std::string_view bytes);
    // A struct of named values (each already a <value> element).
    static std::string structure(const std::vector<std::pair<std::string, std::string>>& members);
    // A methodResponse holding the one value.
    static std::string reply(const std::string& value);

    static std::string methodName(const ServicePeer::Request& request);
    static size_t count(const ServicePeer& peer, std::string_view method);
};

} // namespace kx::testing
