#include "Kx/Server/SecretMask.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace kx {

namespace kx_secret_mask_detail {
namespace {

const std::array<std::string_view, 7> kSecretKeys = {"Password phrase", "PIN", "f1", "f2", "f3",
                                                      "PellamApiLogin", "PellamApiPassword"};

constexpr size_t kNotFound = std::string_view::npos;

// A character as a reader of the text ends up seeing it, and where the
// next one starts in the text. A reply's text is masked as it will be read:
// a quote may stand there as `"`, `&quot;`, `&#34;`, `&#x22;`, `&#0034;`,
// once more escaped (`&amp;quot;`), and a key's letters may be references
// too. The printable rendering of a reply shows line ends and tabs as
// "[0A]", "[0D]", "[09]": those read as white space. JSON's escapes are
// read by charAt below, at the level of strings they stand in.
struct Decoded {
    char c;
    size_t next;
};

// Characters outside ASCII are never part of what is looked for.
constexpr char kOther = '\x7F';

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The reference whose name starts at `at` (just after its "&").
std::optional<Decoded> referenceBody(std::string_view text, size_t at) {
    const auto rest = text.substr(std::min(at, text.size()));
    const auto named = [&](std::string_view name, char c) -> std::optional<Decoded> {
        if (rest.starts_with(name)) return Decoded{c, at + name.size()};
        return std::nullopt;
    };
    if (auto found = named("quot;", '"')) return found;
    if (auto found = named("amp;", '&')) return found;
    if (auto found = named("apos;", '\'')) return found;
    if (auto found = named("lt;", '<')) return found;
    if (auto found = named("gt;", '>')) return found;
    if (!rest.starts_with("#")) return std::nullopt;
    const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
    const size_t digitsStart = hex ? 2 : 1;
    // The readers take any number of leading zeros: only the digits after
    // them tell the character.
    size_t significant = digitsStart;
    while (significant < rest.size() && rest[significant] == '0') ++significant;
    size_t semicolon = significant;
    while (semicolon < rest.size() && hexDigit(rest[semicolon]) >= 0 && (hex || rest[semicolon] <= '9')) ++semicolon;
    if (semicolon >= rest.size() || rest[semicolon] != ';' || semicolon == digitsStart) return std::nullopt;
    // More significant digits than these name no character: nothing looked
    // for, but still one reference.
    if (semicolon - significant > 8) return Decoded{kOther, at + semicolon + 1};
    uint64_t scalar = 0;
    const auto* first = rest.data() + significant;
    const auto* last = rest.data() + semicolon;
    if (first != last) {
        const auto result = std::from_chars(first, last, scalar, hex ? 16 : 10);
        if (result.ec != std::errc() || result.ptr != last) return std::nullopt;
    }
    return Decoded{scalar < 0x80 ? static_cast<char>(scalar) : kOther, at + semicolon + 1};
}

Decoded xmlAt(std::string_view text, size_t at) {
    const char c = text[at];
    if (c == '[' && at + 3 < text.size() && text[at + 1] == '0' && text[at + 3] == ']') {
        const char digit = text[at + 2];
        if (digit == '9' || digit == 'A' || digit == 'B' || digit == 'C' || digit == 'D') return {' ', at + 4};
    }
    if (c != '&') return {static_cast<uint8_t>(c) < 0x80 ? c : kOther, at + 1};
    auto decoded = referenceBody(text, at + 1);
    if (!decoded) return {'&', at + 1};
    // "&amp;quot;": a reference whose "&" is itself a reference.
    while (decoded->c == '&') {
        const auto inner = referenceBody(text, decoded->next);
        if (!inner) break;
        decoded = inner;
    }
    return *decoded;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// How far a quote and a key are looked for from one place: the quote of
// JSON written inside a few levels of JSON strings is a few dozen
// characters, and text that only looks like such a quote is not followed
// further at every backslash.
constexpr size_t kKeyWindow = 1024;
// JSON inside JSON strings: the levels of escaping a quote is read at.
constexpr int kDeepestLevel = 6;
// A quote of a lower level: the string being read at this level ends.
constexpr char kClosed = '\x01';

// The character at `at` as the content of a JSON string sees it when the
// string is written `level` strings deep: level 0 is the text itself, its
// references resolved; level n + 1 is what a string written at level n
// holds, its escapes (`\"`, `\\`, `\u0022`, ...) resolved. A quote of
// level n is no character of level n + 1, only the end of its string.
Decoded charAt(std::string_view text, size_t at, int level) {
    if (level == 0) return xmlAt(text, at);
    const auto first = charAt(text, at, level - 1);
    if (first.c == '"' || first.c == kClosed) return {kClosed, at};
    if (first.c != '\\') return first;
    if (first.next >= text.size()) return {kOther, text.size()};
    const auto escaped = charAt(text, first.next, level - 1);
    switch (escaped.c) {
    case kClosed: return {kClosed, at};
    case '"':
    case '\\':
    case '/': return {escaped.c, escaped.next};
    case 'b': return {'\b', escaped.next};
    case 'f': return {'\f', escaped.next};
    case 'n': return {'\n', escaped.next};
    case 'r': return {'\r', escaped.next};
    case 't': return {'\t', escaped.next};
    case 'u': break;
    default: return {kOther, escaped.next};
    }
    uint32_t scalar = 0;
    size_t next = escaped.next;
    for (int digit = 0; digit < 4; ++digit) {
        if (next >= text.size()) return {kOther, text.size()};
        const auto hex = charAt(text, next, level - 1);
        const int value = hexDigit(hex.c);
        if (value < 0) return {kOther, next};
        scalar = scalar << 4 | static_cast<uint32_t>(value);
        next = hex.next;
    }
    return {scalar < 0x80 && scalar != static_cast<uint32_t>(kClosed) ? static_cast<char>(scalar) : kOther, next};
}

size_t skipSpace(std::string_view text, size_t at, int level) {
    while (at < text.size()) {
        const auto decoded = charAt(text, at, level);
        if (!isSpace(decoded.c)) break;
        at = decoded.next;
    }
    return at;
}

// Where `literal` ends when it stands at `at`, read at `level`, else
// kNotFound.
size_t expect(std::string_view text, size_t at, std::string_view literal, int level) {
    if (at == kNotFound) return kNotFound;
    for (const char c : literal) {
        if (at >= text.size()) return kNotFound;
        const auto decoded = charAt(text, at, level);
        if (decoded.c != c) return kNotFound;
        at = decoded.next;
    }
    return at;
}

// ---- JSON: `"KEY": VALUE` at any level of escaping ----

// `"KEY":` with its quotes read at `level` and its letters inside them:
// where the value starts.
size_t jsonSecretValueStart(std::string_view text, size_t at, int level) {
    const auto open = charAt(text, at, level);
    if (open.c != '"') return kNotFound;
    for (const auto key : kSecretKeys) {
        const auto end = expect(text, open.next, key, level + 1);
        if (end == kNotFound || end >= text.size() || charAt(text, end, level).c != '"') continue;
        const auto colon = expect(text, skipSpace(text, charAt(text, end, level).next, level), ":", level);
        if (colon != kNotFound) return skipSpace(text, colon, level);
    }
    return kNotFound;
}

// Where the string whose opening quote ends at `index` ends: after its
// closing quote; the text's end, or the end of the string around it, for
// one that is never closed.
size_t jsonStringEnd(std::string_view text, size_t index, int level) {
    const size_t size = text.size();
    while (index < size) {
        const auto decoded = charAt(text, index, level);
        if (decoded.c == '"') return decoded.next;
        if (decoded.c == kClosed) return index;
        index = decoded.next;
        // A backslash of this level escapes the next character, a quote
        // or a backslash above all.
        if (decoded.c == '\\' && index < size) {
            const auto escaped = charAt(text, index, level);
            if (escaped.c == kClosed) return index;
            index = escaped.next;
        }
    }
    return size;
}

// Where the value at `at`, written at `level`, ends: a string up to its
// closing quote, whatever it holds; an array or object up to its closing
// bracket, blanks and strings inside it included; the text's end, or the
// end of the string around it, for one that is never closed. `at` itself
// when there is no value there.
size_t jsonValueEnd(std::string_view text, size_t at, int level) {
    const size_t size = text.size();
    if (at >= size) return at;
    const auto open = charAt(text, at, level);
    if (open.c == '"') return jsonStringEnd(text, open.next, level);
    if (open.c == '[' || open.c == '{') {
        size_t depth = 0;
        for (size_t index = at; index < size;) {
            const auto decoded = charAt(text, index, level);
            if (decoded.c == kClosed) return index;
            if (decoded.c == '"') {
                index = jsonStringEnd(text, decoded.next, level);
                continue;
            }
            if (decoded.c == '[' || decoded.c == '{') ++depth;
            if ((decoded.c == ']' || decoded.c == '}') && --depth == 0) return decoded.next;
            index = decoded.next;
        }
        return size;
    }
    size_t index = at;
    while (index < size) {
        const auto decoded = charAt(text, index, level);
        if (decoded.c == ',' || decoded.c == '}' || decoded.c == ']' || decoded.c == '<' || decoded.c == kClosed ||
            isSpace(decoded.c)) {
            break;
        }
        index = decoded.next;
    }
    return index;
}

// Log lines are made of masked texts, and a caller that cut a text adds its
// whole length after it: room for that is made at once, so that adding it
// does not double a text of 64 KiB.
constexpr size_t kRoomAfter = 64;

std::string copiedWithRoom(std::string_view text) {
    std::string out;
    out.reserve(text.size() + kRoomAfter);
    out.append(text);
    return out;
}

// One pass, never looking back: a value cut off by the end of the text is
// hidden up to that end.
std::string maskedJson(std::string_view text) {
    std::string out;
    size_t copied = 0;
    size_t at = 0;
    while (at < text.size()) {
        const auto decoded = xmlAt(text, at);
        if (decoded.c == '"' || decoded.c == '\\') {
            // A quote of a deeper level starts with a backslash.
            const auto window = text.substr(0, std::min(text.size(), at + kKeyWindow));
            for (int level = 0; level <= kDeepestLevel; ++level) {
                const auto quote = charAt(window, at, level);
                if (quote.c == '"') {
                    const auto start = jsonSecretValueStart(window, at, level);
                    if (start == kNotFound) break;
                    const auto end = jsonValueEnd(text, start, level);
                    if (end == start) break;
                    out.append(text.substr(copied, start - copied)).append("\"").append(SecretMask::mask).append("\"");
                    copied = end;
                    break;
                }
                if (quote.c != '\\') break;
            }
            if (copied > at) {
                at = copied;
                continue;
            }
        }
        at = decoded.next;
    }
    if (copied == 0) return copiedWithRoom(text);
    out.append(text.substr(copied));
    return out;
}

// ---- XML: the members of a struct ----

// What the readers make of a member: its name is the text of its "name"
// element, references resolved, CDATA read, comments and other elements
// left out, white space around trimmed; its value is its "value" element,
// before or after the name, with anything between. A secret's value is
// hidden wherever it stands; a "name" outside any member hides the value
// that follows it.
class XmlMembers {
public:
    explicit XmlMembers(std::string_view text) : text_(text) { frames_.emplace_back(Kind::other); }

    // None when nothing is hidden: the text stands as it is.
    std::optional<std::string> masked() {
        while (at_ < text_.size()) {
            const auto decoded = xmlAt(text_, at_);
            if (decoded.c == '<' && markup()) continue;
            if (frames_.back().kind == Kind::name && frames_.back().text.size() < kLongestName) {
                frames_.back().text += decoded.c;
            }
            at_ = decoded.next;
        }
        if (copied_ == 0) return std::nullopt;
        out_.append(text_.substr(copied_));
        return std::move(out_);
    }

private:
    enum class Kind { member, name, value, other };
    struct Frame {
        explicit Frame(Kind kind, size_t start = 0, bool hidden = false) : kind(kind), start(start), hidden(hidden) {}
        Kind kind;
        // A member whose name is a secret's; elsewhere, the next value is.
        bool secret = false;
        // Of a value: where its content starts in the output; hidden already.
        size_t start = 0;
        bool hidden = false;
        // Of a member: its values so far, as they stand in the output.
        std::vector<std::pair<size_t, size_t>> values;
        // Of a name: its text so far.
        std::string text;
    };
    // Longer names are no secret's.
    static constexpr size_t kLongestName = 64;
    static constexpr size_t kLongestTag = 1024;

    size_t outputAt(size_t at) const { return out_.size() + (at - copied_); }

    // Where `literal` next stands from `at` on, else kNotFound.
    size_t find(size_t at, std::string_view literal) const {
        while (at < text_.size()) {
            if (expect(text_, at, literal, 0) != kNotFound) return at;
            at = xmlAt(text_, at).next;
        }
        return kNotFound;
    }

    // The same, remembering the last answer: the ends of comments and CDATA
    // that never come are not looked for again at every start.
    struct Search {
        size_t from = kNotFound;
        size_t found = kNotFound;
    };
    size_t find(Search& search, size_t at, std::string_view literal) const {
        if (search.from != kNotFound && search.from <= at && (search.found == kNotFound || search.found >= at)) {
            return search.found;
        }
        search = {at, find(at, literal)};
        return search.found;
    }

    struct Tag {
        std::string name;
        bool closing = false;
        bool empty = false;
        size_t end = 0;
    };

    // The tag at `at`, read within kLongestTag characters.
    std::optional<Tag> tagAt(size_t at) const {
        const auto window = text_.substr(0, std::min(text_.size(), at + kLongestTag));
        Tag tag;
        size_t next = xmlAt(window, at).next;
        if (next < window.size() && xmlAt(window, next).c == '/') {
            tag.closing = true;
            next = xmlAt(window, next).next;
        }
        while (next < window.size()) {
            const auto decoded = xmlAt(window, next);
            const char c = decoded.c;
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.' && c != ':') break;
            tag.name += c;
            next = decoded.next;
        }
        if (tag.name.empty()) return std::nullopt;
        char quote = 0;
        while (next < window.size()) {
            const auto decoded = xmlAt(window, next);
            next = decoded.next;
            if (quote != 0) {
                if (decoded.c == quote) quote = 0;
            } else if (decoded.c == '"' || decoded.c == '\'') {
                quote = decoded.c;
            } else if (decoded.c == '>') {
                tag.end = next;
                return tag;
            } else if (decoded.c == '/' && next < window.size() && xmlAt(window, next).c == '>') {
                tag.empty = true;
                tag.end = xmlAt(window, next).next;
                return tag;
            } else if (decoded.c == '<') {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // Comments, CDATA, processing instructions and tags: true when one was
    // read and passed.
    bool markup() {
        static constexpr std::array<std::tuple<std::string_view, std::string_view, bool>, 3> kSections = {
            std::tuple{"<!--", "-->", false}, std::tuple{"<![CDATA[", "]]>", true}, std::tuple{"<?", "?>", false}};
        for (size_t section = 0; section < kSections.size(); ++section) {
            const auto& [open, close, text] = kSections[section];
            const auto start = expect(text_, at_, open, 0);
            if (start == kNotFound) continue;
            const auto end = find(searches_[section], start, close);
            if (end == kNotFound) return false;
            if (text && frames_.back().kind == Kind::name) {
                for (size_t index = start; index < end && frames_.back().text.size() < kLongestName;) {
                    const auto decoded = xmlAt(text_, index);
                    frames_.back().text += decoded.c;
                    index = decoded.next;
                }
            }
            at_ = expect(text_, end, close, 0);
            return true;
        }
        const auto tag = tagAt(at_);
        if (!tag) return false;
        const auto tagStart = at_;
        at_ = tag->end;
        const bool member = tag->name == "member";
        const bool name = tag->name == "name";
        const bool value = tag->name == "value";
        if (tag->closing) {
            if (member) close(Kind::member);
            if (name) closeName();
            if (value) closeValue(tagStart);
        } else if (tag->empty) {
            if (value && frames_.back().kind != Kind::member) frames_.back().secret = false;
        } else if (member) {
            frames_.emplace_back(Kind::member);
        } else if (name) {
            frames_.emplace_back(Kind::name);
        } else if (value) {
            openValue();
        }
        return true;
    }

    // Pops the frames up to the innermost of `kind`; none when there is no
    // such frame open.
    std::optional<Frame> close(Kind kind) {
        const auto found = std::find_if(frames_.rbegin(), frames_.rend() - 1,
                                        [kind](const Frame& frame) { return frame.kind == kind; });
        if (found == frames_.rend() - 1) return std::nullopt;
        frames_.erase(found.base(), frames_.end());
        auto frame = std::move(frames_.back());
        frames_.pop_back();
        return frame;
    }

    void closeName() {
        auto name = close(Kind::name);
        if (!name) return;
        const auto key = trimmed(name->text);
        if (std::find(kSecretKeys.begin(), kSecretKeys.end(), key) == kSecretKeys.end()) return;
        auto& owner = frames_.back();
        owner.secret = true;
        if (owner.kind != Kind::member || owner.values.empty()) return;
        // The values that came before the name, the last first: what
        // stands after a value moves when the value is hidden.
        out_.append(text_.substr(copied_, at_ - copied_));
        copied_ = at_;
        for (auto value = owner.values.rbegin(); value != owner.values.rend(); ++value) {
            out_.replace(value->first, value->second - value->first, SecretMask::mask);
        }
        owner.values.clear();
    }

    void openValue() {
        auto& owner = frames_.back();
        if (!owner.secret) {
            frames_.emplace_back(Kind::value, outputAt(at_));
            return;
        }
        if (owner.kind != Kind::member) owner.secret = false;
        const auto end = valueEnd(at_);
        out_.append(text_.substr(copied_, at_ - copied_)).append(SecretMask::mask);
        copied_ = at_ = end;
        frames_.emplace_back(Kind::value, 0, true);
    }

    // `end`: where the value's end tag starts.
    void closeValue(size_t end) {
        const auto value = close(Kind::value);
        if (!value || value->hidden) return;
        auto& owner = frames_.back();
        if (owner.kind == Kind::member) owner.values.emplace_back(value->start, outputAt(end));
    }

    // Where the end tag of the value whose content starts at `at` starts;
    // the text's end when it has none.
    size_t valueEnd(size_t at) const {
        int depth = 1;
        while (at < text_.size()) {
            const auto decoded = xmlAt(text_, at);
            if (decoded.c == '<') {
                if (const auto tag = tagAt(at); tag && tag->name == "value" && !tag->empty) {
                    depth += tag->closing ? -1 : 1;
                    if (depth == 0) return at;
                    at = tag->end;
                    continue;
                }
            }
            at = decoded.next;
        }
        return text_.size();
    }

    static std::string trimmed(std::string_view text) {
        while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
        while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
        return std::string(text);
    }

    std::string_view text_;
    std::string out_;
    size_t copied_ = 0;
    size_t at_ = 0;
    std::vector<Frame> frames_;
    std::array<Search, 3> searches_{};
};

} // namespace
} // namespace kx_secret_mask_detail

// The members of XML first, then JSON in what remains: a JSON text may
// stand in the value of a member that is no secret.
std::string SecretMask::masked(std::string_view text) {
    namespace detail = kx_secret_mask_detail;
    // A text without members to hide is not copied before its JSON is
    // looked at: a second copy of a 64 KiB text for nothing.
    const auto members = detail::XmlMembers(text).masked();
    return detail::maskedJson(members ? std::string_view(*members) : text);
}

} // namespace kx
