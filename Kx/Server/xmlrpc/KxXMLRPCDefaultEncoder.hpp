/*
 * Holds a call's method name and parameters and declares the steps that write them as XML-RPC
 * text.
 */
#pragma once

#include "Kx/Server/xmlrpc/KxXMLRPCEncoder.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kx {

class KxXMLRPCDefaultEncoder : public KxXMLRPCEncoder {
public:
    KxXMLRPCDefaultEncoder() = default;
    KxXMLRPCDefaultEncoder(std::string method, std::vector<KxXMLRPCValue> partameters)
        : method_(std::move(method)), partameters_(std::move(partameters)) {}

    const std::string& method() const override { return method_; }
    void setMethod(std::string method) override { method_ = std::move(method); }
    // Refers to the held vector itself, so a later setPartameters changes what the caller sees.
    const std::vector<KxXMLRPCValue>& partameters() const override { return partameters_; }
    void setPartameters(std::vector<KxXMLRPCValue> partameters) override { partameters_ = std::move(partameters); }

    std::string encode() const override;
    // Virtual like encodeArray and encodeStruct, so a subclass can change how one kind is written
    // and nested values follow, since those two call back into it.
    virtual std::string encodeValue(const KxXMLRPCValue& value) const;

    static std::string escape(std::string_view text);
    static std::string valueElement(std::string_view type, std::string_view text);

protected:
    virtual std::string encodeArray(const KxXMLRPCValue::Array& elements) const;
    virtual std::string encodeStruct(const KxXMLRPCValue::Members& members) const;

private:
    std::string method_;
    std::vector<KxXMLRPCValue> partameters_;
};

} // namespace kx
