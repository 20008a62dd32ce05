/*
 * Keeps one stored request that setters change and request() completes, deriving body and headers
 * from the encoder's current state. Every call encodes again, so method or parameters set after
 * one call show up in the next.
 */
#include "Kx/Server/xmlrpc/KxXMLRPCRequest.hpp"

#include "Kx/Server/ServerText.hpp"
#include "Kx/Server/xmlrpc/KxXMLRPCDefaultEncoder.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <algorithm>

namespace kx {

std::optional<std::string> KxURLRequest::value(std::string_view field) const {
    for (const auto& [name, text] : fields) {
        if (sameFieldName(name, field)) return text;
    }
    return std::nullopt;
}

void KxURLRequest::set(std::optional<std::string> value, std::string_view field) {
    // Only the first field with a matching name is replaced or removed; a replaced one keeps its
    // position and the spelling it was added with.
    auto found = std::find_if(fields.begin(), fields.end(), [&](const auto& entry) { return sameFieldName(entry.first, field); });
    if (found != fields.end()) {
        if (value) {
            found->second = std::move(*value);
        } else {
            fields.erase(found);
        }
    } else if (value) {
        fields.emplace_back(std::string(field), std::move(*value));
    }
}

KxXMLRPCRequest::KxXMLRPCRequest(std::string url) : encoder_(std::make_unique<KxXMLRPCDefaultEncoder>()) {
    request_.url = std::move(url);
}

KxURLRequest KxXMLRPCRequest::request() {
    const auto bytes = platform::Data::fromString(encoder_->encode());
    request_.httpMethod = "POST";
    request_.set("text/xml", "Content-Type");
    // Counts the encoded bytes, so it must follow encode(); set() replaces the length left by an
    // earlier call.
    request_.set(std::to_string(bytes.size()), "Content-Length");
    request_.set("text/xml", "Accept");
    // An agent set by the caller wins over the default.
    if (!request_.value("User-Agent")) {
        if (auto agent = platform::UserDefaults::standard()->string("UserAgent")) request_.set(*agent, "User-Agent");
    }
    request_.body = bytes;
    return request_;
}

} // namespace kx
