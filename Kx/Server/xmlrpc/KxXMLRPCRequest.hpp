#pragma once

#include "Kx/Server/xmlrpc/KxXMLRPCEncoder.hpp"
#include "Platform/Core/Data.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx {

// A URL request as this library builds it: fields keep their order and are
// looked up without regard to case.
struct KxURLRequest {
    std::optional<std::string> url;
    std::string httpMethod = "GET";
    std::vector<std::pair<std::string, std::string>> fields;
    platform::Data body;
    double timeoutInterval = 60;

    std::optional<std::string> value(std::string_view field) const;
    // Replaces a present field (an absent value removes it); adds a missing
    // one only when a value is given.
    void set(std::optional<std::string> value, std::string_view field);
};

// Builds a complete XML-RPC POST to any URL.
class KxXMLRPCRequest {
public:
    explicit KxXMLRPCRequest(std::string url);

    std::optional<std::string> url() const { return request_.url; }
    void setUrl(std::optional<std::string> url) { request_.url = std::move(url); }
    std::optional<std::string> userAgent() const { return request_.value("User-Agent"); }
    void setUserAgent(std::optional<std::string> agent) { request_.set(std::move(agent), "User-Agent"); }
    const std::string& method() const { return encoder_->method(); }
    void setMethod(std::string method) { encoder_->setMethod(std::move(method)); }
    const std::vector<KxXMLRPCValue>& parameters() const { return encoder_->partameters(); }
    void setParameters(std::vector<KxXMLRPCValue> parameters) { encoder_->setPartameters(std::move(parameters)); }
    std::string body() const { return encoder_->encode(); }
    void set(std::optional<std::string> value, std::string_view field) { request_.set(std::move(value), field); }

    // Completes the stored request and returns a copy of it.
    KxURLRequest request();

private:
    KxURLRequest request_;
    std::unique_ptr<KxXMLRPCEncoder> encoder_;
};

} // namespace kx
