/*
 * Converts a picture's three texts between JSON and the struct, reporting any JSON failure as the
 * reader's error.
 */
#include "Kx/Server/Operations/OLMPictureInfo.hpp"

#include "Kx/Server/Operations/JsonReaderError.hpp"
#include "Platform/Core/Json.hpp"

#include <nlohmann/json.hpp>

namespace kx {

OLMPictureInfo OLMPictureInfo::decode(const ServerText& json) {
    // Bad syntax, a missing key and a value that is not a string all throw here, so one handler
    // covers them.
    try {
        const auto object = platform::parseJson(json.wholeUnmasked());
        return OLMPictureInfo{ServerText(object.at("size").get<std::string>()),
                              ServerText(object.at("date").get<std::string>()),
                              ServerText(object.at("md5").get<std::string>())};
    } catch (const nlohmann::json::exception& error) {
        throw jsonReaderError(error);
    }
}

std::string OLMPictureInfo::encode() const {
    nlohmann::ordered_json object;
    object["size"] = size.wholeUnmasked();
    object["date"] = date.wholeUnmasked();
    object["md5"] = md5.wholeUnmasked();
    // The replace handler substitutes invalid UTF-8; the default one would throw.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace kx
