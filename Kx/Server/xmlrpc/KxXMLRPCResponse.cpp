#include "Kx/Server/xmlrpc/KxXMLRPCResponse.hpp"

#include <sstream>

namespace kx {

KxXMLRPCResponse::KxXMLRPCResponse(const platform::Data& data) {
    // The reader checks the UTF-8 itself; the bytes are neither copied for
    // it nor checked twice.
    KxXMLRPCParser parser(std::span<const uint8_t>(data.data(), data.size()));
    parsed_ = parser.parse();
    isFault_ = parser.isFault();
    if (parser.isUtf8()) xml_ = std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

std::optional<int64_t> KxXMLRPCResponse::faultCode() const {
    if (!parsed_ || !*parsed_) return std::nullopt;
    const auto* entry = (*parsed_)->find("faultCode");
    if (!entry || entry->type() != platform::Value::Type::integer) return std::nullopt;
    return entry->asInt();
}

std::optional<std::string> KxXMLRPCResponse::faultString() const {
    if (!parsed_ || !*parsed_) return std::nullopt;
    const auto* entry = (*parsed_)->find("faultString");
    if (!entry || entry->type() != platform::Value::Type::string) return std::nullopt;
    return entry->asString();
}

std::string kxXmlRpcDebugText(const KxXMLRPCParseResult& parsed) {
    if (!parsed) return parsed.error().description();
    if (!*parsed) return "nil";
    std::ostringstream stream;
    platform::PrintTo(**parsed, &stream);
    return stream.str();
}

std::string KxXMLRPCResponse::description() const {
    std::string out = "[xml=" + xml_.value_or("nil");
    if (isFault_) {
        out += ", fault[" + std::to_string(faultCode().value_or(0)) + "]='" + faultString().value_or("nil") + "'";
    }
    out += ", parsed = " + kxXmlRpcDebugText(parsed_) + "]";
    return out;
}

} // namespace kx
