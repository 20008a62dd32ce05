#pragma once

#include "Kx/Server/ServerText.hpp"
#include "Kx/Server/xmlrpc/KxXMLRPCParser.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kx {

// One reply of the service: its text, what was read from it and whether it
// was a fault.
class KxXMLRPCResponse {
public:
    // Reads bytes it does not own and keeps no copy of them: they must
    // outlive the response.
    explicit KxXMLRPCResponse(const platform::Data& data);
    // Reads bytes it takes over.
    explicit KxXMLRPCResponse(platform::Data&& data);
    KxXMLRPCResponse(const KxXMLRPCResponse&) = delete;
    KxXMLRPCResponse& operator=(const KxXMLRPCResponse&) = delete;
    KxXMLRPCResponse(KxXMLRPCResponse&&) = default;
    KxXMLRPCResponse& operator=(KxXMLRPCResponse&&) = default;

    // The text that was read, when it was UTF-8 (or ISO-8859-1, converted).
    std::optional<std::string_view> xml() const { return xml_; }
    const KxXMLRPCParseResult& parsed() const { return parsed_; }
    // For moving the value out: it can be as large as the reply.
    KxXMLRPCParseResult& parsed() { return parsed_; }
    bool isFault() const { return isFault_; }
    std::optional<int64_t> faultCode() const { return faultCode_; }
    std::optional<ServerText> faultString() const;
    // The fault's text moved out of the value read, without a copy: it can
    // be as long as the reply. The value read goes with it: parsed() holds
    // none afterwards.
    std::optional<ServerText> takeFaultString();

    // The reply's text and the value read, each cut after `maximumLength`
    // bytes (a fault's text and its value read share them) and masked on
    // its own; a cut text is followed by its whole length. Uncut only when
    // asked for by std::string::npos.
    std::string description(size_t maximumLength = loggedReplyLength) const;
    // The same as log lines show it: cut at loggedReplyLength.
    std::string loggedDescription() const;

private:
    void read(std::span<const uint8_t> bytes);
    const std::string* faultText() const;

    // The bytes taken over, or the conversion of bytes that were not UTF-8.
    platform::Data owned_;
    std::optional<std::string_view> xml_;
    KxXMLRPCParseResult parsed_;
    bool isFault_ = false;
    // Read with the reply: it stays when the fault's text is taken.
    std::optional<int64_t> faultCode_;
};

// How a read value prints in log lines, cut after `maximumLength` bytes.
std::string kxXmlRpcDebugText(const platform::Value& value, size_t maximumLength = std::string::npos);
// The same cut after `maximumLength` bytes, followed by the whole text's
// length when something was left out.
std::string kxXmlRpcBoundedText(const platform::Value& value, size_t maximumLength);

} // namespace kx
