#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Value.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tovo {

// One NDEF record: type name format, type, identifier and payload. Only what
// scans need today: Text and URI records.
class NDEFRecord {
public:
    static constexpr uint8_t wellKnown = 0x01;
    enum class TextEncoding { utf8, utf16 };

    NDEFRecord() = default;
    NDEFRecord(uint8_t typeNameFormat, platform::Data type, platform::Data identifier, platform::Data payload)
        : typeNameFormat(typeNameFormat), type(std::move(type)), identifier(std::move(identifier)),
          payload(std::move(payload)) {}

    // A well-known Text record; none when the language code does not fit.
    static std::optional<NDEFRecord> text(const std::string& text, TextEncoding encoding, const std::string& language);
    // A well-known URI record with the prefix code and the rest of the URI.
    static NDEFRecord uri(uint8_t prefixCode, const std::string& rest);

    // The text of a well-known Text record; none for every other record.
    std::optional<std::string> textFromPayload() const;
    // The language code of a well-known Text record.
    std::optional<std::string> languageFromPayload() const;
    // The URL of a well-known URI record with a known prefix code.
    std::optional<std::string> urlFromPayload() const;

    std::string description() const;

    // Keyed-archive form (property-list dictionary) and structured form.
    platform::Value archived() const;
    static std::optional<NDEFRecord> unarchived(const platform::Value& value);
    nlohmann::json json() const;
    static std::optional<NDEFRecord> fromJson(const nlohmann::json& json);

    friend bool operator==(const NDEFRecord&, const NDEFRecord&) = default;

    uint8_t typeNameFormat = 0;
    platform::Data type;
    platform::Data identifier;
    platform::Data payload;
};

}  // namespace tovo
