#include "Kx/Server/xmlrpc/KxXMLRPCResponse.hpp"

#include <sstream>

namespace kx {

KxXMLRPCResponse::KxXMLRPCResponse(const platform::Data& data)
    : xml_(data.string(platform::StringEncoding::utf8)) {
    KxXMLRPCParser parser(data);
    parsed_ = parser.parse();
    isFault_ = parser.isFault();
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
