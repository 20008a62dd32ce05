#include "Kx/Server/xmlrpc/KxXMLRPCParser.hpp"

#include "Kx/Server/ServerText.hpp"

#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/CarrowinFoundation/StringHelpers.hpp"
#include "Kx/CarrowinFoundation/TimeZone.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/Core/Nesting.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstring>
#include <expected>
#include <string>
#include <variant>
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

// Inline: this runs for every text of a reply.
inline bool isTrimmedSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trimmedView(std::string_view text) {
    const auto isSpace = isTrimmedSpace;
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::string trimmed(std::string text) {
    const auto isSpace = isTrimmedSpace;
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
    // The open nodes, root first; empty before the first "value" and after
    // the root closed.
    std::vector<Node> stack;
    bool rootSeen = false;
    bool rootClosed = false;
    std::optional<platform::Value> rootValue;
    // How many of the open nodes are values; past the nesting limit the
    // reply is refused.
    int openValues = 0;
    bool tooDeep = false;
    bool badBase64 = false;
    bool faultAfterValue = false;
    bool aborted = false;
};

namespace kx_xmlrpc_parser_detail {
namespace {

using State = KxXMLRPCParser::State;

// The element names the reader tells apart, found once per element.
enum class Tag { value, member, name, array, structure, integer, real, boolean, string, date, data, fault, other };

Tag tagOf(std::string_view name) {
    if (name.empty()) return Tag::other;
    switch (name[0]) {
    case 'v': return name == "value" ? Tag::value : Tag::other;
    case 'm': return name == "member" ? Tag::member : Tag::other;
    case 'n': return name == "name" ? Tag::name : Tag::other;
    case 'a': return name == "array" ? Tag::array : Tag::other;
    case 's': return name == "struct" ? Tag::structure : name == "string" ? Tag::string : Tag::other;
    case 'i': return name == "int" || name == "i4" || name == "i8" ? Tag::integer : Tag::other;
    case 'd': return name == "double" ? Tag::real : name == "dateTime.iso8601" ? Tag::date : Tag::other;
    case 'b': return name == "boolean" ? Tag::boolean : name == "base64" ? Tag::data : Tag::other;
    case 'f': return name == "fault" ? Tag::fault : Tag::other;
    default: return Tag::other;
    }
}

void startElement(State& state, Tag tag) {
    if (!state.rootSeen) {
        if (tag == Tag::fault) {
            state.owner->setFault(true);
        } else if (tag == Tag::value) {
            state.rootSeen = true;
            state.stack.emplace_back();
            state.openValues = 1;
        }
        return;
    }
    if (state.stack.empty()) {
        // The root closed: later events have no delegate. A fault after the
        // value (params and then a fault) leaves the reply's outcome open.
        if (tag == Tag::fault) {
            state.faultAfterValue = true;
            state.aborted = true;
        }
        return;
    }
    auto& node = state.stack.back();
    switch (tag) {
    case Tag::value:
    case Tag::member:
    case Tag::name: {
        if (tag == Tag::value && ++state.openValues > platform::maximumNesting) {
            state.tooDeep = true;
            state.aborted = true;
            return;
        }
        auto& child = state.stack.emplace_back();
        if (tag == Tag::member) child.type = ElementType::member;
        if (tag == Tag::name) child.type = ElementType::name;
        break;
    }
    case Tag::array:
        node.type = ElementType::array;
        node.holds = Node::Holds::list;
        node.list.clear();
        break;
    case Tag::structure:
        node.type = ElementType::dictionary;
        node.holds = Node::Holds::map;
        node.map.clear();
        break;
    case Tag::integer: node.type = ElementType::integer; break;
    case Tag::real: node.type = ElementType::real; break;
    case Tag::boolean: node.type = ElementType::boolean; break;
    case Tag::string: node.type = ElementType::string; break;
    case Tag::date: node.type = ElementType::date; break;
    case Tag::data: node.type = ElementType::data; break;
    default: break;
    }
}

void characters(State& state, std::string_view piece) {
    if (state.stack.empty()) return;
    auto& node = state.stack.back();
    if (!collectsText(node.type)) return;
    if (node.holds == Node::Holds::text && !node.text.empty()) {
        node.text.append(piece);
    } else {
        // Made at its length: appended or assigned to an empty string, a
        // text of 16 to 29 bytes gets room for 30, a block of 48 bytes where
        // 32 hold it, and a long list has such a name or date in every
        // struct.
        node.holds = Node::Holds::text;
        node.text = std::string(piece);
    }
}

// The typed value of a node's trimmed text; none for names and strings,
// which stay text. Base64 may be wrapped in lines; text that is no Base64
// even so is refused, not read as no bytes.
std::expected<std::optional<platform::Value>, std::monostate> converted(ElementType type, const std::string& text) {
    switch (type) {
    case ElementType::integer:
        return platform::Value(carrowin::toInteger(text, 0));
    case ElementType::real:
        return platform::Value(realValue(text));
    case ElementType::boolean:
        return platform::Value(boolValue(text));
    case ElementType::date:
        return platform::Value(dateValue(text));
    case ElementType::data:
        if (auto bytes = carrowin::base64DecodedSkippingBlanks(text)) return platform::Value(std::move(*bytes));
        return std::unexpected(std::monostate());
    default:
        return std::nullopt;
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

void endElement(State& state, Tag tag) {
    if (state.stack.empty() || (tag != Tag::value && tag != Tag::member && tag != Tag::name)) return;
    Node node = std::move(state.stack.back());
    state.stack.pop_back();
    if (tag == Tag::value) --state.openValues;
    if (collectsText(node.type)) {
        auto text = trimmed(node.holds == Node::Holds::text ? std::move(node.text) : std::string());
        auto value = converted(node.type, text);
        if (!value) {
            state.badBase64 = true;
            state.aborted = true;
            return;
        }
        if (*value) {
            node.value = std::move(*value);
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

// Hands the document's elements and text to the handlers in document
// order, as an event-driven reader would. Iterative: nesting depth is the
// sender's choice.
void walk(State& state, const pugi::xml_node& document) {
    pugi::xml_node current = document.first_child();
    while (current && !state.aborted) {
        const auto type = current.type();
        if (type == pugi::node_element) {
            startElement(state, tagOf(current.name()));
            if (current.first_child()) {
                current = current.first_child();
                continue;
            }
            endElement(state, tagOf(current.name()));
        } else if ((type == pugi::node_pcdata || type == pugi::node_cdata) && !state.stack.empty() &&
                   collectsText(state.stack.back().type)) {
            characters(state, current.value());
        }
        while (!current.next_sibling()) {
            current = current.parent();
            if (!current || current == document) return;
            endElement(state, tagOf(current.name()));
        }
        current = current.next_sibling();
    }
}

// The usual replies, read straight from the bytes in one pass without a
// document tree: elements with or without attributes (which the tree's
// reading ignores), text with the predefined and numeric character
// references, CDATA sections and comments, a plain document type (which
// refuses the reply, as the tree's reading does once the rest is read), and
// the usual shapes of a value (text, one typed element, <nil/>, an array of
// values, a struct of members with one name and one value each) nested as
// deep as the tree's reading takes them. Whatever else it meets (other
// shapes or markup, anything not well-formed) makes it give up, and the
// reply is read through the document tree instead, which reads every
// shape. So what it does return is what that would: the tree of a long
// reply takes several times its size.
class DirectReader {
public:
    DirectReader(std::string_view text, State& state)
        : begin_(text.data()), at_(text.data()), end_(text.data() + text.size()), state_(state) {}

    // Where and why the reader gave up on text that is no XML although the
    // tree's reader takes it.
    struct Fault {
        size_t offset = 0;
        const char* reason = "";
    };
    const std::optional<Fault>& fault() const { return fault_; }
    // Where the reader stopped.
    size_t offset() const { return static_cast<size_t>(at_ - begin_); }

    // None when it gave up; else the reply's value (none when it has none)
    // or the refusal of a document type.
    std::optional<KxXMLRPCReadResult> read() {
        if (!prolog()) return std::nullopt;
        std::optional<platform::Value> root;
        bool rootRead = false;
        int depth = 0;
        bool hadElement = false;
        bool documentType = false;
        for (;;) {
            std::string_view text;
            const auto token = next(text);
            switch (token) {
            case Token::end:
                if (depth != 0 || !hadElement) return std::nullopt;
                if (documentType) {
                    // The tree's reading refuses it before it looks at the
                    // value: no fault is told.
                    state_.owner->setFault(false);
                    return KxXMLRPCReadResult(std::unexpected(
                        platform::Error(std::string(KxXMLRPCParser::errorDomain),
                                        static_cast<int64_t>(pugi::status_bad_doctype),
                                        "document type declarations are not accepted")));
                }
                return rootRead ? KxXMLRPCReadResult(std::move(root))
                                : KxXMLRPCReadResult(std::optional<platform::Value>());
            case Token::text:
                if ((depth == 0 && (!blank_ || cdata_)) || !content(text)) return std::nullopt;
                break;
            case Token::documentType:
                if (depth != 0 || hadElement || documentType) return std::nullopt;
                documentType = true;
                break;
            case Token::open:
            case Token::empty:
                if (depth == 0 && hadElement) return std::nullopt;
                hadElement = true;
                if (!rootRead && is(name_, "value")) {
                    auto value = token == Token::empty ? std::optional<platform::Value>(std::string()) : value_(0);
                    if (!value) return std::nullopt;
                    root = std::move(value);
                    rootRead = true;
                    break;
                }
                if (is(name_, "fault")) {
                    // A fault after the value is refused by the reading
                    // in events, which knows how far the value went.
                    if (rootRead) return std::nullopt;
                    state_.owner->setFault(true);
                }
                if (token == Token::open) {
                    if (depth >= kMaximumDepth) return std::nullopt;
                    open_[static_cast<size_t>(depth++)] = name_;
                }
                break;
            case Token::close:
                if (depth == 0 || open_[static_cast<size_t>(depth - 1)] != name_) return std::nullopt;
                --depth;
                break;
            case Token::other:
                return std::nullopt;
            }
        }
    }

    // Every document that the tree's reader takes and that has no document
    // type with more than a name, read in one pass: its elements and texts
    // go to the handlers of the tree walk in the order the walk gives them,
    // so it reads whatever that reads (elements XML-RPC does not name, a
    // lone value, text around elements). None when it gave up: the text is
    // no XML, or has a document type with more than a name.
    //
    // It is also the check of text that the tree's reader took, so it gives
    // up only on text that XML refuses, with the fault noted (the first
    // that it tells apart, else an invalid token where it stopped), or at a
    // document type, which refuses the reply whatever follows.
    std::optional<KxXMLRPCReadResult> readEvents() {
        const auto giveUp = [this]() -> std::optional<KxXMLRPCReadResult> {
            if (!rest().starts_with("<!DOCTYPE")) noteFault(at_, "invalid token");
            return std::nullopt;
        };
        if (!prolog()) return giveUp();
        std::vector<std::string_view> open;
        bool hadElement = false;
        bool documentType = false;
        std::string scratch;
        for (;;) {
            std::string_view text;
            const char* const tokenStart = at_;
            const auto token = next(text);
            switch (token) {
            case Token::end:
                if (!open.empty() || !hadElement) return giveUp();
                if (documentType) {
                    state_.owner->setFault(false);
                    return KxXMLRPCReadResult(std::unexpected(
                        platform::Error(std::string(KxXMLRPCParser::errorDomain),
                                        static_cast<int64_t>(pugi::status_bad_doctype),
                                        "document type declarations are not accepted")));
                }
                return std::optional<KxXMLRPCReadResult>(KxXMLRPCReadResult(std::move(state_.rootValue)));
            case Token::text: {
                if (open.empty()) {
                    if (!blank_ || cdata_) {
                        outsideTheElement(tokenStart);
                        return std::nullopt;
                    }
                    break;
                }
                std::string_view piece = text;
                if (hasJoined_) {
                    if (!joinedValid_) return giveUp();
                    piece = joined_;
                } else if ((runClasses_ & (reference | carriageReturn)) != 0) {
                    scratch.clear();
                    if (!appendDecoded(scratch, text)) return giveUp();
                    piece = scratch;
                }
                // The tree holds no empty text, but an empty CDATA section.
                if (!state_.aborted && (!piece.empty() || cdata_)) characters(state_, piece);
                break;
            }
            case Token::documentType:
                if (!open.empty() || hadElement || documentType) return std::nullopt;
                documentType = true;
                break;
            case Token::open:
            case Token::empty: {
                if (open.empty() && hadElement) return giveUp();
                hadElement = true;
                const auto tag = tagOf(name_);
                if (!state_.aborted) startElement(state_, tag);
                if (token == Token::open) {
                    open.push_back(name_);
                } else if (!state_.aborted) {
                    endElement(state_, tag);
                }
                break;
            }
            case Token::close:
                if (open.empty() || open.back() != name_) return giveUp();
                open.pop_back();
                if (!state_.aborted) endElement(state_, tagOf(name_));
                break;
            case Token::other:
                return giveUp();
            }
        }
    }

private:
    // Notes where text or a CDATA section outside the document element
    // starts, in the text token from `from`: past blanks, comments and
    // processing instructions, which it may hold there.
    [[gnu::noinline]] void outsideTheElement(const char* from) {
        const auto closing = [&](std::string_view end) {
            const auto close = std::string_view(from, static_cast<size_t>(end_ - from)).find(end);
            return close == std::string_view::npos ? end_ : from + close + end.size();
        };
        while (from != end_) {
            const std::string_view ahead(from, static_cast<size_t>(end_ - from));
            if (isSpace(*from)) {
                ++from;
            } else if (ahead.starts_with("<!--")) {
                from = closing("-->");
            } else if (ahead.starts_with("<?")) {
                from = closing("?>");
            } else {
                break;
            }
        }
        const bool cdata = std::string_view(from, static_cast<size_t>(end_ - from)).starts_with("<![CDATA[");
        noteFault(from, cdata ? "CDATA section outside the document element" : "text outside the document element");
    }

private:
    enum class Token { text, open, empty, close, documentType, end, other };
    // Of the elements around the root value.
    static constexpr int kMaximumDepth = 64;

    // Inline: names are compared at every tag.
    template <size_t N>
    static bool is(std::string_view name, const char (&literal)[N]) {
        if (name.size() != N - 1) return false;
        for (size_t index = 0; index + 1 < N; ++index) {
            if (name[index] != literal[index]) return false;
        }
        return true;
    }

    static bool isSpace(char c) { return (classOf(c) & space) != 0; }
    // Bit flags: a text's flags, or-ed, tell at once whether it is blank,
    // needs decoding, holds a character that XML has not or one that needs
    // a closer look.
    enum CharacterClass : uint16_t {
        other = 0,
        space = 1,
        nameCharacter = 2,
        markup = 4,
        reference = 8,
        carriageReturn = 16,
        control = 32,
        visible = 64,
        // Name characters that cannot start a name.
        startsNoName = 128,
        // What may start text that XML refuses although every byte of it is
        // allowed: 0xEF leads U+FFFE and U+FFFF (and many characters XML
        // has), "]" a "]]>" outside a CDATA section.
        suspect = 256
    };
    static constexpr std::array<uint16_t, 256> kClasses = [] {
        std::array<uint16_t, 256> classes{};
        for (auto& entry : classes) entry = visible;
        for (int c = 0; c < 0x20; ++c) classes[static_cast<size_t>(c)] = control;
        // Bytes of multi-byte characters: not name characters here, so the
        // quick name loops stop at one, and the character it starts is
        // checked against the ranges XML names may take.
        for (int c = 0x80; c < 0x100; ++c) classes[static_cast<size_t>(c)] = visible;
        for (const char c : std::string_view(" \t\n")) classes[static_cast<uint8_t>(c)] = space;
        classes['\r'] = space | carriageReturn;
        for (int c = 'a'; c <= 'z'; ++c) classes[static_cast<size_t>(c)] = nameCharacter | visible;
        for (int c = 'A'; c <= 'Z'; ++c) classes[static_cast<size_t>(c)] = nameCharacter | visible;
        for (int c = '0'; c <= '9'; ++c) classes[static_cast<size_t>(c)] = nameCharacter | visible | startsNoName;
        for (const char c : std::string_view("_:")) classes[static_cast<uint8_t>(c)] = nameCharacter | visible;
        for (const char c : std::string_view(".-")) classes[static_cast<uint8_t>(c)] = nameCharacter | visible | startsNoName;
        classes['<'] = markup | visible;
        classes['&'] = reference | visible;
        classes[']'] = visible | suspect;
        classes[0xEF] = visible | suspect;
        return classes;
    }();
    static uint16_t classOf(char c) { return kClasses[static_cast<uint8_t>(c)]; }
    static bool isNameCharacter(char c) { return (classOf(c) & nameCharacter) != 0; }
    // The bytes that may start a name's next character: an ASCII name
    // character, or the first byte of a multi-byte one.
    static bool mayGoOnWithName(char c) { return isNameCharacter(c) || (c & 0x80) != 0; }
    // U+FFFE or U+FFFF, which XML has not, in UTF-8.
    static bool isNonCharacter(std::string_view at) {
        return at.size() >= 3 && at[0] == '\xEF' && at[1] == '\xBF' && (at[2] == '\xBE' || at[2] == '\xBF');
    }

    std::string_view rest() const { return std::string_view(at_, static_cast<size_t>(end_ - at_)); }
    bool atComment() const { return rest().starts_with("<!--"); }
    bool atCdata() const { return rest().starts_with("<![CDATA["); }
    // Comments, CDATA sections and processing instructions: markup that a
    // text runs on through, as the tree's reading joins it.
    bool atTextMarkup() const {
        if (end_ - at_ < 2 || *at_ != '<') return false;
        if (at_[1] == '?') return true;
        return at_[1] == '!' && (atComment() || atCdata());
    }

    // Notes the first thing that makes the text no XML although the tree's
    // reader takes it; the reader gives up there.
    void noteFault(const char* where, const char* reason) {
        if (!fault_) fault_ = Fault{static_cast<size_t>(where - begin_), reason};
    }
    // Whether a piece holds no character that XML has not and, when it is
    // character data (text outside markup and CDATA sections), no "]]>".
    // Out of line: it runs only for text that holds a byte of those, and
    // the token loop that calls it stays small.
    [[gnu::noinline]] bool noFaultIn(std::string_view piece, bool characterData) {
        for (size_t index = 0; index < piece.size(); ++index) {
            const auto classes = classOf(piece[index]);
            if ((classes & (control | suspect)) == 0) continue;
            const auto from = piece.substr(index);
            if ((classes & control) != 0 || isNonCharacter(from)) {
                noteFault(from.data(), "invalid character");
                return false;
            }
            if (characterData && from.starts_with("]]>")) {
                noteFault(from.data(), "\"]]>\" outside a CDATA section");
                return false;
            }
        }
        return true;
    }

    // Past the characters of the name that starts at `name`, from `stop`;
    // a multi-byte character that no name may hold there ends it, noted.
    const char* pastName(const char* name, const char* stop) {
        for (;;) {
            while (stop != end_ && isNameCharacter(*stop)) ++stop;
            if (stop == end_ || (*stop & 0x80) == 0) return stop;
            const char* const after = pastNameCharacter(stop, stop == name);
            if (after == nullptr) return stop;
            stop = after;
        }
    }

    // Past the multi-byte character at `at` when a name may hold it there
    // (as its first character when `first`); else null, the fault noted.
    // Out of line: the names of replies are ASCII.
    [[gnu::noinline]] const char* pastNameCharacter(const char* at, bool first) {
        const auto lead = static_cast<uint8_t>(*at);
        const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (length == 1 || static_cast<size_t>(end_ - at) < length) {
            noteFault(at, "invalid character");
            return nullptr;
        }
        uint32_t scalar = lead & (0x7F >> length);
        for (size_t index = 1; index < length; ++index) scalar = (scalar << 6) | (static_cast<uint8_t>(at[index]) & 0x3F);
        if (scalar == 0xFFFE || scalar == 0xFFFF) {
            noteFault(at, "invalid character");
            return nullptr;
        }
        if (!isNameScalar(scalar, first)) {
            noteFault(at, "character not allowed in a name");
            return nullptr;
        }
        return at + length;
    }

    // Whether a character from U+0080 on may be in a name (or start one,
    // when `first`), as XML 1.0 (fifth edition) says.
    static bool isNameScalar(uint32_t scalar, bool first) {
        const auto within = [scalar](uint32_t from, uint32_t to) { return scalar >= from && scalar <= to; };
        if (within(0xC0, 0xD6) || within(0xD8, 0xF6) || within(0xF8, 0x2FF) || within(0x370, 0x37D) ||
            within(0x37F, 0x1FFF) || within(0x200C, 0x200D) || within(0x2070, 0x218F) || within(0x2C00, 0x2FEF) ||
            within(0x3001, 0xD7FF) || within(0xF900, 0xFDCF) || within(0xFDF0, 0xFFFD) || within(0x10000, 0xEFFFF)) {
            return true;
        }
        return !first && (scalar == 0xB7 || within(0x300, 0x36F) || within(0x203F, 0x2040));
    }

    // Past the blanks from `stop`: a line end and the next line's
    // indentation, mostly, whose spaces are passed eight at a time. Their
    // classes are or-ed into `seen`.
    [[gnu::always_inline]] const char* pastBlanks(const char* stop, uint16_t& seen) const {
        static_assert(std::endian::native == std::endian::little);
        const char* const start = stop;
        for (;;) {
            if (end_ - stop >= 8) {
                uint64_t word;
                std::memcpy(&word, stop, 8);
                const uint64_t differs = word ^ 0x2020202020202020ULL;
                if (differs == 0) {
                    stop += 8;
                    continue;
                }
                // The first byte that is no space.
                stop += std::countr_zero(differs) / 8;
            }
            if (stop == end_) break;
            const char c = *stop;
            if (c == ' ' || c == '\n' || c == '\t') {
                ++stop;
            } else if (c == '\r') {
                seen |= carriageReturn;
                ++stop;
            } else {
                break;
            }
        }
        if (stop != start) seen |= space;
        return stop;
    }

    // Plain text up to the next markup, known to be blank or not as it is
    // passed (mostly the short indentation between two tags); what it
    // holds is or-ed into runClasses_.
    std::string_view plainRun() {
        const char* stop = at_;
        // Indentation first: blanks only, and ended by a tag.
        uint16_t seen = 0;
        stop = pastBlanks(stop, seen);
        if (stop != end_ && *stop != '<') {
            seen |= visible;
            // Eight bytes at a time while none of them is a "<", a "&", a
            // "]", a 0xEF or below a blank: most of a long text. A word that
            // may hold one is read byte by byte, so a test may also stop at
            // a few bytes that need no look where that makes it cheaper: one
            // finds "<" and "]" together, and with them "=", "\\", "|" and
            // "}" (the bytes that agree with both wherever the two agree);
            // one finds 0xEF and the bytes above it, whose low seven bits
            // carry into the high bit when 0x80 - 0x6F is added.
            constexpr uint64_t ones = 0x0101010101010101ULL;
            constexpr uint64_t highs = 0x8080808080808080ULL;
            for (;;) {
                while (end_ - stop >= 8) {
                    uint64_t word;
                    std::memcpy(&word, stop, 8);
                    const uint64_t lessThanOrBracket = (word ^ (ones * '<')) & (word ^ (ones * ']'));
                    const uint64_t ampersand = word ^ (ones * '&');
                    const uint64_t fromLead = ((word & ~highs) + ones * (0x80 - 0x6F)) & word;
                    const uint64_t special = ((word - ones * 0x20) & ~word) |
                                             ((lessThanOrBracket - ones) & ~lessThanOrBracket) |
                                             ((ampersand - ones) & ~ampersand) | fromLead;
                    if ((special & highs) != 0) break;
                    stop += 8;
                }
                const char* const wordEnd = end_ - stop >= 8 ? stop + 8 : end_;
                while (stop != wordEnd && *stop != '<') seen |= classOf(*stop++);
                if (stop == end_ || *stop == '<') break;
            }
        }
        const std::string_view run(at_, static_cast<size_t>(stop - at_));
        blank_ = blank_ && (seen & ~(space | carriageReturn)) == 0;
        runClasses_ |= seen;
        at_ = stop;
        return run;
    }

    // "<?target ...?>", read as the tree's reading reads it: passed over.
    // The target "xml", in any case, is XML's own: the declaration at the
    // start of the document (which the prolog passes) and nothing else.
    bool skipInstruction() {
        const char* name = at_ + 2;
        const char* stop = pastName(name, name);
        const std::string_view target(name, static_cast<size_t>(stop - name));
        if (target.empty() || (target[0] >= '0' && target[0] <= '9') || target[0] == '-' || target[0] == '.') {
            noteFault(name, "invalid processing instruction target");
            return false;
        }
        if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l') {
            const bool atStart = at_ == begin_ || (at_ == begin_ + 3 && std::string_view(begin_, 3) == "\xEF\xBB\xBF");
            noteFault(at_, target != "xml" ? "reserved processing instruction target"
                           : atStart       ? "invalid XML declaration"
                                           : "XML declaration not at the start of the document");
            return false;
        }
        if (stop == end_ || (!isSpace(*stop) && !(*stop == '?' && stop + 1 != end_ && stop[1] == '>'))) {
            if (stop != end_) noteFault(stop, "invalid processing instruction target");
            return false;
        }
        const auto close = rest().find("?>", static_cast<size_t>(stop - at_));
        if (close == std::string_view::npos || !noFaultIn(rest().substr(0, close), false)) return false;
        at_ += close + 2;
        return true;
    }

    // A text that comments, CDATA sections or processing instructions break
    // up, as the tree's reading joins it: each plain piece decoded alone,
    // the CDATA with its line ends as "\n". False for markup it does not
    // read.
    bool joinedRun(std::string_view first) {
        joined_.clear();
        joinedValid_ = appendDecoded(joined_, first);
        for (;;) {
            if (at_ == end_) return true;
            if (*at_ != '<') {
                runClasses_ = 0;
                const auto run = plainRun();
                if ((runClasses_ & (control | suspect)) != 0 && !noFaultIn(run, true)) return false;
                joinedValid_ = appendDecoded(joined_, run) && joinedValid_;
            } else if (end_ - at_ >= 2 && at_[1] == '?') {
                if (!skipInstruction()) return false;
            } else if (atComment()) {
                // The first "--" ends the comment; the tree's reader takes
                // one before any other character, a "--->" included.
                const auto hyphens = rest().find("--", 4);
                if (hyphens == std::string_view::npos || !noFaultIn(rest().substr(4, hyphens - 4), false)) return false;
                if (hyphens + 2 == rest().size()) return false;
                if (rest()[hyphens + 2] != '>') {
                    noteFault(at_ + hyphens, "\"--\" in a comment");
                    return false;
                }
                at_ += hyphens + 3;
            } else if (atCdata()) {
                const auto close = rest().find("]]>", 9);
                if (close == std::string_view::npos) return false;
                const auto section = rest().substr(9, close - 9);
                uint16_t seen = 0;
                for (const char c : section) seen |= classOf(c);
                if ((seen & (control | suspect)) != 0 && !noFaultIn(section, false)) return false;
                blank_ = blank_ && (seen & ~(space | carriageReturn)) == 0;
                if ((seen & carriageReturn) != 0) {
                    appendLines(joined_, section);
                } else {
                    joined_.append(section);
                }
                cdata_ = true;
                at_ += close + 3;
            } else {
                return true;
            }
        }
    }

    // The text with its line ends as "\n", added to `out`.
    static void appendLines(std::string& out, std::string_view text) {
        for (size_t index = 0; index < text.size(); ++index) {
            if (text[index] != '\r') {
                out += text[index];
                continue;
            }
            out += '\n';
            if (index + 1 < text.size() && text[index + 1] == '\n') ++index;
        }
    }

    // One token; a tag's name is left in name_, a text in `text` (or, when
    // joined_ holds it, in there). Inline, and what is rare kept out of it:
    // this runs twice for every element of a reply.
    Token next(std::string_view& text) {
        if (at_ == end_) return Token::end;
        if (*at_ != '<') {
            blank_ = true;
            cdata_ = false;
            hasJoined_ = false;
            runClasses_ = 0;
            text = plainRun();
            if (at_ != end_ && end_ - at_ >= 2 && (at_[1] == '!' || at_[1] == '?')) return markupAfterText(text);
            if ((runClasses_ & (control | suspect)) != 0 && !noFaultIn(text, true)) return Token::other;
            return Token::text;
        }
        if (end_ - at_ >= 2 && (at_[1] == '!' || at_[1] == '?')) return markupAfterText(text = std::string_view());
        ++at_;
        const bool closing = at_ != end_ && *at_ == '/';
        if (closing) ++at_;
        const char* start = at_;
        while (end_ - at_ >= 4 &&
               (classOf(at_[0]) & classOf(at_[1]) & classOf(at_[2]) & classOf(at_[3]) & nameCharacter) != 0) {
            at_ += 4;
        }
        while (at_ != end_ && isNameCharacter(*at_)) ++at_;
        name_ = std::string_view(start, static_cast<size_t>(at_ - start));
        if (at_ != end_ && *at_ == '>' && !name_.empty() && (classOf(name_[0]) & startsNoName) == 0) {
            ++at_;
            return closing ? Token::close : Token::open;
        }
        return restOfTag(closing);
    }

    // Markup after a "<!" or "<?" that may end or go on with a text.
    [[gnu::noinline]] Token markupAfterText(std::string_view text) {
        if ((runClasses_ & (control | suspect)) != 0 && !noFaultIn(text, true)) return Token::other;
        if (atTextMarkup()) {
            if (text.empty()) {
                blank_ = true;
                cdata_ = false;
                runClasses_ = 0;
            }
            joined_.clear();
            joinedValid_ = true;
            hasJoined_ = true;
            if (!joinedRun(text)) return Token::other;
            return Token::text;
        }
        if (!text.empty()) return Token::text;
        if (rest().starts_with("<!DOCTYPE")) return documentType();
        return Token::other;
    }

    // A tag after its name, unless that ended it: blanks, attributes, "/>".
    [[gnu::noinline]] Token restOfTag(bool closing) {
        if (at_ != end_ && (*at_ & 0x80) != 0) {
            at_ = pastName(name_.data(), at_);
            name_ = std::string_view(name_.data(), static_cast<size_t>(at_ - name_.data()));
        }
        if (name_.empty() || (classOf(name_[0]) & startsNoName) != 0) return Token::other;
        bool spaced = false;
        while (at_ != end_ && isSpace(*at_)) {
            ++at_;
            spaced = true;
        }
        attributeNames_.clear();
        while (!closing && spaced && at_ != end_ && mayGoOnWithName(*at_)) {
            if (!attribute()) return Token::other;
            spaced = false;
            while (at_ != end_ && isSpace(*at_)) {
                ++at_;
                spaced = true;
            }
        }
        if (attributeNames_.size() > kComparedOneByOne && !namesDistinct()) return Token::other;
        if (at_ == end_) return Token::other;
        if (*at_ == '>') {
            ++at_;
            return closing ? Token::close : Token::open;
        }
        if (!closing && *at_ == '/' && at_ + 1 != end_ && at_[1] == '>') {
            at_ += 2;
            return Token::empty;
        }
        return Token::other;
    }

    // name="value" or name='value'; the value is not kept, only checked.
    bool attribute() {
        const char first = *at_;
        if ((first >= '0' && first <= '9') || first == '-' || first == '.') return false;
        const char* const name = at_;
        at_ = pastName(name, at_);
        if (at_ == name || !firstOfItsName(std::string_view(name, static_cast<size_t>(at_ - name)))) return false;
        while (at_ != end_ && isSpace(*at_)) ++at_;
        if (at_ == end_ || *at_ != '=') return false;
        ++at_;
        while (at_ != end_ && isSpace(*at_)) ++at_;
        if (at_ == end_ || (*at_ != '"' && *at_ != '\'')) return false;
        const char quote = *at_++;
        const char* start = at_;
        uint16_t seen = 0;
        while (at_ != end_ && *at_ != quote) seen |= classOf(*at_++);
        if (at_ == end_) return false;
        const std::string_view value(start, static_cast<size_t>(at_ - start));
        ++at_;
        if ((seen & markup) != 0) {
            noteFault(start + value.find('<'), "\"<\" in an attribute value");
            return false;
        }
        if ((seen & (control | suspect)) != 0 && !noFaultIn(value, false)) return false;
        if ((seen & reference) != 0) {
            std::string scratch;
            return appendDecoded(scratch, value);
        }
        return true;
    }

    // A tag's attributes, each named once: a name is compared with those
    // before it while there are few, as a reader that goes on would find
    // the first one named twice. Beyond, they are all sorted once the tag
    // is read, since a tag may hold any number.
    static constexpr size_t kComparedOneByOne = 16;
    bool firstOfItsName(std::string_view name) {
        if (attributeNames_.size() < kComparedOneByOne) {
            for (const auto earlier : attributeNames_) {
                if (earlier == name) {
                    noteFault(name.data(), "duplicate attribute");
                    return false;
                }
            }
        }
        attributeNames_.push_back(name);
        return true;
    }
    [[gnu::noinline]] bool namesDistinct() {
        auto& names = attributeNames_;
        std::sort(names.begin(), names.end(), [](std::string_view a, std::string_view b) {
            return a < b || (a == b && a.data() < b.data());
        });
        // Of each name, the second in the tag is where a reader would stop.
        const char* second = nullptr;
        for (size_t index = 1; index < names.size(); ++index) {
            if (names[index] == names[index - 1] && (second == nullptr || names[index].data() < second)) {
                second = names[index].data();
            }
        }
        if (second == nullptr) return true;
        noteFault(second, "duplicate attribute");
        return false;
    }

    // "<!DOCTYPE name>" with at most a plain external identifier: no
    // internal subset and no quotes, which the tree's reading knows more of.
    Token documentType() {
        const auto close = rest().find('>');
        if (close == std::string_view::npos) return Token::other;
        const auto body = rest().substr(9, close - 9);
        if (body.empty() || !isSpace(body.front())) return Token::other;
        for (const char c : body) {
            if (c == '[' || c == '<' || c == '"' || c == '\'') return Token::other;
        }
        at_ += close + 1;
        return Token::documentType;
    }

    // The trimmed text of the last text token, its references resolved;
    // none for a reference it does not know.
    std::optional<std::string> content(std::string_view text) {
        if (!hasJoined_) return decoded(text);
        if (!joinedValid_) return std::nullopt;
        return trimmed(std::move(joined_));
    }

    // The trimmed text of the last plain text token with its references
    // resolved and its line ends as "\n"; none for a reference it does not
    // know.
    std::optional<std::string> decoded(std::string_view text) {
        if ((runClasses_ & (reference | carriageReturn)) == 0) return std::string(trimmedView(text));
        std::string out;
        out.reserve(text.size());
        if (!appendDecoded(out, text)) return std::nullopt;
        // Trimmed in place: a copy would hold the text twice.
        return trimmed(std::move(out));
    }

    static bool isReferenceName(std::string_view name) {
        if (name.empty() || (name[0] >= '0' && name[0] <= '9') || name[0] == '-' || name[0] == '.') return false;
        for (const char c : name) {
            if (!mayGoOnWithName(c)) return false;
        }
        return true;
    }

    // The text with its references resolved and its line ends as "\n",
    // added to `out`; false (the fault noted) for a reference that is none
    // or that it does not know.
    bool appendDecoded(std::string& out, std::string_view text) {
        for (size_t index = 0; index < text.size(); ++index) {
            const char c = text[index];
            if (c == '\r') {
                out += '\n';
                if (index + 1 < text.size() && text[index + 1] == '\n') ++index;
                continue;
            }
            if (c != '&') {
                out += c;
                continue;
            }
            const char* where = text.data() + index;
            const auto semicolon = text.find(';', index);
            const auto name = semicolon == std::string_view::npos ? std::string_view()
                                                                  : text.substr(index + 1, semicolon - index - 1);
            if (is(name, "lt")) out += '<';
            else if (is(name, "gt")) out += '>';
            else if (is(name, "amp")) out += '&';
            else if (is(name, "quot")) out += '"';
            else if (is(name, "apos")) out += '\'';
            else if (name.size() > 1 && name[0] == '#') {
                const bool hex = name[1] == 'x';
                const auto digits = name.substr(hex ? 2 : 1);
                uint32_t scalar = 0;
                const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), scalar, hex ? 16 : 10);
                if (digits.empty() || result.ec == std::errc::invalid_argument ||
                    result.ptr != digits.data() + digits.size() || digits.front() == '+' || digits.front() == '-') {
                    noteFault(where, "a \"&\" that starts no reference");
                    return false;
                }
                if (result.ec != std::errc() || scalar == 0 || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF) ||
                    scalar == 0xFFFE || scalar == 0xFFFF || (scalar < 0x20 && scalar != '\t' && scalar != '\n' && scalar != '\r')) {
                    noteFault(where, "reference to invalid character number");
                    return false;
                }
                appendUtf8(out, scalar);
            } else {
                noteFault(where, isReferenceName(name) ? "undefined entity" : "a \"&\" that starts no reference");
                return false;
            }
            index = semicolon;
        }
        return true;
    }

    static void appendUtf8(std::string& out, uint32_t scalar) {
        if (scalar < 0x80) {
            out += static_cast<char>(scalar);
        } else if (scalar < 0x800) {
            out += static_cast<char>(0xC0 | (scalar >> 6));
            out += static_cast<char>(0x80 | (scalar & 0x3F));
        } else if (scalar < 0x10000) {
            out += static_cast<char>(0xE0 | (scalar >> 12));
            out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (scalar & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (scalar >> 18));
            out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (scalar & 0x3F));
        }
    }

    // Passes over blanks that a tag follows (the indentation of most
    // replies), which then read as no text at all; else stays. Inline: this
    // runs before almost every tag.
    [[gnu::always_inline]] void skipBlanksBeforeTag() {
        uint16_t seen = 0;
        const char* stop = pastBlanks(at_, seen);
        if (stop != end_ && *stop == '<' && !(end_ - stop >= 2 && (stop[1] == '!' || stop[1] == '?'))) at_ = stop;
    }

    // Inline, unlike memcmp: tags are a few bytes, and mostly the same.
    static bool startsWith(const char* bytes, std::string_view prefix) {
        for (size_t index = 0; index < prefix.size(); ++index) {
            if (bytes[index] != prefix[index]) return false;
        }
        return true;
    }

    // The next token that is no blank text, tried first as the tag that
    // mostly comes there (`expected`, "<name>" or "</name>" with no blanks
    // and no attributes): then it takes a compare instead of a scan.
    [[gnu::always_inline]] Token nextTag(std::string_view& text, std::string_view expected) {
        skipBlanksBeforeTag();
        if (static_cast<size_t>(end_ - at_) >= expected.size() && startsWith(at_, expected)) {
            at_ += expected.size();
            const bool closing = expected[1] == '/';
            name_ = std::string_view(expected.data() + (closing ? 2 : 1), expected.size() - (closing ? 3 : 2));
            return closing ? Token::close : Token::open;
        }
        return nextTag(text);
    }

    // The next token that is no blank text.
    Token nextTag(std::string_view& text) {
        skipBlanksBeforeTag();
        auto token = next(text);
        if (token == Token::text && blank_) token = next(text);
        return token;
    }

    // The text of an element without elements inside, up to its end tag.
    std::optional<std::string> plain(std::string_view element) {
        std::string decodedText;
        const auto text = plainView(element, decodedText);
        if (!text) return std::nullopt;
        if (!decodedText.empty()) return decodedText;
        return std::string(*text);
    }

    // The same in place: a view of the reply's bytes, or of `decodedText`
    // when references or line ends had to be decoded or pieces joined. A
    // base64 text is decoded from it: a copy would be held beside the reply
    // and the decoded bytes, and be as long as the reply.
    std::optional<std::string_view> plainView(std::string_view element, std::string& decodedText) {
        std::string_view text;
        auto token = next(text);
        std::string_view out;
        if (token == Token::text) {
            if (hasJoined_ || (runClasses_ & (reference | carriageReturn)) != 0) {
                auto decoded = content(text);
                if (!decoded) return std::nullopt;
                decodedText = std::move(*decoded);
                out = decodedText;
            } else {
                out = trimmedView(text);
            }
            if (takeEndTag(element)) return out;
            token = next(text);
        }
        if (token != Token::close || name_ != element) return std::nullopt;
        return out;
    }

    // The end tag of `element` when it comes next, exactly as written by
    // every server, taken whole.
    bool takeEndTag(std::string_view element) {
        const size_t length = element.size() + 3;
        if (static_cast<size_t>(end_ - at_) < length || at_[0] != '<' || at_[1] != '/' || at_[length - 1] != '>' ||
            !startsWith(at_ + 2, element)) {
            return false;
        }
        at_ += length;
        name_ = element;
        return true;
    }

    // A value whose start tag was read, up to and with its end tag.
    std::optional<platform::Value> value_(int depth) {
        // Deeper values are refused, once the tree's reading has judged the
        // rest of the reply.
        if (depth + 1 > platform::maximumNesting) return std::nullopt;
        std::string_view text;
        // Blanks and then a tag are no text of the value: its end tag
        // makes it empty, its typed element is all of it.
        skipBlanksBeforeTag();
        auto token = next(text);
        if (token == Token::close) return is(name_, "value") ? std::optional<platform::Value>(std::string()) : std::nullopt;
        if (token == Token::text) {
            const bool blankText = blank_;
            // The next token would overwrite a joined text; a plain one
            // stays in place and is decoded only when it is the value.
            std::optional<std::string> shown;
            if (hasJoined_ || !blankText) shown = content(text);
            const bool joined = hasJoined_;
            std::string_view ignored;
            const auto after = next(ignored);
            if (after == Token::close) {
                if (!is(name_, "value")) return std::nullopt;
                if (!joined && blankText) return platform::Value(std::string());
                if (!shown) return std::nullopt;
                return platform::Value(std::move(*shown));
            }
            if (!blankText) return std::nullopt;
            token = after;
        }
        if (token != Token::open && token != Token::empty) return std::nullopt;
        const auto tag = tagFor(name_);
        std::optional<platform::Value> out;
        if (tag == Tag::array) {
            out = token == Token::empty ? platform::Value(platform::Value::Array{}) : array(depth);
        } else if (tag == Tag::structure) {
            out = token == Token::empty ? platform::Value(platform::Value::Dictionary{}) : structure(depth);
        } else {
            ElementType type = ElementType::string;
            switch (tag) {
            case Tag::integer: type = ElementType::integer; break;
            case Tag::real: type = ElementType::real; break;
            case Tag::boolean: type = ElementType::boolean; break;
            case Tag::date: type = ElementType::date; break;
            case Tag::data: type = ElementType::data; break;
            case Tag::string: break;
            default:
                if (!is(name_, "nil")) return std::nullopt;
                break;
            }
            const auto element = name_;
            if (type == ElementType::data && token == Token::open) {
                std::string decodedText;
                const auto text = plainView(element, decodedText);
                if (!text) return std::nullopt;
                auto bytes = carrowin::base64DecodedSkippingBlanks(*text);
                if (!bytes) return std::nullopt;
                out.emplace(std::move(*bytes));
            } else {
                auto content = token == Token::empty ? std::optional<std::string>(std::string()) : plain(element);
                if (!content) return std::nullopt;
                auto typed = converted(type, *content);
                if (!typed) return std::nullopt;
                if (*typed) {
                    out = std::move(*typed);
                } else {
                    out.emplace(std::move(*content));
                }
            }
        }
        if (!out || nextTag(text, "</value>") != Token::close || !is(name_, "value")) return std::nullopt;
        return out;
    }

    static Tag tagFor(std::string_view name) {
        if (is(name, "array")) return Tag::array;
        if (is(name, "struct")) return Tag::structure;
        if (is(name, "string")) return Tag::string;
        if (is(name, "int") || is(name, "i4") || is(name, "i8")) return Tag::integer;
        if (is(name, "double")) return Tag::real;
        if (is(name, "boolean")) return Tag::boolean;
        if (is(name, "dateTime.iso8601")) return Tag::date;
        if (is(name, "base64")) return Tag::data;
        return Tag::other;
    }

    // A long list grows once more, to about the length that its first
    // values and the rest of the reply suggest, rather than doubling
    // several times: each growth moves every value in it, and a value that
    // holds a struct is moved by touching that struct. What is reserved and
    // not used is never written; it is less than the rest of the reply.
    static constexpr size_t kGuessAfter = 1024;
    void reserveForTheRest(platform::Value::Array& list, const char* start) const {
        const auto read = static_cast<size_t>(at_ - start);
        const auto left = static_cast<size_t>(end_ - at_);
        const size_t perValue = std::max<size_t>(read / list.size(), sizeof(platform::Value));
        list.reserve(list.size() + left / perValue + 1);
    }

    std::optional<platform::Value> array(int depth) {
        platform::Value::Array list;
        std::string_view text;
        const char* const start = at_;
        for (;;) {
            const auto token = nextTag(text);
            if (token == Token::close && is(name_, "array")) return platform::Value(std::move(list));
            if (token == Token::empty && is(name_, "data")) continue;
            if (token != Token::open || !is(name_, "data")) return std::nullopt;
            for (;;) {
                const auto inner = nextTag(text, "<value>");
                if (inner == Token::close && is(name_, "data")) break;
                if (inner == Token::empty && is(name_, "value")) {
                    list.emplace_back(std::string());
                    continue;
                }
                if (inner != Token::open || !is(name_, "value")) return std::nullopt;
                auto item = value_(depth + 1);
                if (!item) return std::nullopt;
                if (list.size() == kGuessAfter) reserveForTheRest(list, start);
                list.push_back(std::move(*item));
            }
        }
    }

    std::optional<platform::Value> structure(int depth) {
        platform::Value::Dictionary map;
        std::string_view text;
        for (;;) {
            const auto token = nextTag(text, "<member>");
            if (token == Token::close && is(name_, "struct")) return platform::Value(std::move(map));
            if (token == Token::empty && is(name_, "member")) continue;
            if (token != Token::open || !is(name_, "member")) return std::nullopt;
            std::optional<std::string> key;
            std::optional<platform::Value> item;
            for (;;) {
                const auto inner = nextTag(text, !key ? "<name>" : !item ? "<value>" : "</member>");
                if (inner == Token::close && is(name_, "member")) break;
                if (inner != Token::open && inner != Token::empty) return std::nullopt;
                if (is(name_, "name") && !key) {
                    key = inner == Token::empty ? std::optional<std::string>(std::string()) : plain("name");
                    if (!key) return std::nullopt;
                } else if (is(name_, "value") && !item) {
                    item = inner == Token::empty ? std::optional<platform::Value>(std::string()) : value_(depth + 1);
                    if (!item) return std::nullopt;
                } else {
                    return std::nullopt;
                }
            }
            if (!key) continue;
            if (!item) item.emplace(std::string());
            // Members in order go to the end without a search.
            if (map.empty() || map.rbegin()->first < *key) {
                map.emplace_hint(map.end(), std::move(*key), std::move(*item));
            } else {
                map.insert_or_assign(std::move(*key), std::move(*item));
            }
        }
    }

    // A UTF-8 byte-order mark and the XML declaration, passed over. A
    // processing instruction whose target only starts with "xml" is none.
    bool prolog() {
        if (rest().starts_with("\xEF\xBB\xBF")) at_ += 3;
        if (rest().starts_with("<?xml") && end_ - at_ > 5 && isSpace(at_[5])) {
            const auto close = rest().find("?>");
            if (close == std::string_view::npos || !noFaultIn(rest().substr(0, close), false)) return false;
            at_ += close + 2;
        }
        return true;
    }

    const char* begin_;
    const char* at_;
    const char* end_;
    State& state_;
    std::string_view name_;
    std::optional<Fault> fault_;
    // The character classes of the last plain text, or-ed.
    uint16_t runClasses_ = 0;
    // Whether the last text token was white space only, held a CDATA
    // section, and (when comments or CDATA broke it up) its joined text.
    bool blank_ = false;
    bool cdata_ = false;
    bool hasJoined_ = false;
    bool joinedValid_ = true;
    std::string joined_;
    std::array<std::string_view, kMaximumDepth> open_{};
    // The names of the attributes of the tag being read.
    std::vector<std::string_view> attributeNames_;
};

// The encoding that the XML declaration names: none or UTF-8 (read as
// they are), US-ASCII (the same, but only ASCII bytes), ISO-8859-1
// (converted to UTF-8 first) or another, which is refused.
enum class Encoding { utf8, ascii, latin1, other };

std::string_view declaredEncodingName(std::span<const uint8_t> bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!text.starts_with("<?xml") || text.size() < 6 || !std::isspace(static_cast<unsigned char>(text[5]))) return {};
    text = text.substr(0, text.find("?>"));
    const auto name = text.find("encoding");
    if (name == std::string_view::npos) return {};
    auto at = name + 8;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at >= text.size() || text[at] != '=') return {};
    ++at;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return {};
    const auto end = text.find(text[at], at + 1);
    if (end == std::string_view::npos) return {};
    return text.substr(at + 1, end - at - 1);
}

Encoding declaredEncoding(std::span<const uint8_t> bytes) {
    const auto name = declaredEncodingName(bytes);
    if (name.empty()) return Encoding::utf8;
    // The server's name can be as long as the reply; none that is read is
    // longer than ten characters, so only a name that short is folded.
    if (name.size() > 10) return Encoding::other;
    std::string folded;
    for (const char c : name) folded += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (folded == "UTF-8" || folded == "UTF8") return Encoding::utf8;
    if (folded == "US-ASCII" || folded == "ASCII") return Encoding::ascii;
    if (folded == "ISO-8859-1" || folded == "ISO8859-1" || folded == "ISO_8859-1" || folded == "LATIN1" ||
        folded == "LATIN-1") {
        return Encoding::latin1;
    }
    return Encoding::other;
}

platform::Data latin1ToUtf8(std::span<const uint8_t> bytes) {
    platform::Data out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (const uint8_t byte : bytes) {
        if (byte < 0x80) {
            out.append(byte);
        } else {
            out.append(static_cast<uint8_t>(0xC0 | (byte >> 6)));
            out.append(static_cast<uint8_t>(0x80 | (byte & 0x3F)));
        }
    }
    return out;
}

size_t firstNonAscii(const uint8_t* bytes, size_t size) {
    for (size_t index = 0; index < size; ++index) {
        if (bytes[index] >= 0x80) return index;
    }
    return size;
}

// Where the reader stopped, as line and column; an offset past the end (the
// document tree's reader may give one) counts as the end.
std::string position(const uint8_t* bytes, size_t size, size_t offset) {
    offset = std::min(offset, size);
    size_t line = 1;
    size_t lineStart = 0;
    for (size_t index = 0; index < offset; ++index) {
        if (bytes[index] == '\n') {
            ++line;
            lineStart = index + 1;
        }
    }
    return " at line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart);
}

// What the document tree's reader makes of a text that holds no "value"
// and no "fault" element (an error page of a proxy, say), found in one pass
// without building the tree: such a text gives no value and no fault, so
// the reader's verdict is all that is left to know, and the tree of a long
// page would take several times its size. It follows that reader step by
// step for the markup it can tell apart (elements without attributes, text,
// an XML declaration at the start) and leaves anything else to the tree.
struct TreeVerdict {
    pugi::xml_parse_status status = pugi::status_ok;
    // Where the reader stopped, as that reader reports it.
    size_t offset = 0;
    // Where the name of a second document element starts.
    std::optional<size_t> secondElement;
};

class TreeVerdictReader {
public:
    TreeVerdictReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

    // None when the text holds something it does not follow.
    std::optional<TreeVerdict> read() {
        // The offsets of the open elements' names are kept in 32 bits.
        if (size_ == 0 || size_ > UINT32_MAX || std::memchr(bytes_, 0, size_) != nullptr) return std::nullopt;
        at_ = size_ >= 3 && bytes_[0] == 0xEF && bytes_[1] == 0xBB && bytes_[2] == 0xBF ? 3 : 0;
        if (std::string_view(reinterpret_cast<const char*>(bytes_ + at_), size_ - at_).starts_with("<?xml") &&
            at_ + 5 < size_ && isSpace(bytes_[at_ + 5])) {
            const auto close = std::string_view(reinterpret_cast<const char*>(bytes_), size_).find("?>", at_);
            if (close == std::string_view::npos) return std::nullopt;
            at_ = close + 2;
        }
        while (at_ < size_) {
            if (bytes_[at_] != '<') {
                // Text, inside an element or not, runs up to the next tag;
                // with none the document ends there.
                const auto* tag = static_cast<const uint8_t*>(std::memchr(bytes_ + at_, '<', size_ - at_));
                if (tag == nullptr) {
                    at_ = size_;
                    break;
                }
                at_ = static_cast<size_t>(tag - bytes_);
                // A "<" that ends a text inside an element ends the document.
                if (!open_.empty() && at_ + 1 == size_) {
                    at_ = size_;
                    break;
                }
            }
            ++at_;
            const auto step = tag();
            if (step == Step::unknown) return std::nullopt;
            if (step == Step::failed) return verdict_;
        }
        if (!open_.empty()) {
            failed(pugi::status_end_element_mismatch, size_);
        } else if (elements_ == 0) {
            // Said of the end of the text, not of its last character.
            verdict_ = {pugi::status_no_document_element, size_, std::nullopt};
        }
        return verdict_;
    }

private:
    enum class Step { read, failed, unknown };

    static bool isSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    // Names start with a letter, "_", ":" or any byte of a multi-byte
    // character, and go on with those, digits, "-" and ".".
    static bool startsName(uint8_t c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
    }
    static bool inName(uint8_t c) { return startsName(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
    // The byte at `index`; the end of the text reads as 0.
    uint8_t at(size_t index) const { return index < size_ ? bytes_[index] : 0; }

    // That reader reports a stop at the end of the text as one at its last
    // character.
    Step failed(pugi::xml_parse_status status, size_t offset) {
        verdict_ = {status, offset == size_ ? size_ - 1 : offset, std::nullopt};
        return Step::failed;
    }

    // The markup after a "<".
    Step tag() {
        const uint8_t first = at(at_);
        if (startsName(first)) return startTag();
        if (first == '/') return endTag();
        if (first == '?' || first == '!') return Step::unknown;
        return failed(pugi::status_unrecognized_tag, at_);
    }

    Step startTag() {
        const size_t name = at_;
        while (inName(at(at_))) ++at_;
        const std::string_view text(reinterpret_cast<const char*>(bytes_ + name), at_ - name);
        if (text == "value" || text == "fault") return Step::unknown;
        if (open_.empty() && ++elements_ == 2) verdict_.secondElement = name;
        const uint8_t after = at(at_++);
        if (after == '>') {
            open_.push_back(static_cast<uint32_t>(name));
            return Step::read;
        }
        if (after == '/') {
            if (at(at_) != '>') return failed(pugi::status_bad_start_element, at_);
            ++at_;
            return Step::read;
        }
        if (after == 0) return failed(pugi::status_bad_start_element, size_);
        if (!isSpace(after)) return failed(pugi::status_bad_start_element, at_);
        while (isSpace(at(at_))) ++at_;
        const uint8_t next = at(at_);
        if (startsName(next)) return Step::unknown; // an attribute
        if (next == '>') {
            ++at_;
            open_.push_back(static_cast<uint32_t>(name));
            return Step::read;
        }
        if (next == '/') {
            ++at_;
            if (at(at_) != '>') return failed(pugi::status_bad_start_element, at_);
            ++at_;
            return Step::read;
        }
        return failed(pugi::status_bad_start_element, at_);
    }

    Step endTag() {
        const size_t mark = ++at_;
        if (open_.empty()) return failed(pugi::status_end_element_mismatch, mark);
        size_t name = open_.back();
        while (inName(at(at_))) {
            // The open element's name ends where its name characters do.
            const uint8_t expected = inName(at(name)) ? at(name) : 0;
            if (at(at_) != expected) return failed(pugi::status_end_element_mismatch, mark);
            ++at_;
            ++name;
        }
        if (inName(at(name))) return failed(pugi::status_end_element_mismatch, mark);
        open_.pop_back();
        while (isSpace(at(at_))) ++at_;
        if (at(at_) != '>') return failed(pugi::status_bad_end_element, at_);
        ++at_;
        return Step::read;
    }

    const uint8_t* bytes_;
    size_t size_;
    size_t at_ = 0;
    size_t elements_ = 0;
    std::vector<uint32_t> open_;
    TreeVerdict verdict_;
};

} // namespace
} // namespace kx_xmlrpc_parser_detail

KxXMLRPCParser::KxXMLRPCParser(platform::Data data) : data_(std::move(data)), view_(data_.data(), data_.size()) {}

KxXMLRPCParser::KxXMLRPCParser(std::span<const uint8_t> bytes) : view_(bytes) {}

KxXMLRPCParser::~KxXMLRPCParser() = default;

void KxXMLRPCParser::abortParsing() {
    if (state_) state_->aborted = true;
}

KxXMLRPCParseResult KxXMLRPCParser::handedOut(KxXMLRPCReadResult read) {
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) return std::optional<ServerValue>();
    return std::optional<ServerValue>(ServerValue(std::move(**read)));
}

KxXMLRPCParseResult KxXMLRPCParser::parse() { return handedOut(read(true)); }

KxXMLRPCParseResult KxXMLRPCParser::parseThroughTree() { return handedOut(read(false)); }

KxXMLRPCReadResult KxXMLRPCParser::read(bool quickly) {
    namespace detail = kx_xmlrpc_parser_detail;
    using Failure = std::optional<std::pair<int64_t, std::string>>;
    const auto freshState = [this] {
        setFault(false);
        state_ = std::make_unique<State>();
        state_->owner = this;
    };
    freshState();
    const auto encoding = detail::declaredEncoding(view_);
    if (encoding == detail::Encoding::other) {
        const auto name = detail::declaredEncodingName(view_);
        isUtf8_ = platform::firstInvalidUtf8(view_.data(), view_.size()) == view_.size();
        // The name is the server's: an error shows only its start.
        return std::unexpected(platform::Error(std::string(errorDomain), unsupportedEncoding,
                                               "unsupported encoding \"" + boundedText(name, 64) + "\""));
    }
    if (encoding == detail::Encoding::latin1) {
        // Read as the UTF-8 text it stands for, which the reply's text then is.
        data_ = detail::latin1ToUtf8(view_);
        view_ = std::span<const uint8_t>(data_.data(), data_.size());
    }
    const auto* bytes = view_.data();
    const size_t size = view_.size();
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    const size_t invalid = encoding == detail::Encoding::ascii ? detail::firstNonAscii(bytes, size)
                                                               : platform::firstInvalidUtf8(bytes, size);
    isUtf8_ = invalid == size;
    // Refusals that the walk over the value finds, the same whichever way
    // the value was read.
    const auto walkFailure = [&]() -> Failure {
        if (state_->tooDeep) {
            return std::pair{nestedTooDeeply,
                             "values nested more than " + std::to_string(platform::maximumNesting) + " deep"};
        }
        if (state_->badBase64) return std::pair{invalidBase64, std::string("a base64 value is not valid Base64")};
        if (state_->faultAfterValue) {
            return std::pair{faultAfterParams, std::string("a fault follows the reply's params")};
        }
        return std::nullopt;
    };
    const auto refused = [&](Failure failure) -> KxXMLRPCReadResult {
        platform::Error error(std::string(errorDomain), failure->first, std::move(failure->second));
        // Errors after the first value are the nodes' to report.
        if (state_->rootSeen) {
            kxlog("[xmlparser] error: '" + error.localizedDescription() + "'", "xmlrpc/KxXMLRPCParser", "parser",
                  __LINE__);
        }
        return std::unexpected(std::move(error));
    };
    const auto notWellFormedFailure = [&](const detail::DirectReader::Fault& fault) -> Failure {
        return std::pair{notWellFormed,
                         "not well-formed (" + std::string(fault.reason) + ")" + detail::position(bytes, size, fault.offset)};
    };
    // XML has no NUL character, and the document tree refuses one; the
    // one-pass readers leave such a reply to it.
    const bool hasNul = size > 0 && std::memchr(bytes, 0, size) != nullptr;
    std::optional<detail::DirectReader::Fault> fault;
    std::optional<size_t> gaveUpAt;
    if (quickly && isUtf8_ && !hasNul) {
        if (auto result = detail::DirectReader(text, *state_).read()) return std::move(*result);
        // The usual shapes read quickest; the others in events.
        freshState();
        detail::DirectReader events(text, *state_);
        if (auto result = events.readEvents()) {
            if (!*result) return std::move(*result);
            if (auto failure = walkFailure()) return refused(std::move(failure));
            return std::move(*result);
        }
        fault = events.fault();
        gaveUpAt = events.offset();
        freshState();
    }
    const auto readerFailure = [&](pugi::xml_parse_status status, size_t offset) -> Failure {
        pugi::xml_parse_result result;
        result.status = status;
        return std::pair{static_cast<int64_t>(status), result.description() + detail::position(bytes, size, offset)};
    };
    const auto invalidToken = [&]() -> Failure {
        return std::pair{static_cast<int64_t>(pugi::status_bad_pcdata), "not well-formed (invalid token)" + detail::position(bytes, size, invalid)};
    };
    const auto junkAfter = [&](size_t offset) -> Failure {
        return std::pair{static_cast<int64_t>(pugi::status_end_element_mismatch), "junk after document element" + detail::position(bytes, size, offset)};
    };
    // The document tree keeps no text outside the document element, so text
    // before the first tag or after the last one is looked for in the bytes.
    const auto junkText = [&]() -> Failure {
        std::string_view rest = text;
        if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
        const auto first = rest.find('<');
        const auto last = rest.rfind('>');
        if (!detail::trimmedView(rest.substr(0, first)).empty() ||
            (last != std::string_view::npos && !detail::trimmedView(rest.substr(last + 1)).empty())) {
            return junkAfter(last == std::string_view::npos ? 0 : last + 1);
        }
        return std::nullopt;
    };
    Failure failure;
    if (const auto verdict = quickly && !hasNul ? detail::TreeVerdictReader(bytes, size).read() : std::nullopt) {
        // No value and no fault: the reader's verdict is the whole outcome.
        if (verdict->status != pugi::status_ok) {
            failure = readerFailure(verdict->status, verdict->offset);
        } else if (!isUtf8_) {
            failure = invalidToken();
        } else if (!(failure = junkText()) && verdict->secondElement) {
            failure = junkAfter(*verdict->secondElement);
        } else if (!failure && fault) {
            failure = notWellFormedFailure(*fault);
        }
        if (failure) return std::unexpected(platform::Error(std::string(errorDomain), failure->first, failure->second));
        return std::optional<platform::Value>();
    }
    // Text that the one-pass readers gave up on is no XML, or has a document
    // type. Its tree would take several times its size: only a short one is
    // judged by the tree's reader, a longer one is refused where they gave up.
    if (quickly && size > treeReadingLimit) {
        if (!isUtf8_) return std::unexpected(platform::Error(std::string(errorDomain), invalidToken()->first, invalidToken()->second));
        if (hasNul) fault = detail::DirectReader::Fault{static_cast<size_t>(static_cast<const uint8_t*>(std::memchr(bytes, 0, size)) - bytes), "invalid character"};
        if (!fault && gaveUpAt && text.substr(*gaveUpAt).starts_with("<!DOCTYPE")) {
            return std::unexpected(platform::Error(std::string(errorDomain), static_cast<int64_t>(pugi::status_bad_doctype),
                                                   "document type declarations are not accepted"));
        }
        failure = notWellFormedFailure(fault.value_or(detail::DirectReader::Fault{gaveUpAt.value_or(0), "invalid token"}));
        return std::unexpected(platform::Error(std::string(errorDomain), failure->first, std::move(failure->second)));
    }
    // White space between elements is kept: inside a text it is text.
    constexpr unsigned options = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_doctype;
    pugi::xml_document document;
    const auto result = document.load_buffer(bytes, size, options, pugi::encoding_utf8);
    if (!result) {
        failure = readerFailure(result.status, static_cast<size_t>(std::max<ptrdiff_t>(result.offset, 0)));
    } else if (!isUtf8_) {
        failure = invalidToken();
    } else {
        failure = junkText();
        size_t elements = 0;
        for (const auto& child : document.children()) {
            if (failure) break;
            if (child.type() == pugi::node_doctype) {
                failure = {static_cast<int64_t>(pugi::status_bad_doctype),
                           "document type declarations are not accepted"};
                break;
            }
            if (child.type() == pugi::node_element && ++elements > 1) {
                failure = junkAfter(child.offset_debug() > 0 ? static_cast<size_t>(child.offset_debug()) : 0);
                break;
            }
        }
    }
    if (failure && failure->second.starts_with("document type")) {
        return std::unexpected(platform::Error(std::string(errorDomain), failure->first, failure->second));
    }
    if (!failure) {
        // The tree's reader takes some text that XML refuses: the one-pass
        // reader tells which, and where.
        State scratch;
        KxXMLRPCParser checker(view_);
        scratch.owner = &checker;
        detail::DirectReader events(text, scratch);
        (void)events.readEvents();
        if (events.fault()) failure = notWellFormedFailure(*events.fault());
    }
    // What was read up to a fault decides the fault flag even when the rest
    // is broken.
    detail::walk(*state_, document);
    if (!failure) failure = walkFailure();
    if (failure) return refused(std::move(failure));
    return std::move(state_->rootValue);
}

} // namespace kx
