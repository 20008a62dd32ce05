#include "Platform/Core/Value.hpp"

#include "Platform/Core/Json.hpp"
#include "Platform/Core/Nesting.hpp"

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <sstream>

namespace platform {

namespace {

constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(const Data& data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t index = 0;
    for (; index + 2 < data.size(); index += 3) {
        const uint32_t triple = uint32_t{data[index]} << 16 | uint32_t{data[index + 1]} << 8 | data[index + 2];
        out.push_back(base64Alphabet[triple >> 18 & 0x3F]);
        out.push_back(base64Alphabet[triple >> 12 & 0x3F]);
        out.push_back(base64Alphabet[triple >> 6 & 0x3F]);
        out.push_back(base64Alphabet[triple & 0x3F]);
    }
    const size_t rest = data.size() - index;
    if (rest > 0) {
        uint32_t triple = uint32_t{data[index]} << 16;
        if (rest == 2) {
            triple |= uint32_t{data[index + 1]} << 8;
        }
        out.push_back(base64Alphabet[triple >> 18 & 0x3F]);
        out.push_back(base64Alphabet[triple >> 12 & 0x3F]);
        out.push_back(rest == 2 ? base64Alphabet[triple >> 6 & 0x3F] : '=');
        out.push_back('=');
    }
    return out;
}

// Whitespace anywhere is ignored (property lists wrap their base64 lines);
// padding is optional but nothing may follow it.
std::optional<Data> base64Decode(std::string_view text) {
    std::array<int, 256> values;
    values.fill(-1);
    for (int i = 0; i < 64; ++i) {
        values[static_cast<uint8_t>(base64Alphabet[i])] = i;
    }
    Data out;
    uint32_t buffer = 0;
    int bits = 0;
    size_t digits = 0;
    size_t padding = 0;
    for (const char character : text) {
        const auto byte = static_cast<uint8_t>(character);
        if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r') {
            continue;
        }
        if (byte == '=') {
            ++padding;
            continue;
        }
        if (padding > 0 || values[byte] < 0) {
            return std::nullopt;
        }
        ++digits;
        buffer = buffer << 6 | static_cast<uint32_t>(values[byte]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.append(static_cast<uint8_t>(buffer >> bits));
        }
    }
    // A single digit left over cannot make a byte; padding must complete a
    // quantum of four.
    if (digits % 4 == 1 || padding > 2 || (padding > 0 && (digits + padding) % 4 != 0)) {
        return std::nullopt;
    }
    return out;
}

std::string formatReal(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+infinity" : "-infinity";
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::optional<int64_t> parseInteger(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parseReal(std::string_view text) {
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// JSON text must be UTF-8, and nlohmann's writer throws on anything else.
std::string jsonText(const std::string& text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; })) {
        return text;
    }
    return Data::fromString(text).utf8String();
}

Error plistError(Value::ErrorCode code, std::string message) {
    return Error(std::string(Value::errorDomain), code, std::move(message));
}

std::optional<std::string> writePlistNode(const Value& value, pugi::xml_node parent) {
    switch (value.type()) {
    case Value::Type::null:
        return "a null value has no property-list form";
    case Value::Type::boolean:
        parent.append_child(*value.asBool() ? "true" : "false");
        return std::nullopt;
    case Value::Type::integer:
        parent.append_child("integer").text().set(std::to_string(*value.asInt()).c_str());
        return std::nullopt;
    case Value::Type::real:
        parent.append_child("real").text().set(formatReal(*value.asDouble()).c_str());
        return std::nullopt;
    case Value::Type::string:
        parent.append_child("string").append_child(pugi::node_pcdata).set_value(value.asString()->c_str());
        return std::nullopt;
    case Value::Type::data:
        parent.append_child("data").text().set(base64Encode(*value.asData()).c_str());
        return std::nullopt;
    case Value::Type::date:
        parent.append_child("date").text().set(value.asDate()->iso8601String().c_str());
        return std::nullopt;
    case Value::Type::array: {
        auto node = parent.append_child("array");
        for (const auto& element : *value.array()) {
            if (auto failure = writePlistNode(element, node)) {
                return failure;
            }
        }
        return std::nullopt;
    }
    case Value::Type::dictionary: {
        auto node = parent.append_child("dict");
        for (const auto& [key, element] : *value.dictionary()) {
            node.append_child("key").append_child(pugi::node_pcdata).set_value(key.c_str());
            if (auto failure = writePlistNode(element, node)) {
                return *failure + " (under key \"" + key + "\")";
            }
        }
        return std::nullopt;
    }
    }
    return "unknown value";
}

// The text of a leaf element; elements inside it make it malformed.
std::optional<std::string> leafText(pugi::xml_node node) {
    std::string text;
    for (auto child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            text += child.value();
        } else if (child.type() == pugi::node_element) {
            return std::nullopt;
        }
    }
    return text;
}

// Element children only; stray text between them is malformed, whitespace
// and comments are not.
std::optional<std::vector<pugi::xml_node>> elementChildren(pugi::xml_node node) {
    std::vector<pugi::xml_node> children;
    for (auto child : node.children()) {
        if (child.type() == pugi::node_element) {
            children.push_back(child);
        } else if ((child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) &&
                   !trimmed(child.value()).empty()) {
            return std::nullopt;
        }
    }
    return children;
}

std::expected<Value, std::string> readPlistNode(pugi::xml_node node, int depth) {
    // Nesting this deep is no settings file; stopping keeps a hostile file
    // from exhausting the stack.
    if (depth >= maximumNesting) {
        return std::unexpected("nesting too deep");
    }
    const std::string_view name = node.name();
    if (name == "true" || name == "false") {
        if (auto children = elementChildren(node); !children || !children->empty()) {
            return std::unexpected("<" + std::string(name) + "/> holds content");
        }
        return Value(name == "true");
    }
    if (name == "array") {
        const auto children = elementChildren(node);
        if (!children) {
            return std::unexpected("text inside <array>");
        }
        Value::Array array;
        array.reserve(children->size());
        for (auto child : *children) {
            auto element = readPlistNode(child, depth + 1);
            if (!element) {
                return element;
            }
            array.push_back(std::move(*element));
        }
        return Value(std::move(array));
    }
    if (name == "dict") {
        const auto children = elementChildren(node);
        if (!children) {
            return std::unexpected("text inside <dict>");
        }
        Value::Dictionary dictionary;
        for (size_t index = 0; index < children->size(); index += 2) {
            const auto keyNode = (*children)[index];
            if (std::string_view(keyNode.name()) != "key") {
                return std::unexpected("<" + std::string(keyNode.name()) + "> where <key> was expected");
            }
            auto key = leafText(keyNode);
            if (!key) {
                return std::unexpected("element inside <key>");
            }
            if (index + 1 >= children->size()) {
                return std::unexpected("no value for key \"" + *key + "\"");
            }
            auto element = readPlistNode((*children)[index + 1], depth + 1);
            if (!element) {
                return element;
            }
            dictionary.insert_or_assign(std::move(*key), std::move(*element));
        }
        return Value(std::move(dictionary));
    }
    const auto text = leafText(node);
    if (!text) {
        return std::unexpected("element inside <" + std::string(name) + ">");
    }
    if (name == "string") {
        return Value(*text);
    }
    if (name == "integer") {
        if (auto value = parseInteger(*text)) {
            return Value(*value);
        }
        return std::unexpected("bad integer \"" + *text + "\"");
    }
    if (name == "real") {
        const auto lowered = trimmed(*text);
        if (lowered == "nan") return Value(std::numeric_limits<double>::quiet_NaN());
        if (lowered == "+infinity" || lowered == "infinity" || lowered == "inf") return Value(HUGE_VAL);
        if (lowered == "-infinity" || lowered == "-inf") return Value(-HUGE_VAL);
        if (auto value = parseReal(*text)) {
            return Value(*value);
        }
        return std::unexpected("bad real \"" + *text + "\"");
    }
    if (name == "data") {
        if (auto value = base64Decode(*text)) {
            return Value(std::move(*value));
        }
        return std::unexpected("bad base64 in <data>");
    }
    if (name == "date") {
        if (auto value = Date::fromIso8601(trimmed(*text))) {
            return Value(*value);
        }
        return std::unexpected("bad date \"" + *text + "\"");
    }
    return std::unexpected("unknown element <" + std::string(name) + ">");
}

} // namespace

std::optional<bool> Value::asBool() const {
    switch (type()) {
    case Type::boolean: return std::get<bool>(storage_);
    case Type::integer: return std::get<int64_t>(storage_) != 0;
    case Type::real: return std::get<double>(storage_) != 0.0;
    default: return std::nullopt;
    }
}

std::optional<int64_t> Value::asInt() const {
    switch (type()) {
    case Type::boolean: return std::get<bool>(storage_) ? 1 : 0;
    case Type::integer: return std::get<int64_t>(storage_);
    case Type::real: {
        const double value = std::get<double>(storage_);
        if (std::isnan(value)) {
            return 0;
        }
        // 2^63 is exactly representable; anything at or past it saturates.
        if (value >= 9223372036854775808.0) {
            return std::numeric_limits<int64_t>::max();
        }
        if (value <= -9223372036854775808.0) {
            return std::numeric_limits<int64_t>::min();
        }
        return static_cast<int64_t>(value);
    }
    default: return std::nullopt;
    }
}

std::optional<double> Value::asDouble() const {
    switch (type()) {
    case Type::boolean: return std::get<bool>(storage_) ? 1.0 : 0.0;
    case Type::integer: return static_cast<double>(std::get<int64_t>(storage_));
    case Type::real: return std::get<double>(storage_);
    default: return std::nullopt;
    }
}

std::optional<std::string> Value::asString() const {
    if (const auto* value = std::get_if<std::string>(&storage_)) {
        return *value;
    }
    return std::nullopt;
}

std::optional<Data> Value::asData() const {
    if (const auto* value = std::get_if<Data>(&storage_)) {
        return *value;
    }
    return std::nullopt;
}

std::optional<Date> Value::asDate() const {
    if (const auto* value = std::get_if<Date>(&storage_)) {
        return *value;
    }
    return std::nullopt;
}

std::optional<Value::Array> Value::asArray() const {
    if (const auto* value = std::get_if<Array>(&storage_)) {
        return *value;
    }
    return std::nullopt;
}

std::optional<Value::Dictionary> Value::asDictionary() const {
    if (const auto* value = std::get_if<Dictionary>(&storage_)) {
        return *value;
    }
    return std::nullopt;
}

const Value* Value::find(std::string_view key) const {
    const auto* entries = dictionary();
    if (entries == nullptr) {
        return nullptr;
    }
    const auto found = entries->find(key);
    return found == entries->end() ? nullptr : &found->second;
}

nlohmann::json Value::toJson() const {
    switch (type()) {
    case Type::null: return nullptr;
    case Type::boolean: return std::get<bool>(storage_);
    case Type::integer: return std::get<int64_t>(storage_);
    case Type::real: {
        const double value = std::get<double>(storage_);
        return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
    }
    case Type::string: return jsonText(std::get<std::string>(storage_));
    case Type::data: return base64Encode(std::get<Data>(storage_));
    case Type::date: return std::get<Date>(storage_).iso8601String(true);
    case Type::array: {
        auto array = nlohmann::json::array();
        for (const auto& element : std::get<Array>(storage_)) {
            array.push_back(element.toJson());
        }
        return array;
    }
    case Type::dictionary: {
        auto object = nlohmann::json::object();
        for (const auto& [key, element] : std::get<Dictionary>(storage_)) {
            object[jsonText(key)] = element.toJson();
        }
        return object;
    }
    }
    return nullptr;
}

std::string Value::compactJson(size_t maximumLength) const {
    const auto dumped = [](const nlohmann::json& json) {
        return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    // An array or dictionary being written, and how far.
    struct Open {
        const Value* value;
        size_t index = 0;
        Dictionary::const_iterator entry;
    };
    std::vector<Open> open;
    std::string out;
    // A cut text is made at its length, with room for the piece that passes
    // the cut (a key, a number, the start of a text): grown by doubling, the
    // 64 KiB that a log line shows of a long value would take twice that.
    // The room is taken by the piece that brings the text past a few KiB,
    // before it is added, so that the many short values never ask for it;
    // what is left unused is given back at the end. A piece that passes the
    // cut itself ends the text and needs no more room than its own.
    constexpr size_t reservedCut = 1 << 20;
    constexpr size_t reserveFrom = 4096;
    bool reserved = maximumLength >= reservedCut || maximumLength <= reserveFrom;
    const auto append = [&](const std::string& piece) {
        if (!reserved && out.size() + piece.size() > reserveFrom) {
            reserved = true;
            if (out.size() + piece.size() <= maximumLength) out.reserve(maximumLength + 1024);
        }
        out += piece;
    };
    // How much of a string or data value can still be shown: one that is
    // longer is written only as far as it reaches past the cut, since a
    // whole one can be as long as the largest reply.
    const auto room = [&]() -> size_t {
        return maximumLength >= std::string::npos - 4 ? std::string::npos
                                                      : maximumLength - std::min(maximumLength, out.size()) + 4;
    };
    // The start of a text that is longer than the room left. Each
    // character's escaped form is at least as long as the character, and
    // the kept part ends at a character's start.
    const auto textPiece = [&](const std::string& text) {
        const size_t left = room();
        if (text.size() <= left) return dumped(jsonText(text));
        size_t length = left;
        while (length > 0 && (static_cast<uint8_t>(text[length]) & 0xC0) == 0x80) --length;
        return dumped(jsonText(text.substr(0, length)));
    };
    // Containers are opened here; everything else is written whole, but for
    // a string or data longer than the room left.
    const auto start = [&](const Value& value) {
        if (value.array()) {
            out += '[';
            open.push_back({&value, 0, {}});
        } else if (const auto* dictionary = value.dictionary()) {
            out += '{';
            open.push_back({&value, 0, dictionary->begin()});
        } else if (const auto* text = std::get_if<std::string>(&value.storage_)) {
            append(textPiece(*text));
        } else if (const auto* bytes = std::get_if<Data>(&value.storage_); bytes && bytes->size() > room()) {
            // Whole groups of three bytes encode as the start of the whole.
            append(dumped(base64Encode(bytes->subdata(0, static_cast<int64_t>((room() / 4 + 1) * 3)))));
        } else {
            append(dumped(value.toJson()));
        }
    };
    start(*this);
    while (!open.empty() && out.size() <= maximumLength) {
        auto& top = open.back();
        const Value* next = nullptr;
        if (const auto* array = top.value->array()) {
            if (top.index == array->size()) {
                out += ']';
                open.pop_back();
                continue;
            }
            if (top.index++ > 0) out += ',';
            next = &(*array)[top.index - 1];
        } else {
            if (top.entry == top.value->dictionary()->end()) {
                out += '}';
                open.pop_back();
                continue;
            }
            if (top.index++ > 0) out += ',';
            // A key is the server's too, and can be as long as the reply.
            append(textPiece(top.entry->first));
            if (out.size() > maximumLength) break;
            out += ':';
            next = &top.entry->second;
            ++top.entry;
        }
        start(*next);
    }
    if (out.size() > maximumLength) {
        size_t cut = maximumLength;
        while (cut > 0 && (static_cast<uint8_t>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    if (out.capacity() > 2 * out.size() + 64) out.shrink_to_fit();
    return out;
}

size_t Value::compactJsonLength() const {
    const auto dumpedLength = [](const nlohmann::json& json) {
        return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
    };
    // A long string is escaped a piece at a time, each ending before a
    // character's first byte: the pieces' escaped forms add up to the whole's.
    const auto stringLength = [&](const std::string& text) {
        constexpr size_t piece = 64 * 1024;
        size_t total = 2;
        for (size_t from = 0; from < text.size();) {
            size_t to = std::min(text.size(), from + piece);
            while (to < text.size() && to > from && (static_cast<uint8_t>(text[to]) & 0xC0) == 0x80) --to;
            if (to == from) to = std::min(text.size(), from + piece);
            total += dumpedLength(jsonText(text.substr(from, to - from))) - 2;
            from = to;
        }
        return total;
    };
    // The arrays and dictionaries being measured, and how far, as
    // compactJson keeps them: as many as the value is deep. A list of every
    // value still to measure would hold a pointer per element of a long
    // array, megabytes for the list of a long reply.
    struct Open {
        const Value* value;
        size_t index = 0;
        Dictionary::const_iterator entry;
    };
    std::vector<Open> open;
    size_t total = 0;
    const auto measure = [&](const Value& value) {
        if (const auto* array = value.array()) {
            total += 2 + (array->empty() ? 0 : array->size() - 1);
            open.push_back({&value, 0, {}});
        } else if (const auto* dictionary = value.dictionary()) {
            total += 2 + (dictionary->empty() ? 0 : dictionary->size() - 1);
            open.push_back({&value, 0, dictionary->begin()});
        } else if (const auto* text = std::get_if<std::string>(&value.storage_)) {
            total += stringLength(*text);
        } else if (const auto* bytes = std::get_if<Data>(&value.storage_)) {
            total += 2 + (bytes->size() + 2) / 3 * 4;
        } else {
            total += dumpedLength(value.toJson());
        }
    };
    measure(*this);
    while (!open.empty()) {
        auto& top = open.back();
        const Value* next = nullptr;
        if (const auto* array = top.value->array()) {
            if (top.index < array->size()) next = &(*array)[top.index++];
        } else if (top.entry != top.value->dictionary()->end()) {
            total += stringLength(top.entry->first) + 1;
            next = &top.entry->second;
            ++top.entry;
        }
        if (next == nullptr) {
            open.pop_back();
        } else {
            measure(*next);
        }
    }
    return total;
}

namespace {

// `depth`: the arrays and objects around `json`, counted as parseJson
// counts them, so that whatever it reads reads here too.
Value fromJsonAt(const nlohmann::json& json, int depth) {
    switch (json.type()) {
    case nlohmann::json::value_t::boolean: return Value(json.get<bool>());
    case nlohmann::json::value_t::number_integer: return Value(json.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
        const auto value = json.get<uint64_t>();
        if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return Value(static_cast<double>(value));
        }
        return Value(static_cast<int64_t>(value));
    }
    case nlohmann::json::value_t::number_float: return Value(json.get<double>());
    case nlohmann::json::value_t::string: return Value(json.get<std::string>());
    case nlohmann::json::value_t::binary: {
        const auto& bytes = json.get_binary();
        return Value(Data(bytes.begin(), bytes.end()));
    }
    case nlohmann::json::value_t::array: {
        if (depth >= maximumNesting) throw nestedTooDeeply();
        Value::Array array;
        array.reserve(json.size());
        for (const auto& element : json) {
            array.push_back(fromJsonAt(element, depth + 1));
        }
        return Value(std::move(array));
    }
    case nlohmann::json::value_t::object: {
        if (depth >= maximumNesting) throw nestedTooDeeply();
        Value::Dictionary dictionary;
        for (const auto& [key, element] : json.items()) {
            dictionary.emplace(key, fromJsonAt(element, depth + 1));
        }
        return Value(std::move(dictionary));
    }
    default: return Value();
    }
}

} // namespace

// A value read by the library's own reader may nest as deep as its sender
// chose; the recursion here goes no deeper than parseJson lets text nest.
Value Value::fromJson(const nlohmann::json& json) { return fromJsonAt(json, 0); }

std::expected<std::string, Error> Value::toPlistXml() const {
    pugi::xml_document document;
    auto declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    auto plist = document.append_child("plist");
    plist.append_attribute("version") = "1.0";
    if (auto failure = writePlistNode(*this, plist)) {
        return std::unexpected(plistError(unrepresentableInPropertyList, *failure));
    }
    std::ostringstream out;
    document.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

std::expected<Value, Error> Value::fromPlistXml(std::string_view xml) {
    pugi::xml_document document;
    // Whitespace-only text is kept where it is an element's only content,
    // so a string of spaces survives; elsewhere it is layout. Line ends are
    // not normalised: the writer puts carriage returns into the text as they
    // are, and a string must read back with them.
    const auto parsed = document.load_buffer(xml.data(), xml.size(),
                                              (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single,
                                              pugi::encoding_utf8);
    if (!parsed) {
        return std::unexpected(plistError(malformedPropertyList, std::string("not well-formed XML: ") +
                                                                     parsed.description() + " at offset " +
                                                                     std::to_string(parsed.offset)));
    }
    const auto plist = document.document_element();
    if (std::string_view(plist.name()) != "plist") {
        return std::unexpected(plistError(malformedPropertyList, "the root element is not <plist>"));
    }
    const auto children = elementChildren(plist);
    if (!children || children->size() != 1) {
        return std::unexpected(plistError(malformedPropertyList, "<plist> must hold exactly one value"));
    }
    auto value = readPlistNode(children->front(), 0);
    if (!value) {
        return std::unexpected(plistError(malformedPropertyList, value.error()));
    }
    return std::move(*value);
}

void PrintTo(const Value& value, std::ostream* os) {
    if (value.type() == Value::Type::data) {
        *os << "Data[" << value.asData()->hexStringWithSpaces() << "]";
    } else if (value.type() == Value::Type::date) {
        *os << "Date(" << formatReal(value.asDate()->timeIntervalSince1970()) << ")";
    } else {
        *os << value.compactJson();
    }
}

} // namespace platform
