#include "Kx/Server/xmlrpc/KxXMLRPCResponse.hpp"

#include "Kx/Server/ServerText.hpp"

#include <sstream>

namespace kx {

KxXMLRPCResponse::KxXMLRPCResponse(const platform::Data& data) { read({data.data(), data.size()}); }

KxXMLRPCResponse::KxXMLRPCResponse(platform::Data&& data) : owned_(std::move(data)) {
    read({owned_.data(), owned_.size()});
}

void KxXMLRPCResponse::read(std::span<const uint8_t> bytes) {
    // The reader checks the UTF-8 itself; the bytes are neither copied for
    // it nor checked twice, and the text is a view of them: a reply can be
    // as long as the largest download.
    KxXMLRPCParser parser(bytes);
    parsed_ = parser.parse();
    isFault_ = parser.isFault();
    if (parsed_ && *parsed_) {
        if (const auto entry = (*parsed_)->member("faultCode"); entry && entry->type() == platform::Value::Type::integer) {
            faultCode_ = entry->asInt();
        }
    }
    if (!parser.isUtf8()) return;
    if (parser.text().data() != bytes.data()) {
        // An ISO-8859-1 reply: its conversion is the text.
        owned_ = parser.releaseText();
        bytes = {owned_.data(), owned_.size()};
    }
    xml_ = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

const std::string* KxXMLRPCResponse::faultText() const {
    if (!parsed_ || !*parsed_) return nullptr;
    // The reader's own renderings below cut and mask it.
    const auto* entry = (*parsed_)->wholeUnmasked().find("faultString");
    return entry ? entry->string() : nullptr;
}

std::optional<ServerText> KxXMLRPCResponse::faultString() const {
    const auto* text = faultText();
    return text ? std::optional<ServerText>(ServerText(*text)) : std::nullopt;
}

std::optional<ServerText> KxXMLRPCResponse::takeFaultString() {
    if (!faultText()) return std::nullopt;
    auto entry = std::move(**parsed_).member("faultString");
    *parsed_ = std::nullopt;
    return std::move(*entry).takeText();
}

std::string kxXmlRpcDebugText(const platform::Value& value, size_t maximumLength) {
    if (value.type() == platform::Value::Type::data || value.type() == platform::Value::Type::date) {
        std::ostringstream stream;
        if (auto bytes = value.asData(); bytes && maximumLength != std::string::npos && bytes->size() > maximumLength / 3) {
            platform::PrintTo(platform::Value(bytes->subdata(0, static_cast<int64_t>(maximumLength / 3))), &stream);
            return stream.str() + "\u2026 (" + std::to_string(bytes->size()) + " bytes)";
        }
        platform::PrintTo(value, &stream);
        return stream.str();
    }
    // One byte more than is kept tells whether anything was left out.
    auto text = value.compactJson(maximumLength == std::string::npos ? maximumLength : maximumLength + 1);
    if (text.size() > maximumLength) {
        text = value.compactJson(maximumLength) + "\u2026";
    }
    return text;
}

std::string kxXmlRpcBoundedText(const platform::Value& value, size_t maximumLength) {
    // Data and dates tell their length themselves when cut.
    if (value.type() == platform::Value::Type::data || value.type() == platform::Value::Type::date) {
        return kxXmlRpcDebugText(value, maximumLength);
    }
    auto text = value.compactJson(maximumLength + 1);
    if (text.size() <= maximumLength) return text;
    return value.compactJson(maximumLength) + "\u2026 (" + std::to_string(value.compactJsonLength()) + " bytes)";
}

std::string KxXMLRPCResponse::description(size_t maximumLength) const {
    // Each piece is cut and masked on its own, so that a secret cut off in
    // one piece hides neither its length nor the pieces after it.
    const auto xml = xml_ ? loggedText(*xml_, maximumLength) : std::string("nil");
    // The value read of a fault is its text again: the two share one cut,
    // so that the line is no longer than that of another reply.
    const size_t valueLength = isFault_ && maximumLength != std::string::npos ? maximumLength / 2 : maximumLength;
    std::string fault;
    if (isFault_) {
        const auto* text = faultText();
        fault = ", fault[" + std::to_string(faultCode().value_or(0)) + "]='" +
                (text ? loggedText(*text, valueLength) : std::string("nil")) + "'";
    }
    const auto parsed = !parsed_   ? loggedErrorDescription(parsed_.error())
                        : *parsed_ ? replyText((*parsed_)->wholeUnmasked(), valueLength)
                                   : std::string("nil");
    // Made at its length, and room for the start of the log line it goes
    // into: grown piece by piece, the text of a long reply (128 KiB) takes
    // twice that, and a line made of it without room would be a copy.
    constexpr size_t lineStart = 256;
    std::string out;
    out.reserve(lineStart + 5 + xml.size() + fault.size() + 11 + parsed.size() + 1);
    out += "[xml=";
    out += xml;
    out += fault;
    out += ", parsed = ";
    out += parsed;
    out += "]";
    return out;
}

std::string KxXMLRPCResponse::loggedDescription() const { return description(loggedReplyLength); }

} // namespace kx
