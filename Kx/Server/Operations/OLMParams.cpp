/*
 * Builds the shared pieces of a request's parameter list and renders lists and records as one line
 * of text for logs. The login fields come from the default server manager already encoded, so they
 * are appended as they are, while the pairs of a record are encoded here. Rendering walks a value
 * recursively, with one branch for each kind of content. It prints the texts it is given, so a
 * password must already be hidden when the list is built.
 */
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

namespace olm_params_detail {
namespace {

std::string describe(const KxXMLRPCValue& value) {
    return std::visit(
        [](const auto& held) -> std::string {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return "nil";
            } else if constexpr (std::is_same_v<T, KxXMLRPCValue::Array>) {
                std::string text = "[";
                // The text holds just the opening bracket before the first element, so its size
                // tells whether a comma is due: the integers 1 and 2 give [1, 2].
                for (const auto& element : held) text += (text.size() > 1 ? ", " : "") + describe(element);
                return text + "]";
            } else if constexpr (std::is_same_v<T, KxXMLRPCValue::Members>) {
                std::string text = "[";
                for (const auto& [name, member] : held) {
                    text += (text.size() > 1 ? ", \"" : "\"") + name + "\": " + describe(member);
                }
                // An empty struct prints as [:], which tells it apart from an empty array, printed
                // as [].
                return text + (held.empty() ? ":]" : "]");
            } else if constexpr (std::is_same_v<T, bool>) {
                return held ? "true" : "false";
            } else if constexpr (std::is_same_v<T, KxXMLRPCValue::Integer> ||
                                 std::is_same_v<T, KxXMLRPCValue::Described>) {
                return held.text;
            } else if constexpr (std::is_same_v<T, std::string>) {
                return "\"" + held + "\"";
            } else if constexpr (std::is_same_v<T, platform::Data>) {
                // Binary content shows only its size, so an upload does not flood the log.
                return std::to_string(held.size()) + " bytes";
            } else if constexpr (std::is_same_v<T, platform::Date>) {
                return "date";
            } else {
                return std::to_string(held);
            }
        },
        value.storage());
}

} // namespace
} // namespace olm_params_detail

std::string olmParamsDescription(const std::vector<KxXMLRPCValue>& params) {
    // Wrapping the list in one array value reuses the array branch; this copies the parameters.
    return olm_params_detail::describe(KxXMLRPCValue::Array(params));
}

// Keeps the texts plain, unlike persistDataArray: an empty record gives [], and one pair gives
// [(header: "a", value: "1")].
std::string persistDataDescription(const PersistDataRecord& record) {
    std::string text = "[";
    for (const auto& pair : record) {
        if (text.size() > 1) text += ", ";
        text += "(header: \"" + pair.header + "\", value: \"" + pair.value + "\")";
    }
    return text + "]";
}

} // namespace kx
