#include "Kx/Server/Operations/OLMPictureInfo.hpp"

#include "Kx/Server/Operations/JsonReaderError.hpp"
#include "Platform/Core/Json.hpp"

#include <nlohmann/json.hpp>

namespace kx {

OLMPictureInfo OLMPictureInfo::decode(std::string_view json) {
    try {
        const auto object = platform::parseJson(json);
        return OLMPictureInfo{object.at("size").get<std::string>(), object.at("date").get<std::string>(),
                              object.at("md5").get<std::string>()};
    } catch (const nlohmann::json::exception& error) {
        throw jsonReaderError(error);
    }
}

std::string OLMPictureInfo::encode() const {
    nlohmann::ordered_json object;
    object["size"] = size;
    object["date"] = date;
    object["md5"] = md5;
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace kx
