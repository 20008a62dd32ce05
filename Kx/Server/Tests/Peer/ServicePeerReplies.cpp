/*
 * Builds XML-RPC replies as plain text and reads method names back out of recorded requests.
 * Fragments nest from the inside out: string, integer and base64 give leaf values, array and
 * structure join finished fragments, and reply wraps one value in a methodResponse. Nothing is
 * parsed or checked on the way, so a test can also pass handwritten or odd fragments.
 */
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

#include "Kx/CarrowinFoundation/JsonHelpers.hpp"

namespace kx::testing {

// Escapes the three characters that would break element text, so "x<y" becomes "x&lt;y". Pass raw
// text, because text that is already escaped would be escaped twice.
std::string ServicePeerReplies::string(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '&': escaped += "&amp;"; break;
        default: escaped += c;
        }
    }
    return "<value><string>" + escaped + "</string></value>";
}

std::string ServicePeerReplies::integer(int64_t number) {
    return "<value><int>" + std::to_string(number) + "</int></value>";
}

std::string ServicePeerReplies::array(const std::vector<std::string>& values) {
    std::string out = "<value><array><data>";
    for (const auto& value : values) out += value;
    return out + "</data></array></value>";
}

std::string ServicePeerReplies::base64(std::string_view bytes) {
    return "<value><base64>" + carrowin::base64(bytes) + "</base64></value>";
}

// Names and values are inserted as given, so a name must hold no markup and a value must be a
// whole element.
std::string ServicePeerReplies::structure(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out = "<value><struct>";
    for (const auto& [name, value] : members) out += "<member><name>" + name + "</name>" + value + "</member>";
    return out + "</struct></value>";
}

std::string ServicePeerReplies::reply(const std::string& value) {
    return "<?xml version=\"1.0\"?>\n<methodResponse><params><param>" + value +
           "</param></params></methodResponse>";
}

// Plain text search: without the opening or the closing tag the result is empty, the same as for
// an empty name.
std::string ServicePeerReplies::methodName(const ServicePeer::Request& request) {
    const auto body = request.body.utf8String();
    const auto start = body.find("<methodName>");
    if (start == std::string::npos) return {};
    const auto from = start + std::string_view("<methodName>").size();
    const auto end = body.find("</methodName>", from);
    return end == std::string::npos ? std::string() : body.substr(from, end - from);
}

size_t ServicePeerReplies::count(const ServicePeer& peer, std::string_view method) {
    size_t total = 0;
    for (const auto& request : peer.requests()) {
        if (methodName(request) == method) ++total;
    }
    return total;
}

} // namespace kx::testing
