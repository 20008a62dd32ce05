/*
 * Interface for an encoder that is given a method name and parameters and returns the call's text.
 */
#pragma once

#include "Kx/Server/xmlrpc/KxXMLRPCValue.hpp"

#include <string>
#include <vector>

namespace kx {

// Writes the methodCall text of one call.
class KxXMLRPCEncoder {
public:
    // Lets an encoder be deleted through a pointer to this base.
    virtual ~KxXMLRPCEncoder() = default;
    virtual std::string encode() const = 0;
    virtual const std::string& method() const = 0;
    virtual void setMethod(std::string method) = 0;
    virtual const std::vector<KxXMLRPCValue>& partameters() const = 0;
    virtual void setPartameters(std::vector<KxXMLRPCValue> partameters) = 0;

protected:
    KxXMLRPCEncoder() = default;
};

} // namespace kx
