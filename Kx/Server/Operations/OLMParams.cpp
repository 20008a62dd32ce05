#include "Kx/Server/Operations/OLMParams.hpp"

#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/Server/OLMServerManager.hpp"

namespace kx {

std::vector<KxXMLRPCValue> olmVersionAndLogin(std::string_view version, bool hidePasswordValue) {
    std::vector<KxXMLRPCValue> params{version};
    appendOLMLogin(params, hidePasswordValue);
    return params;
}

void appendOLMLogin(std::vector<KxXMLRPCValue>& params, bool hidePasswordValue) {
    for (auto& field : OLMServerManager::defaultManager().getBase64LoginInfo(hidePasswordValue)) {
        params.emplace_back(std::move(field));
    }
}

KxXMLRPCValue persistDataArray(const PersistDataRecord& record) {
    KxXMLRPCValue::Array pairs;
    pairs.reserve(record.size());
    for (const auto& pair : record) {
        pairs.emplace_back(KxXMLRPCValue::Members{{"header", carrowin::base64(std::string_view(pair.header))},
                                                  {"value", carrowin::base64(std::string_view(pair.value))}});
    }
    return pairs;
}

std::string persistDataDescription(const PersistDataRecord& record) {
    std::string text = "[";
    for (const auto& pair : record) {
        if (text.size() > 1) text += ", ";
        text += "(header: \"" + pair.header + "\", value: \"" + pair.value + "\")";
    }
    return text + "]";
}

} // namespace kx
