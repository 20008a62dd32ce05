#include "Kx/Server/xmlrpc/KxXMLRPCParser.hpp"

#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/CarrowinFoundation/StringHelpers.hpp"
#include "Kx/CarrowinFoundation/TimeZone.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"

#include <expat.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

namespace kx {

namespace kx_xmlrpc_parser_detail {
namespace {

// Order matters: kinds from `name` on collect characters.
enum class ElementType { array, dictionary, member, name, integer, real, boolean, string, date, data };

// A node's value is built in place, in the member that its kind uses, and
// becomes a Value only when the node closes: each piece of text, element or
// member then costs what it adds, not the size of what came before.
struct Node {
    enum class Holds { text, list, map, value };
    ElementType type = ElementType::string;
    std::optional<std::string> key;
    Holds holds = Holds::text;
    std::string text;
    platform::Value::Array list;
    platform::Value::Dictionary map;
    std::optional<platform::Value> value;

    platform::Value take() {
        switch (holds) {
        case Holds::text:
            return platform::Value(std::move(text));
        case Holds::list:
            return platform::Value(std::move(list));
        case Holds::map:
            return platform::Value(std::move(map));
        case Holds::value:
            break;
        }
        return std::move(*value);
    }
};

bool collectsText(ElementType type) { return type >= ElementType::name; }

std::string trimmed(std::string text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    size_t first = 0;
    size_t last = text.size();
    while (first < last && isSpace(text[first])) ++first;
    while (last > first && isSpace(text[last - 1])) --last;
    text.resize(last);
    text.erase(0, first);
    return text;
}

double realValue(const std::string& text) {
    std::string_view digits = text;
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-' && digits[1] != '+') {
        digits.remove_prefix(1);
    }
    double value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size() || digits.empty()) {
        return 0;
    }
    return value;
}

bool boolValue(const std::string& text) {
    size_t index = 0;
    while (index < text.size() && std::isspace(static_cast<unsigned char>(text[index]))) ++index;
    if (index < text.size() && (text[index] == '+' || text[index] == '-')) ++index;
    while (index < text.size() && text[index] == '0') ++index;
    if (index >= text.size()) return false;
    const char c = text[index];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

platform::Date dateValue(const std::string& text) {
    const auto zone = carrowin::TimeZone::current();
    if (auto date = carrowin::parseDate(text, std::string("yyyyMMdd'T'HH:mm:ss"), std::string("en_US_POSIX"), zone)) {
        return *date;
    }
    if (auto date = carrowin::parseDate(text, std::string("yyyy'-'MM'-'dd'T'HH:mm:ss"), std::string("en_US_POSIX"),
                                        zone)) {
        return *date;
    }
    // The platform's "distant past": 0001-01-01 00:00:00 UTC.
    return platform::Date(-62'135'596'800.0);
}

} // namespace
} // namespace kx_xmlrpc_parser_detail

struct KxXMLRPCParser::State {
    using Node = kx_xmlrpc_parser_detail::Node;
    KxXMLRPCParser* owner = nullptr;
    XML_Parser parser = nullptr;
    // The open nodes, root first; empty before the first "value" and after
    // the root closed.
    std::vector<Node> stack;
    bool rootSeen = false;
    bool rootClosed = false;
    std::optional<platform::Value> rootValue;
    bool refusedDoctype = false;
};

namespace kx_xmlrpc_parser_detail {
namespace {

using State = KxXMLRPCParser::State;

void startElement(void* userData, const XML_Char* name, const XML_Char**) {
    auto& state = *static_cast<State*>(userData);
    const std::string_view element(name);
    if (!state.rootSeen) {
        if (element == "fault") {
            state.owner->setFault(true);
        } else if (element == "value") {
            state.rootSeen = true;
            state.stack.push_back(Node{});
        }
        return;
    }
    if (state.stack.empty()) {
        return; // the root closed: later events have no delegate
    }
    auto& node = state.stack.back();
    if (element == "value" || element == "member" || element == "name") {
        Node child;
        if (element == "member") child.type = ElementType::member;
        if (element == "name") child.type = ElementType::name;
        state.stack.push_back(std::move(child));
    } else if (element == "array") {
        node.type = ElementType::array;
        node.holds = Node::Holds::list;
        node.list.clear();
    } else if (element == "struct") {
        node.type = ElementType::dictionary;
        node.holds = Node::Holds::map;
        node.map.clear();
    } else if (element == "int" || element == "i4") {
        node.type = ElementType::integer;
    } else if (element == "double") {
        node.type = ElementType::real;
    } else if (element == "boolean") {
        node.type = ElementType::boolean;
    } else if (element == "string") {
        node.type = ElementType::string;
    } else if (element == "dateTime.iso8601") {
        node.type = ElementType::date;
    } else if (element == "base64") {
        node.type = ElementType::data;
    }
}

void characters(void* userData, const XML_Char* text, int length) {
    auto& state = *static_cast<State*>(userData);
    if (state.stack.empty()) return;
    auto& node = state.stack.back();
    if (!collectsText(node.type)) return;
    const std::string_view piece(text, static_cast<size_t>(length));
    if (node.holds == Node::Holds::text) {
        node.text.append(piece);
    } else {
        node.holds = Node::Holds::text;
        node.text.assign(piece);
    }
}

void addToParent(Node& parent, Node& node) {
    switch (parent.type) {
    case ElementType::member:
        if (node.type == ElementType::name) {
            parent.key = node.holds == Node::Holds::text ? std::move(node.text) : std::string();
        } else {
            parent.value = node.take();
            parent.holds = Node::Holds::value;
        }
        break;
    case ElementType::dictionary:
        if (node.key) {
            parent.map.insert_or_assign(std::move(*node.key), node.take());
        }
        break;
    case ElementType::array:
        parent.list.push_back(node.take());
        break;
    default:
        break;
    }
}

void endElement(void* userData, const XML_Char* name) {
    auto& state = *static_cast<State*>(userData);
    const std::string_view element(name);
    if (state.stack.empty() || (element != "value" && element != "member" && element != "name")) return;
    Node node = std::move(state.stack.back());
    state.stack.pop_back();
    if (collectsText(node.type)) {
        auto text = trimmed(node.holds == Node::Holds::text ? std::move(node.text) : std::string());
        std::optional<platform::Value> converted;
        switch (node.type) {
        case ElementType::integer:
            converted = platform::Value(carrowin::toInteger(text, 0));
            break;
        case ElementType::real:
            converted = platform::Value(realValue(text));
            break;
        case ElementType::boolean:
            converted = platform::Value(boolValue(text));
            break;
        case ElementType::date:
            converted = platform::Value(dateValue(text));
            break;
        case ElementType::data:
            converted = platform::Value(carrowin::base64Decoded(text).value_or(platform::Data()));
            break;
        default:
            break;
        }
        if (converted) {
            node.value = std::move(converted);
            node.holds = Node::Holds::value;
        } else {
            node.text = std::move(text);
            node.holds = Node::Holds::text;
        }
    }
    if (state.stack.empty()) {
        state.rootValue = node.take();
        state.rootClosed = true;
        return;
    }
    addToParent(state.stack.back(), node);
}

void doctype(void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto& state = *static_cast<State*>(userData);
    state.refusedDoctype = true;
    XML_StopParser(state.parser, XML_FALSE);
}

} // namespace
} // namespace kx_xmlrpc_parser_detail

KxXMLRPCParser::KxXMLRPCParser(platform::Data data) : data_(std::move(data)) {}

KxXMLRPCParser::~KxXMLRPCParser() = default;

void KxXMLRPCParser::abortParsing() {
    if (state_ && state_->parser) {
        XML_StopParser(state_->parser, XML_FALSE);
    }
}

KxXMLRPCParseResult KxXMLRPCParser::parse() {
    namespace detail = kx_xmlrpc_parser_detail;
    state_ = std::make_unique<State>();
    state_->owner = this;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    state_->parser = parser;
    XML_SetUserData(parser, state_.get());
    XML_SetElementHandler(parser, detail::startElement, detail::endElement);
    XML_SetCharacterDataHandler(parser, detail::characters);
    XML_SetStartDoctypeDeclHandler(parser, detail::doctype);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

    const auto status = XML_Parse(parser, reinterpret_cast<const char*>(data_.data()),
                                  static_cast<int>(data_.size()), XML_TRUE);
    std::optional<platform::Error> error;
    if (status != XML_STATUS_OK) {
        const auto code = XML_GetErrorCode(parser);
        std::string message;
        if (state_->refusedDoctype) {
            message = "document type declarations are not accepted";
        } else if (code == XML_ERROR_ABORTED) {
            message = "parsing aborted";
        } else {
            message = XML_ErrorString(code);
        }
        message += " at line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
                   std::to_string(XML_GetCurrentColumnNumber(parser));
        error = platform::Error(std::string(errorDomain), static_cast<int64_t>(code), message);
        // Errors after the first value are the nodes' to report.
        if (state_->rootSeen && !state_->rootClosed) {
            kxlog("[xmlparser] error: '" + error->localizedDescription() + "'", "xmlrpc/KxXMLRPCParser", "parser",
                  __LINE__);
        }
    }
    XML_ParserFree(parser);
    state_->parser = nullptr;
    if (error) {
        return std::unexpected(std::move(*error));
    }
    return state_->rootValue;
}

} // namespace kx
