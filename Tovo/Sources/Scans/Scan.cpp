/*
 * Builds scans from the different kinds of reading and turns them into text, into a property-list
 * archive and JSON, and back from those two. The factories start from the default scan and
 * overwrite payload, label and type as needed. Instance methods read through the virtual
 * accessors, while the factories and the two readers fill the private fields directly, so an
 * override changes what is written but not how a scan is restored. Extra values that are not
 * strings stay in memory only, since neither written form carries them.
 */
#include "Tovo/Sources/Scans/Scan.hpp"

#include "Platform/Dispatch/Clock.hpp"
#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Tovo/Sources/Util/DecodingError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Sources/Util/TypeName.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>

namespace tovo {

using platform::Data;
using platform::Value;

namespace {

Value optionalValue(const std::optional<std::string>& text) {
    return text ? Value(*text) : Value();
}

// Both readers drop the whole info dictionary when one value is not a string, so the writers
// filter first: {"a": "x", "b": 2} is written as {"a": "x"} and "a" survives the round trip.
Value::Dictionary stringEntries(const Value::Dictionary& info) {
    Value::Dictionary strings;
    for (const auto& [key, value] : info) {
        if (value.type() == Value::Type::string) {
            strings.emplace(key, value);
        }
    }
    return strings;
}

std::optional<std::string> stringAt(const Value& archive, std::string_view key) {
    const Value* value = archive.find(key);
    return value && value->type() == Value::Type::string ? value->asString() : std::nullopt;
}

// A missing entry and one of another type, such as the text "3", both read as 0. Callers cannot
// tell that from a stored 0, so 0 goes through their raw value lookup like any other number.
int64_t integerAt(const Value& archive, std::string_view key) {
    const Value* value = archive.find(key);
    if (!value || (value->type() != Value::Type::integer && value->type() != Value::Type::real &&
                   value->type() != Value::Type::boolean)) {
        return 0;
    }
    return value->asInt().value_or(0);
}

std::optional<std::string> jsonString(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
}

// A missing key and an explicit null give the same keyNotFound error; a value of the wrong kind
// gives typeMismatch.
platform::Result<int64_t> requiredInteger(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        return std::unexpected(DecodingError::keyNotFound(key));
    }
    if (it->is_number_integer()) {
        return it->get<int64_t>();
    }
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // Whole floating-point numbers count as integers, so 3.0 gives 3 while 3.5 is a type
        // mismatch. The bound stays below 2^63 (about 9.22e18), because casting a larger double to
        // int64_t is undefined.
        if (std::trunc(value) == value && std::abs(value) < 9.0e18) {
            return static_cast<int64_t>(value);
        }
    }
    return std::unexpected(DecodingError::typeMismatch(std::string("Expected to decode Int for key \"") + key + "\"."));
}

// Gives the time of day in the process's time zone and locale. Adding the offset moves the
// timestamp to the 1970 epoch that localtime_r expects, so timestamp 0 is passed on as 978307200.
std::string timeText(double timestamp) {
    const auto seconds = static_cast<std::time_t>(std::floor(timestamp + Scan::referenceDateOffset));
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[64];
    const size_t length = std::strftime(buffer, sizeof buffer, "%X", &local);
    return std::string(buffer, length);
}

// The old seed takes part in each step, so the same values combined in another order generally
// give another hash.
void combine(size_t& seed, size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

// The data starts as an empty text and not as no value. isEqual tells the two apart, so code that
// means "no data" has to reset the field, as withRecords does.
Scan::Scan() : timestamp_(now()), data_(std::string()) {}

double Scan::now() {
    return platform::Clock::current()->wallNow() - referenceDateOffset;
}

std::shared_ptr<Scan> Scan::withBarcode(std::string barcode) {
    auto scan = std::make_shared<Scan>();
    scan->data_ = std::move(barcode);
    return scan;
}

std::shared_ptr<Scan> Scan::withMeasure(std::string text) {
    auto scan = withBarcode(std::move(text));
    scan->dataLabel_ = ScanDataType::measure;
    scan->tagType_ = TagType::measure;
    return scan;
}

// Sets both label and type, because withBarcode leaves them at barcode. The label says what the
// text is, the type which technology it came from.
std::shared_ptr<Scan> Scan::withCsn(std::string csn, TagType tagType) {
    auto scan = withBarcode(std::move(csn));
    scan->dataLabel_ = ScanDataType::csn;
    scan->tagType_ = tagType;
    return scan;
}

std::shared_ptr<Scan> Scan::withPac(std::string pac, TagType tagType) {
    auto scan = withBarcode(std::move(pac));
    scan->dataLabel_ = ScanDataType::pac;
    scan->tagType_ = tagType;
    return scan;
}

std::shared_ptr<Scan> Scan::withEpc(std::string epc) {
    auto scan = withBarcode(std::move(epc));
    scan->dataLabel_ = ScanDataType::epc;
    scan->tagType_ = TagType::epcGen2;
    return scan;
}

// Only the type changes here; the label stays barcode, so description() prints the text under the
// barcode label.
std::shared_ptr<Scan> Scan::withMagStripe(std::string text) {
    auto scan = withBarcode(std::move(text));
    scan->tagType_ = TagType::magStripe;
    return scan;
}

std::shared_ptr<Scan> Scan::withRecords(std::vector<NDEFRecord> records) {
    auto scan = std::make_shared<Scan>();
    // Clears the empty text the constructor stored, so the scan has no data at all and its content
    // is in the message alone.
    scan->data_.reset();
    scan->ndef_ = NDEFMessage::create(std::move(records));
    scan->tagType_ = TagType::unknown;
    return scan;
}

std::shared_ptr<Scan> Scan::withCsn(std::string csn, std::shared_ptr<NDEFMessage> ndef,
                                    std::optional<std::string> userdata) {
    auto scan = withCsn(std::move(csn), TagType::unknown);
    scan->ndef_ = std::move(ndef);
    scan->userdata_ = std::move(userdata);
    return scan;
}

std::optional<Value> Scan::operator[](std::string_view key) const {
    const auto& entries = info();
    const auto it = entries.find(key);
    return it == entries.end() ? std::nullopt : std::optional(it->second);
}

// Works on a copy and hands it back through setInfo, so an override of the setter sees each
// change. Removing a key that is not there still calls setInfo, with unchanged entries.
void Scan::set(std::string_view key, std::optional<Value> value) {
    auto entries = info();
    if (value) {
        entries.insert_or_assign(std::string(key), std::move(*value));
    } else if (const auto it = entries.find(key); it != entries.end()) {
        entries.erase(it);
    }
    setInfo(std::move(entries));
}

// An empty text counts as missing for the first three sources: data "" with tid "E200" gives
// "E200". Within a record the URL is tried before the text, and with nothing found the result is
// empty.
std::string Scan::getText() const {
    if (data() && !data()->empty()) {
        return *data();
    }
    if (tid() && !tid()->empty()) {
        return *tid();
    }
    if (userdata() && !userdata()->empty()) {
        return *userdata();
    }
    if (const auto& message = ndef()) {
        // Only the first text any record gives counts, even when it is empty.
        for (const auto& record : message->records) {
            if (auto url = record.urlFromPayload()) {
                return *url;
            }
            if (auto text = record.textFromPayload()) {
                return *text;
            }
        }
    }
    return {};
}

// Absent optional fields are left out of the dictionary, whereas json() writes them as null. A
// message without records is still stored, as an empty array, and so comes back as an empty
// message and not as none.
Value Scan::archived() const {
    Value::Dictionary archive{
        {"timestamp", Value(timestamp())},
        {"tagType", Value(static_cast<int64_t>(tagType()))},
        {"dataLabel", Value(static_cast<int64_t>(dataLabel()))},
        {"info", Value(stringEntries(info()))},
    };
    if (tagID()) archive.emplace("tagID", Value(*tagID()));
    if (data()) archive.emplace("data", Value(*data()));
    if (tid()) archive.emplace("tid", Value(*tid()));
    if (userdata()) archive.emplace("userdata", Value(*userdata()));
    if (const auto& message = ndef()) {
        Value::Array records;
        for (const auto& record : message->records) {
            records.push_back(record.archived());
        }
        archive.emplace("ndef", Value(std::move(records)));
    }
    return Value(std::move(archive));
}

// Each field is assigned even when its entry is missing, because the new scan starts with the
// current time and an empty text. Without that, an archive lacking "timestamp" would look freshly
// scanned; it gets 0, the reference date, instead.
std::shared_ptr<Scan> Scan::unarchived(const Value& archive) {
    auto scan = std::make_shared<Scan>();
    const Value* timestamp = archive.find("timestamp");
    scan->timestamp_ = timestamp && timestamp->isNumber() ? timestamp->asDouble().value_or(0) : 0;
    scan->tagType_ = tovo::tagType(integerAt(archive, "tagType")).value_or(TagType::unknown);
    const Value* tagID = archive.find("tagID");
    scan->tagID_ = tagID && tagID->type() == Value::Type::data ? tagID->asData() : std::nullopt;
    scan->data_ = stringAt(archive, "data");
    scan->tid_ = stringAt(archive, "tid");
    scan->userdata_ = stringAt(archive, "userdata");
    // The barcode fallback applies to numbers outside 0 to 4. A missing entry arrives here as 0,
    // which is the valid raw value of measure.
    scan->dataLabel_ = scanDataType(integerAt(archive, "dataLabel")).value_or(ScanDataType::barcode);
    scan->ndef_.reset();
    if (const Value* ndef = archive.find("ndef"); ndef && ndef->type() == Value::Type::array) {
        auto message = NDEFMessage::create();
        bool valid = true;
        const auto items = ndef->asArray();
        for (const auto& item : *items) {
            auto record = NDEFRecord::unarchived(item);
            if (!record) {
                // One unreadable record discards the whole message, so a scan never carries a
                // message with records silently missing.
                valid = false;
                break;
            }
            message->records.push_back(std::move(*record));
        }
        if (valid) {
            scan->ndef_ = std::move(message);
        }
    }
    scan->info_.clear();
    if (const Value* info = archive.find("info"); info && info->type() == Value::Type::dictionary) {
        const auto entries = *info->asDictionary();
        const bool allStrings = std::ranges::all_of(
            entries, [](const auto& entry) { return entry.second.type() == Value::Type::string; });
        // All or nothing, as for the records: a single value that is not a string leaves info
        // empty.
        if (allStrings) {
            scan->info_ = entries;
        }
    }
    return scan;
}

// All nine keys are present in the result, with null for absent fields. The numbers are the enums'
// raw values, so renumbering a case would change the meaning of stored JSON.
nlohmann::json Scan::json() const {
    nlohmann::json json = nlohmann::json::object();
    json["timestamp"] = timestamp();
    json["tagType"] = static_cast<int64_t>(tagType());
    json["tagID"] = tagID() ? Value(*tagID()).toJson() : nlohmann::json(nullptr);
    json["data"] = optionalValue(data()).toJson();
    json["dataLabel"] = static_cast<int64_t>(dataLabel());
    json["tid"] = optionalValue(tid()).toJson();
    json["userdata"] = optionalValue(userdata()).toJson();
    json["ndef"] = ndef() ? ndef()->json() : nlohmann::json(nullptr);
    json["info"] = Value(stringEntries(info())).toJson();
    return json;
}

// Fails with the first problem met, in the order timestamp, tagType, dataLabel. The optional texts
// never fail: a null, a number or a missing key leaves the field without a value.
platform::Result<std::shared_ptr<Scan>> Scan::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        return std::unexpected(DecodingError::typeMismatch("Expected to decode Dictionary but found another value."));
    }
    auto scan = std::make_shared<Scan>();
    const auto timestamp = json.find("timestamp");
    if (timestamp == json.end() || timestamp->is_null()) {
        return std::unexpected(DecodingError::keyNotFound("timestamp"));
    }
    if (!timestamp->is_number()) {
        return std::unexpected(DecodingError::typeMismatch("Expected to decode Double for key \"timestamp\"."));
    }
    scan->timestamp_ = timestamp->get<double>();
    const auto tagTypeRaw = requiredInteger(json, "tagType");
    if (!tagTypeRaw) {
        return std::unexpected(tagTypeRaw.error());
    }
    // Only the presence of an integer is required, not a known one. A raw value that tagType()
    // does not recognise becomes unknown, so the rest of the scan stays readable.
    scan->tagType_ = tovo::tagType(*tagTypeRaw).value_or(TagType::unknown);
    scan->tagID_.reset();
    if (auto text = jsonString(json, "tagID")) {
        scan->tagID_ = carrowin::base64Decoded(*text);
    }
    scan->data_ = jsonString(json, "data");
    scan->tid_ = jsonString(json, "tid");
    scan->userdata_ = jsonString(json, "userdata");
    if (const auto ndef = json.find("ndef"); ndef != json.end()) {
        scan->ndef_ = NDEFMessage::fromJson(*ndef);
    }
    const auto dataLabelRaw = requiredInteger(json, "dataLabel");
    if (!dataLabelRaw) {
        return std::unexpected(dataLabelRaw.error());
    }
    scan->dataLabel_ = scanDataType(*dataLabelRaw).value_or(ScanDataType::barcode);
    scan->info_.clear();
    if (const auto info = json.find("info"); info != json.end() && info->is_object()) {
        Value::Dictionary entries;
        bool allStrings = true;
        for (const auto& [key, value] : info->items()) {
            if (!value.is_string()) {
                allStrings = false;
                break;
            }
            entries.emplace(key, Value(value.get<std::string>()));
        }
        if (allStrings) {
            scan->info_ = std::move(entries);
        }
    }
    return scan;
}

// Messages are compared by pointer, not by content. A scan with a message is therefore not equal
// to the copy that unarchived builds from its archive, since that copy holds a new message.
bool Scan::isEqual(const Scan& other) const {
    return tagType() == other.tagType() && data() == other.data() && tid() == other.tid() &&
           userdata() == other.userdata() && ndef() == other.ndef();
}

// Uses the same fields as isEqual, so equal scans hash alike; a field added here must be added
// there too. The message counts by address, which makes the hash unsuitable for storing across
// runs.
size_t Scan::hash() const {
    size_t seed = std::hash<int64_t>{}(static_cast<int64_t>(tagType()));
    const std::hash<std::string> hashText;
    // Absent fields are skipped, so a text held as data and the same text held as tid can give the
    // same hash. isEqual still tells such scans apart.
    if (data()) combine(seed, hashText(*data()));
    if (tid()) combine(seed, hashText(*tid()));
    if (userdata()) combine(seed, hashText(*userdata()));
    if (ndef()) combine(seed, std::hash<const void*>{}(ndef().get()));
    return seed;
}

std::string Scan::description() const {
    std::string text = typeName(*this) + " type:" + std::string(tovo::description(tagType())) +
                       ", time: " + timeText(timestamp());
    if (data()) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and
        // pass as ASCII. One such byte sends the whole text to logQuoteText instead of logQuote.
        const bool ascii = std::ranges::all_of(*data(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        const std::string printable = ascii ? logQuote(Data::fromString(*data())) : logQuoteText(*data());
        text += ", " + tovo::description(dataLabel()) + ": '" + printable + "'";
    }
    if (tid()) text += ", tid: '" + logQuoteText(*tid()) + "'";
    if (userdata()) text += ", user: '" + logQuoteText(*userdata()) + "'";
    if (ndef()) text += ", ndef: " + ndef()->description();
    if (!info().empty()) {
        std::string entries;
        for (const auto& [key, value] : info()) {
            entries += (entries.empty() ? "" : ", ") + ("\"" + key + "\": ") + value.toJson().dump();
        }
        text += ", info: [" + entries + "]";
    }
    return text;
}

}  // namespace tovo
