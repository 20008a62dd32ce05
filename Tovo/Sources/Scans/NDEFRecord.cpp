#include "Tovo/Sources/Scans/NDEFRecord.hpp"

#include "Kx/CarrowinFoundation/UriPrefix.hpp"
#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Tovo/Sources/Util/TextEncoding.hpp"

#include <nlohmann/json.hpp>

namespace tovo {

using platform::Data;
using platform::Value;

namespace {

bool isWellKnown(const NDEFRecord& record, char type) {
    return record.typeNameFormat == NDEFRecord::wellKnown && record.type == Data{static_cast<uint8_t>(type)};
}

std::optional<Data> dataFrom(const Value* value) {
    return value ? value->asData() : std::nullopt;
}

std::optional<Data> dataFromJson(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) {
        return std::nullopt;
    }
    return carrowin::base64Decoded(it->get<std::string>());
}

}  // namespace

std::optional<NDEFRecord> NDEFRecord::text(const std::string& text, TextEncoding encoding, const std::string& language) {
    if (language.size() > 0x3F) {
        return std::nullopt;
    }
    Data payload;
    payload.append(static_cast<uint8_t>((encoding == TextEncoding::utf16 ? 0x80 : 0x00) | language.size()));
    payload.append(language);
    if (encoding == TextEncoding::utf8) {
        payload.append(text);
    } else {
        // Big-endian UTF-16 without a byte-order mark, the NFC Forum default.
        size_t i = 0;
        while (i < text.size()) {
            const auto lead = static_cast<unsigned char>(text[i]);
            size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
            char32_t scalar = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
            for (size_t k = 1; k < length && i + k < text.size(); ++k) {
                scalar = scalar << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            }
            i += length;
            auto unit = [&](uint16_t u) {
                payload.append(static_cast<uint8_t>(u >> 8));
                payload.append(static_cast<uint8_t>(u & 0xFF));
            };
            if (scalar >= 0x10000) {
                scalar -= 0x10000;
                unit(static_cast<uint16_t>(0xD800 + (scalar >> 10)));
                unit(static_cast<uint16_t>(0xDC00 + (scalar & 0x3FF)));
            } else {
                unit(static_cast<uint16_t>(scalar));
            }
        }
    }
    return NDEFRecord(wellKnown, Data{'T'}, {}, std::move(payload));
}

NDEFRecord NDEFRecord::uri(uint8_t prefixCode, const std::string& rest) {
    Data payload{prefixCode};
    payload.append(rest);
    return NDEFRecord(wellKnown, Data{'U'}, {}, std::move(payload));
}

std::optional<std::string> NDEFRecord::textFromPayload() const {
    if (!isWellKnown(*this, 'T') || payload.empty()) {
        return std::nullopt;
    }
    const uint8_t status = payload[0];
    const size_t languageLength = status & 0x3F;
    if (1 + languageLength > payload.size()) {
        return std::nullopt;
    }
    const Data text = payload.subdata(static_cast<int64_t>(1 + languageLength),
                                      static_cast<int64_t>(payload.size() - 1 - languageLength));
    if (status & 0x80) {
        const bool littleEndianMark = text.size() >= 2 && text[0] == 0xFF && text[1] == 0xFE;
        const bool bigEndianMark = text.size() >= 2 && text[0] == 0xFE && text[1] == 0xFF;
        const Data body = littleEndianMark || bigEndianMark ? text.subdata(2, static_cast<int64_t>(text.size()) - 2) : text;
        return tovo::TextEncoding(littleEndianMark ? tovo::TextEncoding::utf16LittleEndian
                                                   : tovo::TextEncoding::utf16BigEndian)
            .decode(body);
    }
    return text.utf8String();
}

std::optional<std::string> NDEFRecord::languageFromPayload() const {
    if (!isWellKnown(*this, 'T') || payload.empty()) {
        return std::nullopt;
    }
    const size_t languageLength = payload[0] & 0x3F;
    if (1 + languageLength > payload.size()) {
        return std::nullopt;
    }
    return payload.subdata(1, static_cast<int64_t>(languageLength)).utf8String();
}

std::optional<std::string> NDEFRecord::urlFromPayload() const {
    if (!isWellKnown(*this, 'U') || payload.size() < 2) {
        return std::nullopt;
    }
    const auto prefix = carrowin::uriPrefix(payload[0]);
    if (!prefix) {
        return std::nullopt;
    }
    const auto rest = tovo::TextEncoding(tovo::TextEncoding::utf8).decode(payload.subdata(1, static_cast<int64_t>(payload.size()) - 1));
    if (!rest) {
        return std::nullopt;
    }
    std::string url = std::string(carrowin::description(*prefix)) + *rest;
    // A URL holds no white space or control characters.
    for (const char c : url) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
            return std::nullopt;
        }
    }
    return url;
}

std::string NDEFRecord::description() const {
    return "NDEFRecord(tnf: " + std::to_string(typeNameFormat) + ", type: " + type.readableString() +
           ", id: " + identifier.hexString() + ", payload: " + payload.hexString() + ")";
}

Value NDEFRecord::archived() const {
    return Value(Value::Dictionary{{"typeNameFormat", Value(typeNameFormat)},
                                   {"type", Value(type)},
                                   {"identifier", Value(identifier)},
                                   {"payload", Value(payload)}});
}

std::optional<NDEFRecord> NDEFRecord::unarchived(const Value& value) {
    const Value* tnf = value.find("typeNameFormat");
    const auto tnfValue = tnf && tnf->type() == Value::Type::integer ? tnf->asInt() : std::nullopt;
    const auto recordType = dataFrom(value.find("type"));
    const auto identifier = dataFrom(value.find("identifier"));
    const auto payload = dataFrom(value.find("payload"));
    if (!tnfValue || *tnfValue < 0 || *tnfValue > 7 || !recordType || !identifier || !payload) {
        return std::nullopt;
    }
    return NDEFRecord(static_cast<uint8_t>(*tnfValue), *recordType, *identifier, *payload);
}

nlohmann::json NDEFRecord::json() const {
    return archived().toJson();
}

std::optional<NDEFRecord> NDEFRecord::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto tnf = json.find("typeNameFormat");
    if (tnf == json.end() || !tnf->is_number_integer()) {
        return std::nullopt;
    }
    const auto tnfValue = tnf->get<int64_t>();
    const auto recordType = dataFromJson(json, "type");
    const auto identifier = dataFromJson(json, "identifier");
    const auto payload = dataFromJson(json, "payload");
    if (tnfValue < 0 || tnfValue > 7 || !recordType || !identifier || !payload) {
        return std::nullopt;
    }
    return NDEFRecord(static_cast<uint8_t>(tnfValue), *recordType, *identifier, *payload);
}

}  // namespace tovo
