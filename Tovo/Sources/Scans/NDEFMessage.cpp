#include "Tovo/Sources/Scans/NDEFMessage.hpp"

#include <nlohmann/json.hpp>

namespace tovo {

std::string NDEFMessage::description() const {
    std::string text = "NDEFMessage(records: [";
    for (size_t i = 0; i < records.size(); ++i) {
        text += (i ? ", " : "") + records[i].description();
    }
    return text + "])";
}

nlohmann::json NDEFMessage::json() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& record : records) {
        list.push_back(record.json());
    }
    return nlohmann::json{{"records", std::move(list)}};
}

std::shared_ptr<NDEFMessage> NDEFMessage::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        return nullptr;
    }
    const auto list = json.find("records");
    if (list == json.end() || !list->is_array()) {
        return nullptr;
    }
    auto message = create();
    for (const auto& item : *list) {
        auto record = NDEFRecord::fromJson(item);
        if (!record) {
            return nullptr;
        }
        message->records.push_back(std::move(*record));
    }
    return message;
}

}  // namespace tovo
