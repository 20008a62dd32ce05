#pragma once

#include "Kx/Server/xmlrpc/KxXMLRPCParser.hpp"

#include <optional>
#include <string>

namespace kx {

// One reply of the service: its text, what was read from it and whether it
// was a fault.
class KxXMLRPCResponse {
public:
    explicit KxXMLRPCResponse(const platform::Data& data);

    const std::optional<std::string>& xml() const { return xml_; }
    const KxXMLRPCParseResult& parsed() const { return parsed_; }
    bool isFault() const { return isFault_; }
    std::optional<int64_t> faultCode() const;
    std::optional<std::string> faultString() const;

    // The reply's text and the value read, each cut after `maximumLength`
    // bytes; a cut text is followed by its whole length.
    std::string description(size_t maximumLength = std::string::npos) const;

private:
    std::optional<std::string> xml_;
    KxXMLRPCParseResult parsed_;
    bool isFault_ = false;
};

// How a read value prints in log lines, cut after `maximumLength` bytes.
std::string kxXmlRpcDebugText(const KxXMLRPCParseResult& parsed, size_t maximumLength = std::string::npos);

} // namespace kx
