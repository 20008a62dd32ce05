#pragma once

#include "Kx/Server/xmlrpc/KxXMLRPCValue.hpp"

#include <string>

namespace kx::testing {

// A methodResponse holding one value of any XML-RPC kind (a string, an
// integer, a boolean, an array, a struct).
std::string servicePeerValueReply(const KxXMLRPCValue& value);
// A methodResponse with no value at all.
std::string servicePeerEmptyParamsReply();

} // namespace kx::testing
