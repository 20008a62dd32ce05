#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Value.hpp"
#include "Tovo/Sources/Scans/NDEFFlag.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovo {

// One NDEF record: type-name field, type, optional ID and payload, with the
// header flags it was last serialised with. Equality and hashing ignore the
// flags.
class NDEFRecord {
public:
    enum class TypeNameField : uint8_t { empty, wellKnown, media, absoluteURI, external, unknown, unchanged };
    // None above 6.
    static std::optional<TypeNameField> typeNameField(uint8_t rawValue);
    static std::string_view name(TypeNameField tnf);

    enum class WellKnownType { unknown, text, uri, action, smartPoster, alternativeCarrier, handoverCarrier,
                               handoverRequest, handoverSelect };
    // None above 8.
    static std::optional<WellKnownType> wellKnownTypeFrom(int64_t rawValue);
    static std::string_view description(WellKnownType type);
    struct WellKnownTypeRow {
        WellKnownType type;
        std::string_view bytes;
    };
    // All nine rows; `unknown` maps to the empty type.
    static const std::array<WellKnownTypeRow, 9>& wellKnownTypeTable();

    enum class TextEncoding { utf8, utf16 };
    struct TextAndLanguage {
        std::string language;
        std::string text;
        TextEncoding encoding;
        friend bool operator==(const TextAndLanguage&, const TextAndLanguage&) = default;
    };

    // The header gives type and ID one length byte each.
    static constexpr size_t maxTypeLength = 255;
    static constexpr size_t maxIdLength = 255;

    // An empty-type-name record without ID and with every flag clear.
    NDEFRecord() = default;
    // MB and ME set, SR for payloads shorter than 255 bytes, IL when an ID is
    // present (an empty one too). An `unknown` record keeps no type. Throws
    // TovoError deviceInvalidParameter for a type or ID over 255 bytes.
    NDEFRecord(TypeNameField tnf, platform::Data type, std::optional<platform::Data> recId, platform::Data payload);

    // A well-known record of the table's type bytes, without ID.
    static NDEFRecord withWellKnown(WellKnownType type, platform::Data payload);
    // A Text record; none when the text is not valid UTF-8 or the language
    // code is longer than its six length bits can say. UTF-16 text is
    // written big-endian without a byte-order mark.
    static std::optional<NDEFRecord> text(const std::string& text, TextEncoding encoding, const std::string& language);
    // A URI record: the first identifier code whose prefix begins the URL.
    static NDEFRecord url(std::string_view url);
    // A URI record with the given code and rest.
    static NDEFRecord uri(uint8_t prefixCode, std::string_view rest);
    // An empty record with an empty (present) ID: serialises as D8 00 00 00.
    static NDEFRecord empty();

    // `unknown` unless a well-known record whose type is a table row.
    WellKnownType wellKnownType() const;
    std::optional<std::string> textFromPayload() const;
    std::optional<TextAndLanguage> textAndLangFromPayload() const;
    std::optional<std::string> languageFromPayload() const;
    std::optional<std::string> urlFromPayload() const;
    std::string description() const;
    size_t hash() const;

    // The record's bytes with SR and IL derived from the lengths and MB, ME
    // and CF as stored; the stored flags do not change.
    platform::Data serialized() const;

    const platform::Data& type() const { return type_; }
    // Both throw like the constructor for more than 255 bytes.
    void setType(platform::Data type);
    const std::optional<platform::Data>& recId() const { return recId_; }
    void setRecId(std::optional<platform::Data> recId);
    NDEFFlag flags() const { return flags_; }

    // Keyed form: "tnf", "type", "recId" (only when present), "payload".
    // Reading also takes the "typeNameFormat" and "identifier" keys of older
    // archives. None when "tnf", "type" or "payload" is missing or mistyped.
    platform::Value archived() const;
    static std::optional<NDEFRecord> unarchived(const platform::Value& value);
    nlohmann::json json() const;
    static std::optional<NDEFRecord> fromJson(const nlohmann::json& json);

    friend bool operator==(const NDEFRecord& lhs, const NDEFRecord& rhs) {
        return lhs.tnf == rhs.tnf && lhs.type_ == rhs.type_ && lhs.recId_ == rhs.recId_ && lhs.payload == rhs.payload;
    }

    TypeNameField tnf = TypeNameField::empty;
    platform::Data payload;

private:
    friend class NDEFMessage;
    static NDEFRecord decoded(uint64_t tnf, platform::Data type, std::optional<platform::Data> recId,
                              platform::Data payload);

    platform::Data type_;
    std::optional<platform::Data> recId_;
    NDEFFlag flags_;
};

}  // namespace tovo
