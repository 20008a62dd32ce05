/*
 * Builds NDEF records, writes them out as bytes, and reads text, language and URL back out of
 * their payloads. The Text and URI factories go through withWellKnown to the public constructor,
 * which sets the header flags. The two archive readers go through decoded instead, which starts
 * from a default record and leaves the flags clear. On both paths type and ID pass through setters
 * that refuse more than 255 bytes, because serialized() writes each length as one byte. The
 * payload is a public field, so serialized() derives the length-dependent flags afresh rather than
 * relying on the stored ones.
 */
#include "Tovo/Sources/Scans/NDEFRecord.hpp"

#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/CarrowinFoundation/UriPrefix.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TextEncoding.hpp"
#include "Tovo/Sources/Util/Utf8.hpp"

#include <nlohmann/json.hpp>

namespace tovo {

using platform::Data;
using platform::Value;

namespace ndef_record_detail {
namespace {

// A size equal to the limit passes. Throwing here keeps a longer type or ID from being cut down by
// the one-byte casts in serialized().
void checkLength(const Data& bytes, size_t limit) {
    if (bytes.size() > limit) {
        throw TovoError::deviceInvalidParameter().error();
    }
}

// Copies the characters one for one without checking that they are ASCII; the callers here pass
// type names from the well-known table.
Data asciiBytes(std::string_view text) {
    return Data(text.begin(), text.end());
}

std::optional<Data> dataFrom(const Value* value) {
    return value ? value->asData() : std::nullopt;
}

// A missing key and a value that is not a string both give none, so the caller cannot tell them
// apart. Binary fields are expected as base64 strings.
std::optional<Data> dataFromJson(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) {
        return std::nullopt;
    }
    return carrowin::base64Decoded(it->get<std::string>());
}

// The UTF-16 text of a Text record. A byte-order mark, when another writer
// put one, decides the byte order; without one the NFC Forum's big-endian
// default holds.
std::optional<std::string> decodeUtf16(const Data& bytes) {
    const bool littleEndianMark = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
    const bool bigEndianMark = bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF;
    // The mark is cut off so that it does not reach the decoder as a character of the text.
    const Data body = littleEndianMark || bigEndianMark ? bytes.subdata(2, static_cast<int64_t>(bytes.size()) - 2)
                                                        : bytes;
    return TextEncoding(littleEndianMark ? TextEncoding::utf16LittleEndian : TextEncoding::utf16BigEndian).decode(body);
}

Data encodeUtf16BigEndian(const std::string& text) {
    Data bytes;
    auto unit = [&bytes](uint32_t value) {
        bytes.append(static_cast<uint8_t>(value >> 8));
        bytes.append(static_cast<uint8_t>(value & 0xFF));
    };
    for (char32_t scalar : utf8::scalars(text)) {
        // UTF-16 holds scalars from 0x10000 up as a surrogate pair: the upper ten bits of the
        // remainder go on 0xD800, the lower ten on 0xDC00. U+1F600 leaves 0xF600, which splits
        // into 0x3D and 0x200 and is written as D8 3D DE 00.
        if (scalar >= 0x10000) {
            scalar -= 0x10000;
            unit(0xD800 + (scalar >> 10));
            unit(0xDC00 + (scalar & 0x3FF));
        } else {
            unit(scalar);
        }
    }
    return bytes;
}

// Both the type-name field and the single type byte must match; a media record whose type happens
// to be "T" is not a Text record.
bool hasType(const NDEFRecord& record, char type) {
    return record.tnf == NDEFRecord::TypeNameField::wellKnown && record.type() == Data{static_cast<uint8_t>(type)};
}

}  // namespace
}  // namespace ndef_record_detail


std::optional<NDEFRecord::TypeNameField> NDEFRecord::typeNameField(uint8_t rawValue) {
    // The enum runs without gaps from 0 to `unchanged`, so this one comparison covers every value
    // that has no enumerator.
    if (rawValue > static_cast<uint8_t>(TypeNameField::unchanged)) {
        return std::nullopt;
    }
    return static_cast<TypeNameField>(rawValue);
}

std::string_view NDEFRecord::name(TypeNameField tnf) {
    static constexpr std::array<std::string_view, 7> names{"empty",   "wellKnown", "media",    "absoluteURI",
                                                           "external", "unknown",  "unchanged"};
    // Indexed by the enum's value, so the names must stay in the order of the enumerators.
    return names[static_cast<size_t>(tnf)];
}

std::optional<NDEFRecord::WellKnownType> NDEFRecord::wellKnownTypeFrom(int64_t rawValue) {
    if (rawValue < 0 || rawValue > static_cast<int64_t>(WellKnownType::handoverSelect)) {
        return std::nullopt;
    }
    return static_cast<WellKnownType>(rawValue);
}

std::string_view NDEFRecord::description(WellKnownType type) {
    static constexpr std::array<std::string_view, 9> names{
        "Unknown",         "Text",           "URL",           "Action",        "SmartPoster",
        "AlternativeCarrier", "HandoverCarrier", "HandoverRequest", "HandoverSelect"};
    return names[static_cast<size_t>(type)];
}

// Row order matters: withWellKnown picks a row by the enum's value, while wellKnownType() and
// description() search by the bytes. A new type must take the same position in the enum and here.
const std::array<NDEFRecord::WellKnownTypeRow, 9>& NDEFRecord::wellKnownTypeTable() {
    static constexpr std::array<WellKnownTypeRow, 9> table{{{WellKnownType::unknown, ""},
                                                            {WellKnownType::text, "T"},
                                                            {WellKnownType::uri, "U"},
                                                            {WellKnownType::action, "act"},
                                                            {WellKnownType::smartPoster, "Sp"},
                                                            {WellKnownType::alternativeCarrier, "ac"},
                                                            {WellKnownType::handoverCarrier, "Hc"},
                                                            {WellKnownType::handoverRequest, "Hr"},
                                                            {WellKnownType::handoverSelect, "Hs"}}};
    return table;
}

NDEFRecord::NDEFRecord(TypeNameField tnf, Data type, std::optional<Data> recId, Data payload)
    : tnf(tnf), payload(std::move(payload)) {
    // The setters run in the constructor body so that their length checks apply here too. An
    // exception from either one means that no record is created.
    setType(tnf == TypeNameField::unknown ? Data() : std::move(type));
    setRecId(std::move(recId));
    flags_.insert(NDEFFlag::MB | NDEFFlag::ME);
    // Reads the member through `this` because the parameter of the same name has already been
    // moved from and no longer tells the length.
    flags_.set(NDEFFlag::SR, this->payload.size() < 255);
    flags_.set(NDEFFlag::IL, recId_.has_value());
}

// The check comes before the assignment, so a refused type leaves the old one in place.
void NDEFRecord::setType(Data type) {
    ndef_record_detail::checkLength(type, maxTypeLength);
    type_ = std::move(type);
}

// An absent ID and an empty one are different states: only the present one gets a length byte in
// serialized(). The stored IL flag is not changed here, since serialized() works it out from the
// ID itself.
void NDEFRecord::setRecId(std::optional<Data> recId) {
    if (recId) {
        ndef_record_detail::checkLength(*recId, maxIdLength);
    }
    recId_ = std::move(recId);
}

NDEFRecord NDEFRecord::withWellKnown(WellKnownType type, Data payload) {
    return NDEFRecord(TypeNameField::wellKnown, ndef_record_detail::asciiBytes(wellKnownTypeTable()[static_cast<size_t>(type)].bytes),
                      std::nullopt, std::move(payload));
}

std::optional<NDEFRecord> NDEFRecord::text(const std::string& text, TextEncoding encoding, const std::string& language) {
    // The decoding only tests that the text is valid UTF-8; its result is dropped. The `tovo::`
    // qualifier is needed because the nested enum TextEncoding hides the class of that name inside
    // NDEFRecord.
    if (language.size() > 0x3F || !tovo::TextEncoding(tovo::TextEncoding::utf8).decode(Data::fromString(text))) {
        return std::nullopt;
    }
    Data payload;
    // The status byte holds the language length in its low six bits and the encoding in its top
    // bit. "en" gives 02 with UTF-8 and 82 with UTF-16.
    payload.append(static_cast<uint8_t>((language.size() & 0x3F) | (encoding == TextEncoding::utf16 ? 0x80 : 0x00)));
    payload.append(language);
    payload.append(encoding == TextEncoding::utf16 ? ndef_record_detail::encodeUtf16BigEndian(text) : Data::fromString(text));
    return withWellKnown(WellKnownType::text, std::move(payload));
}

// Splits off a known prefix so that one code byte can stand for it; urlFromPayload() joins the two
// again.
NDEFRecord NDEFRecord::url(std::string_view url) {
    const auto split = carrowin::removePrefix(url);
    return uri(carrowin::rawValue(split.scheme), split.str);
}

NDEFRecord NDEFRecord::uri(uint8_t prefixCode, std::string_view rest) {
    Data payload{prefixCode};
    payload.append(rest);
    return withWellKnown(WellKnownType::uri, std::move(payload));
}

NDEFRecord NDEFRecord::empty() {
    NDEFRecord record(TypeNameField::empty, Data(), Data(), Data());
    // The constructor set IL because the empty ID is present; this leaves it out of the stored
    // flags. serialized() sets it again and writes the ID length byte. Because the ID is present,
    // this record does not equal a default-constructed one.
    record.flags_ = NDEFFlag{NDEFFlag::MB | NDEFFlag::ME | NDEFFlag::SR};
    return record;
}

NDEFRecord::WellKnownType NDEFRecord::wellKnownType() const {
    if (tnf != TypeNameField::wellKnown) {
        return WellKnownType::unknown;
    }
    // A well-known record with an empty type matches the table's first row, which also yields
    // `unknown`.
    for (const auto& row : wellKnownTypeTable()) {
        if (type_ == ndef_record_detail::asciiBytes(row.bytes)) {
            return row.type;
        }
    }
    return WellKnownType::unknown;
}

std::optional<std::string> NDEFRecord::textFromPayload() const {
    if (!ndef_record_detail::hasType(*this, 'T') || payload.size() < 2) {
        return std::nullopt;
    }
    const uint8_t status = payload[0];
    // Skips the status byte and the language code. For the payload 02 65 6E 48 69 the offset is 3,
    // and the two bytes left read "Hi". The mask keeps the encoding bit out of the length.
    const int64_t offset = (status & 0x3F) + 1;
    const Data text = payload.subdata(offset, static_cast<int64_t>(payload.size()) - offset);
    return status & 0x80 ? ndef_record_detail::decodeUtf16(text) : tovo::TextEncoding(tovo::TextEncoding::utf8).decode(text);
}

std::optional<NDEFRecord::TextAndLanguage> NDEFRecord::textAndLangFromPayload() const {
    auto text = textFromPayload();
    if (!text) {
        return std::nullopt;
    }
    // The text was read successfully, so the payload has at least two bytes and the status byte
    // can be read again.
    const uint8_t status = payload[0];
    auto language = tovo::TextEncoding(tovo::TextEncoding::ascii).decode(payload.subdata(1, status & 0x3F));
    if (!language) {
        return std::nullopt;
    }
    return TextAndLanguage{std::move(*language), std::move(*text),
                           status & 0x80 ? TextEncoding::utf16 : TextEncoding::utf8};
}

// Depends on the whole payload being readable: a text that cannot be decoded gives no language
// either.
std::optional<std::string> NDEFRecord::languageFromPayload() const {
    auto textAndLanguage = textAndLangFromPayload();
    return textAndLanguage ? std::optional<std::string>(std::move(textAndLanguage->language)) : std::nullopt;
}

std::optional<std::string> NDEFRecord::urlFromPayload() const {
    if (!ndef_record_detail::hasType(*this, 'U') || payload.size() < 2) {
        return std::nullopt;
    }
    // A code byte without a known prefix makes the whole URL none, rather than returning the rest
    // without its beginning.
    const auto prefix = carrowin::uriPrefix(payload[0]);
    if (!prefix) {
        return std::nullopt;
    }
    std::string url = std::string(carrowin::description(*prefix)) +
                      payload.subdata(1, static_cast<int64_t>(payload.size()) - 1).utf8String();
    // A URL holds no white space or control characters.
    for (const char c : url) {
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there
        // and count as control characters.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
            return std::nullopt;
        }
    }
    return url;
}

std::string NDEFRecord::description() const {
    std::string text = "NDEFRecord tnf:" + std::string(name(tnf)) + ", type: ";
    bool named = false;
    // Looks at the type bytes alone, not at the type-name field as wellKnownType() does, so a
    // record with an empty type is shown as "Unknown" whatever its field says.
    for (const auto& row : wellKnownTypeTable()) {
        if (type_ == ndef_record_detail::asciiBytes(row.bytes)) {
            text += description(row.type);
            named = true;
            break;
        }
    }
    if (!named) {
        text += type_.readableString();
    }
    text += ", id: " + (recId_ ? recId_->readableString() : std::string("nil"));
    text += ", payload: " + payload.readableString();
    if (const auto link = urlFromPayload()) {
        text += ", url: " + *link;
    }
    if (const auto words = textFromPayload()) {
        text += ", text: " + *words;
    }
    return text;
}

// Mixes the same fields that operator== compares, so equal records hash alike. A field added to
// one must be added to the other.
size_t NDEFRecord::hash() const {
    const std::hash<std::string_view> hasher;
    auto bytesHash = [&hasher](const Data& bytes) {
        return hasher(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    };
    size_t value = static_cast<size_t>(tnf);
    value = value * 31 + bytesHash(type_);
    if (recId_) {
        value = value * 31 + bytesHash(*recId_);
    }
    return value * 31 + bytesHash(payload);
}

Data NDEFRecord::serialized() const {
    NDEFFlag header = flags_;
    // 254 bytes is the last payload the short form takes.
    header.set(NDEFFlag::SR, payload.size() <= 254);
    header.set(NDEFFlag::IL, recId_.has_value());
    Data bytes;
    // The 7 covers the largest header: one flag byte, the type length, four bytes of payload
    // length and the ID length.
    bytes.reserve(payload.size() + type_.size() + (recId_ ? recId_->size() : 0) + 7);
    bytes.append(static_cast<uint8_t>(header.rawValue | static_cast<uint8_t>(tnf)));
    bytes.append(static_cast<uint8_t>(type_.size()));
    if (header.contains(NDEFFlag::SR)) {
        bytes.append(static_cast<uint8_t>(payload.size()));
    } else {
        // The long form stores the length in four bytes, highest first: 300 bytes become 00 00 01
        // 2C. `shift` must stay signed, or the loop would not end.
        const auto length = static_cast<uint32_t>(payload.size());
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.append(static_cast<uint8_t>(length >> shift));
        }
    }
    // The ID length belongs with the other lengths, ahead of the type, while the ID itself follows
    // the type. Readers rely on this order to find each part.
    if (recId_) {
        bytes.append(static_cast<uint8_t>(recId_->size()));
    }
    bytes.append(type_);
    if (recId_) {
        bytes.append(*recId_);
    }
    bytes.append(payload);
    return bytes;
}

// The header flags are not archived, so a record that is read back starts with them clear. Leaving
// out "recId" keeps an absent ID distinct from an empty one.
Value NDEFRecord::archived() const {
    Value::Dictionary archive{{"tnf", Value(static_cast<uint8_t>(tnf))}, {"type", Value(type_)}, {"payload", Value(payload)}};
    if (recId_) {
        archive.emplace("recId", Value(*recId_));
    }
    return Value(std::move(archive));
}

NDEFRecord NDEFRecord::decoded(uint64_t tnf, Data type, std::optional<Data> recId, Data payload) {
    NDEFRecord record;
    // A field value above 6 becomes `unknown` instead of failing. Both archive readers limit the
    // number to 0 to 255 first; otherwise the cast would turn 256 into 0, which means `empty`.
    // Unlike the constructor, this keeps the type of an `unknown` record.
    record.tnf = typeNameField(static_cast<uint8_t>(tnf)).value_or(TypeNameField::unknown);
    record.setType(std::move(type));
    record.setRecId(std::move(recId));
    record.payload = std::move(payload);
    return record;
}

std::optional<NDEFRecord> NDEFRecord::unarchived(const Value& value) {
    const Value* tnf = value.find("tnf");
    if (!tnf) {
        tnf = value.find("typeNameFormat");
    }
    const auto tnfValue = tnf && tnf->type() == Value::Type::integer ? tnf->asInt() : std::nullopt;
    const auto recordType = ndef_record_detail::dataFrom(value.find("type"));
    const Value* id = value.find("recId");
    const bool olderArchive = !id;
    if (olderArchive) {
        id = value.find("identifier");
    }
    const auto payload = ndef_record_detail::dataFrom(value.find("payload"));
    // The type length is tested here so that bad input returns none; the setter inside decoded
    // would throw.
    if (!tnfValue || *tnfValue < 0 || *tnfValue > 0xFF || !recordType || !payload ||
        recordType->size() > maxTypeLength) {
        return std::nullopt;
    }
    auto recId = ndef_record_detail::dataFrom(id);
    // Older archives wrote an empty identifier for a record without ID.
    if (recId && (recId->size() > maxIdLength || (olderArchive && recId->empty()))) {
        recId.reset();
    }
    return decoded(static_cast<uint64_t>(*tnfValue), *recordType, std::move(recId), *payload);
}

nlohmann::json NDEFRecord::json() const {
    return archived().toJson();
}

std::optional<NDEFRecord> NDEFRecord::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    auto tnf = json.find("tnf");
    if (tnf == json.end()) {
        tnf = json.find("typeNameFormat");
    }
    // Only integers count: a number written as 1.0 is refused.
    if (tnf == json.end() || !tnf->is_number_integer()) {
        return std::nullopt;
    }
    const auto tnfValue = tnf->get<int64_t>();
    const auto recordType = ndef_record_detail::dataFromJson(json, "type");
    // The presence of "recId" alone picks the key. If it is there but is not a string, the record
    // has no ID and "identifier" is not tried.
    const bool olderArchive = !json.contains("recId");
    auto recId = ndef_record_detail::dataFromJson(json, olderArchive ? "identifier" : "recId");
    const auto payload = ndef_record_detail::dataFromJson(json, "payload");
    if (tnfValue < 0 || tnfValue > 0xFF || !recordType || !payload || recordType->size() > maxTypeLength) {
        return std::nullopt;
    }
    // Same ID rules as in unarchived(); the two readers must change together.
    if (recId && (recId->size() > maxIdLength || (olderArchive && recId->empty()))) {
        recId.reset();
    }
    return decoded(static_cast<uint64_t>(tnfValue), *recordType, std::move(recId), *payload);
}

}  // namespace tovo
