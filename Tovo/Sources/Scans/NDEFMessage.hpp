#pragma once

#include "Tovo/Sources/Scans/NDEFRecord.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tovo {

// An NDEF message: its records in order. Shared by reference; two messages
// are the same message only when they are the same object.
class NDEFMessage {
public:
    NDEFMessage() = default;
    explicit NDEFMessage(std::vector<NDEFRecord> records) : records(std::move(records)) {}

    static std::shared_ptr<NDEFMessage> create(std::vector<NDEFRecord> records = {}) {
        return std::make_shared<NDEFMessage>(std::move(records));
    }

    std::string description() const;
    // Structured form: {"records": [...]}.
    nlohmann::json json() const;
    static std::shared_ptr<NDEFMessage> fromJson(const nlohmann::json& json);

    std::vector<NDEFRecord> records;
};

}  // namespace tovo
