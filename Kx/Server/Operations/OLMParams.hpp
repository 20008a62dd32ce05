#pragma once

#include "Kx/Server/Operations/PersistDataPair.hpp"
#include "Kx/Server/xmlrpc/KxXMLRPCValue.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kx {

// The version text, then the login fields for the hide flag: the head of
// most parameter lists.
std::vector<KxXMLRPCValue> olmVersionAndLogin(std::string_view version, bool hidePasswordValue);
void appendOLMLogin(std::vector<KxXMLRPCValue>& params, bool hidePasswordValue);

// A record on the wire: one {"header", "value"} struct per pair, both base64.
KxXMLRPCValue persistDataArray(const PersistDataRecord& record);
// One-line text of a parameter list for log lines.
std::string olmParamsDescription(const std::vector<KxXMLRPCValue>& params);

// One-line text of a record for log lines.
std::string persistDataDescription(const PersistDataRecord& record);

} // namespace kx
