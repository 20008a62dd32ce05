/*
 * Keeps a UTF-8 text together with attribute runs over byte ranges of it, and converts that pair
 * from and to HTML. Reading goes through HtmlReader: it splits the input into tags and text,
 * tracks the open elements on a stack, and buffers text into pieces of equal attributes that are
 * appended to the result. Writing goes run by run, wrapping the escaped text in the tags its
 * attributes call for. Styling by pattern matches on a cleaned copy of the text and maps the
 * UTF-16 match positions back to bytes. Appending and styling both keep the runs gapless, in order
 * and merged where neighbours are equal.
 */
#include "Kx/CarrowinFoundation/AttributedString.hpp"

#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/Core/Data.hpp"

#include <nlohmann/json.hpp>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <ostream>
#include <utility>

namespace carrowin {

namespace {

using Attributes = AttributedString::Attributes;
using Key = AttributedString::Key;

constexpr std::string_view fromHtmlFailure = "Failed to create attibuted string from html: ";
constexpr std::string_view toHtmlFailure = "Failed to create html from attibuted string: ";

// The platform decoder decides: text it cannot decode counts as not UTF-8. fromHtml and toHtml ask
// this before they read or write anything.
bool isUtf8(std::string_view text) {
    return platform::Data::fromString(text).string(platform::StringEncoding::utf8).has_value();
}

// ASCII only, so the bytes of multi-byte characters pass unchanged and a lowered copy has the same
// length and offsets as its source. skipRawText relies on that.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowercase(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), lower);
    return result;
}

bool isHtmlLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isHtmlDigit(char c) {
    return c >= '0' && c <= '9';
}

// The no-break space is not in this set, so it is neither trimmed nor collapsed and survives as
// text.
bool isHtmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The result is a view into the caller's storage and is valid only as long as that storage is.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isHtmlSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isHtmlSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Zero, surrogates and values outside Unicode become U+FFFD. The check has to come first because
// U8_APPEND_UNSAFE writes whatever it is given without validating it.
void appendCodePoint(std::string& out, UChar32 codePoint) {
    if (codePoint <= 0 || codePoint > 0x10FFFF || U_IS_SURROGATE(codePoint)) {
        codePoint = 0xFFFD;
    }
    char buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, codePoint);
    out.append(buffer, static_cast<size_t>(length));
}

// The text as the regular-expression engine sees it (ill-formed UTF-8
// replaced by U+FFFD, as the engine would replace it), with the byte offset
// into the original text of every UTF-16 unit, so match ranges in UTF-16
// units map back exactly.
struct Utf16Index {
    std::string utf8;
    // One entry per UTF-16 unit and a last one for the end of the text. For "a", U+1F600 and "b"
    // (1, 4 and 1 bytes) it holds 0, 1, 1, 5, 6.
    std::vector<size_t> byteOffsets;

    explicit Utf16Index(std::string_view text) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        const auto length = static_cast<int32_t>(text.size());
        for (int32_t index = 0; index < length;) {
            const auto start = static_cast<size_t>(index);
            UChar32 codePoint = 0;
            U8_NEXT_OR_FFFD(bytes, index, length, codePoint);
            appendCodePoint(utf8, codePoint);
            // A code point above U+FFFF takes two units, and both map to its first byte, so an
            // offset between the halves of a surrogate pair still lands on a code point boundary.
            // The offset recorded is that of the original text, even where the copy received
            // U+FFFD instead.
            byteOffsets.insert(byteOffsets.end(), static_cast<size_t>(U16_LENGTH(codePoint)), start);
        }
        // Lets a match that ends with the text map to its end, and leaves one entry even for empty
        // text, which byteOffset needs for its upper bound.
        byteOffsets.push_back(text.size());
    }

    // Offsets outside the text are pulled to its start or end instead of reading past the table.
    size_t byteOffset(int64_t utf16Offset) const {
        return byteOffsets[static_cast<size_t>(std::clamp<int64_t>(utf16Offset, 0, static_cast<int64_t>(byteOffsets.size()) - 1))];
    }
};

// The text taken literally: each "\E" in it is written outside the quoting,
// so it cannot end the quote early.
std::string literalPattern(std::string_view text) {
    std::string pattern = "\\Q";
    for (size_t from = 0;;) {
        const size_t at = text.find("\\E", from);
        if (at == std::string_view::npos) {
            pattern += text.substr(from);
            break;
        }
        pattern += text.substr(from, at - from);
        // Ends the quote, matches a backslash and an "E" through an escaped backslash, then opens
        // a new quote. The text a\Eb becomes \Qa\E\\E\Qb\E.
        pattern += "\\E\\\\E\\Q";
        from = at + 2;
    }
    return pattern + "\\E";
}

// ---- HTML reading ----

constexpr std::array<std::pair<std::string_view, UChar32>, 25> namedReferences{{
    {"amp", '&'},      {"lt", '<'},        {"gt", '>'},        {"quot", '"'},      {"apos", '\''},
    {"nbsp", 0x00A0},  {"copy", 0x00A9},   {"reg", 0x00AE},    {"trade", 0x2122},  {"hellip", 0x2026},
    {"mdash", 0x2014}, {"ndash", 0x2013},  {"lsquo", 0x2018},  {"rsquo", 0x2019},  {"ldquo", 0x201C},
    {"rdquo", 0x201D}, {"laquo", 0x00AB},  {"raquo", 0x00BB},  {"bull", 0x2022},   {"middot", 0x00B7},
    {"deg", 0x00B0},   {"euro", 0x20AC},   {"times", 0x00D7},  {"shy", 0x00AD},    {"sect", 0x00A7},
}};

// The character reference at the start of `text` (which begins with "&"):
// its UTF-8 text and the bytes it takes; 0 bytes when there is none, and the
// "&" is then an ordinary character.
std::pair<std::string, size_t> characterReference(std::string_view text) {
    std::string decoded;
    // Numeric form: the digits may be decimal, or hexadecimal after an "x" in either case. More
    // than two characters are required because text[2] is read next.
    if (text.size() > 2 && text[1] == '#') {
        const bool hex = text[2] == 'x' || text[2] == 'X';
        size_t index = hex ? 3 : 2;
        const size_t digitsStart = index;
        UChar32 value = 0;
        for (; index < text.size(); ++index) {
            const char c = lower(text[index]);
            int digit = -1;
            if (isHtmlDigit(c)) digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            if (digit < 0) break;
            // Held just above the last code point, so long digit runs cannot overflow.
            value = std::min<UChar32>(value * (hex ? 16 : 10) + digit, 0x110000);
        }
        // "&#" or "&#x" with no digit after it is no reference, so the "&" stays as text.
        if (index == digitsStart) {
            return {};
        }
        // The semicolon is optional for numeric references: in "&#65 x" the reference takes 4
        // bytes and gives "A", and the space stays in the text.
        if (index < text.size() && text[index] == ';') ++index;
        appendCodePoint(decoded, value);
        return {decoded, index};
    }
    size_t index = 1;
    while (index < text.size() && (isHtmlLetter(text[index]) || isHtmlDigit(text[index]))) ++index;
    // Named references do need their semicolon. This leaves a query such as "?a=1&copy=2" in a
    // link unchanged.
    if (index == 1 || index >= text.size() || text[index] != ';') {
        return {};
    }
    const std::string_view name = text.substr(1, index - 1);
    // The comparison is exact, so a name in another case is not found and stays as written.
    const auto found = std::find_if(namedReferences.begin(), namedReferences.end(),
                                    [&](const auto& entry) { return entry.first == name; });
    if (found == namedReferences.end()) {
        return {};
    }
    appendCodePoint(decoded, found->second);
    return {decoded, index + 1};
}

// Works in a single pass and continues after each decoded reference, so its output is not decoded
// again: "&amp;lt;" gives the text "&lt;" and not "<".
std::string decodeCharacterReferences(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (size_t index = 0; index < text.size();) {
        if (text[index] == '&') {
            auto [decoded, used] = characterReference(text.substr(index));
            if (used > 0) {
                result += decoded;
                index += used;
                continue;
            }
        }
        result += text[index++];
    }
    return result;
}

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool isVoidElement(std::string_view name) {
    return isOneOf(name, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
                          "source", "track", "wbr"});
}

// Elements that stand on lines of their own.
bool isBlockElement(std::string_view name) {
    return isOneOf(name, {"p", "div", "pre", "blockquote", "h1", "h2", "h3", "h4", "h5", "h6", "li", "ul", "ol",
                          "dl", "dt", "dd", "table", "tr", "hr", "section", "article", "header", "footer",
                          "nav", "aside", "address", "figure", "form", "center"});
}

// Elements whose content is not text of the document.
bool isRawTextElement(std::string_view name) {
    return isOneOf(name, {"script", "style", "title", "textarea"});
}

// What a style attribute says about keeping white space; absent when it
// says nothing.
std::optional<bool> styleKeepsWhiteSpace(std::string_view style) {
    const std::string text = lowercase(style);
    const size_t property = text.find("white-space");
    if (property == std::string::npos) {
        return std::nullopt;
    }
    // Only the first mention of the property is looked at. A value that does not keep white space
    // gives false rather than absent, which lets a style switch off what the element inherited:
    // "white-space: normal" gives false, "color: red" gives nothing.
    const size_t colon = text.find(':', property);
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    const size_t end = text.find(';', colon);
    const std::string_view value = trimmed(std::string_view(text).substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1));
    return value == "pre" || value == "pre-wrap" || value == "break-spaces";
}

// A tag as parseTag delivers it: element and attribute names in lower case, attribute values with
// their character references decoded.
struct Tag {
    std::string name;
    bool isEnd = false;
    std::map<std::string, std::string> attributes;
};

struct MarkupError {
    std::string description;
};

// Adds to the font dictionary already present instead of replacing it, so bold inside italic ends
// up with both traits. A font value that is not a dictionary is replaced by a new one.
Attributes fontWith(const Attributes& attributes, std::string_view trait) {
    platform::Value::Dictionary font;
    if (const auto found = attributes.find(Key::font); found != attributes.end() && found->second.dictionary()) {
        font = *found->second.dictionary();
    }
    font.insert_or_assign(std::string(trait), true);
    Attributes result = attributes;
    result.insert_or_assign(std::string(Key::font), platform::Value(std::move(font)));
    return result;
}

// A tolerant reader: unknown elements are dropped with their content kept,
// stray end tags are ignored, an end tag closes everything opened after
// its element, and what is still open at the end is closed there. Only
// markup that never ends is an error.
class HtmlReader {
public:
    explicit HtmlReader(std::string_view html) {
        // Line ends are normalised before anything else, as browsers do;
        // a carriage return written as a reference survives.
        input_.reserve(html.size());
        for (size_t index = 0; index < html.size(); ++index) {
            if (html[index] == '\r') {
                input_ += '\n';
                // Skips the line feed of a CR LF pair so that the pair counts as one line end:
                // "a\r\nb\rc" becomes "a\nb\nc".
                if (index + 1 < html.size() && html[index + 1] == '\n') ++index;
            } else {
                input_ += html[index];
            }
        }
    }

    // Meant to be called once per reader, since it moves the result out. On an error the text
    // collected so far is not returned.
    std::expected<AttributedString, MarkupError> read() {
        size_t index = 0;
        while (index < input_.size()) {
            if (input_[index] != '<') {
                size_t end = input_.find('<', index);
                if (end == std::string::npos) end = input_.size();
                // References are decoded after the text has been cut at the next "<", so a "<"
                // written as a reference becomes text and cannot start a tag.
                text(decodeCharacterReferences(std::string_view(input_).substr(index, end - index)));
                index = end;
                continue;
            }
            auto next = markup(index);
            if (!next) {
                return std::unexpected(next.error());
            }
            // No markup begins here. The "<" goes out as text and the index moves on by one,
            // without which the loop would stay at this position.
            if (*next == index) {
                text("<");
                ++index;
            } else {
                index = *next;
            }
        }
        // Closing a block element can still add a line break, so this has to happen before the
        // final flush. A paragraph "a" left open at the end therefore reads as "a\n".
        while (!open_.empty()) {
            close(open_.size() - 1);
        }
        flush();
        return std::move(result_);
    }

private:
    // Each entry carries the complete state in force inside the element, copied from its parent
    // and then adjusted. Popping the entry is all it takes to restore the outer state.
    struct Element {
        std::string name;
        Attributes attributes;
        bool keepsWhiteSpace = false;
        bool dropsText = false;
    };

    // The reference points into the top of open_ and is invalid once the stack changes, so it is
    // used at once; put copies the attributes if it has to keep them.
    const Attributes& current() const {
        static const Attributes none;
        return open_.empty() ? none : open_.back().attributes;
    }
    bool keepsWhiteSpace() const { return !open_.empty() && open_.back().keepsWhiteSpace; }
    bool dropsText() const { return !open_.empty() && open_.back().dropsText; }

    // The index after the markup at `start`, `start` itself when the "<"
    // there begins no markup.
    std::expected<size_t, MarkupError> markup(size_t start) {
        const std::string_view rest = std::string_view(input_).substr(start);
        if (rest.starts_with("<!--")) {
            // The search starts behind the opening four characters so that its dashes cannot also
            // serve as the end of the comment.
            const size_t end = input_.find("-->", start + 4);
            if (end == std::string::npos) {
                return std::unexpected(MarkupError{"unterminated comment at offset " + std::to_string(start)});
            }
            return end + 3;
        }
        if (rest.starts_with("<!") || rest.starts_with("<?")) {
            const size_t end = input_.find('>', start);
            if (end == std::string::npos) {
                return std::unexpected(MarkupError{"unterminated declaration at offset " + std::to_string(start)});
            }
            return end + 1;
        }
        const bool isEnd = rest.starts_with("</");
        const size_t nameStart = start + (isEnd ? 2 : 1);
        // A tag name has to start with a letter, which keeps "a < b" and "<3" as text.
        if (nameStart >= input_.size() || !isHtmlLetter(input_[nameStart])) {
            return start;
        }
        auto tag = parseTag(nameStart, isEnd);
        if (!tag) {
            return std::unexpected(MarkupError{"unterminated tag at offset " + std::to_string(start)});
        }
        // Cleared before startTag can set it again: the line feed dropped after a pre tag must
        // follow directly, and any other tag in between cancels that. Comments and declarations
        // return earlier and leave the flag alone.
        afterPre_ = false;
        if (isEnd) {
            endTag(tag->first.name);
            return tag->second;
        }
        // These elements are jumped over as a whole and are not pushed on the stack, so markup
        // inside them is not interpreted.
        if (isRawTextElement(tag->first.name)) {
            return skipRawText(tag->first.name, tag->second);
        }
        startTag(tag->first);
        return tag->second;
    }

    // The tag whose name begins at `index`, and the index after its ">".
    std::optional<std::pair<Tag, size_t>> parseTag(size_t index, bool isEnd) const {
        Tag tag;
        tag.isEnd = isEnd;
        const auto isNameEnd = [](char c) { return isHtmlSpace(c) || c == '/' || c == '>'; };
        while (index < input_.size() && !isNameEnd(input_[index])) tag.name += lower(input_[index++]);
        while (index < input_.size()) {
            const char c = input_[index];
            if (c == '>') {
                return std::make_pair(std::move(tag), index + 1);
            }
            // A stray "/" is treated like space, so a self-closing tag reads the same as a plain
            // start tag.
            if (isHtmlSpace(c) || c == '/') {
                ++index;
                continue;
            }
            // The character here is not a space, "/" or ">", so either the name takes at least one
            // character or an "=" is consumed below. That guarantees the loop moves forward.
            std::string name;
            while (index < input_.size() && !isNameEnd(input_[index]) && input_[index] != '=') {
                name += lower(input_[index++]);
            }
            while (index < input_.size() && isHtmlSpace(input_[index])) ++index;
            std::string value;
            if (index < input_.size() && input_[index] == '=') {
                ++index;
                while (index < input_.size() && isHtmlSpace(input_[index])) ++index;
                if (index < input_.size() && (input_[index] == '"' || input_[index] == '\'')) {
                    // A quoted value runs to the same quote character, so a ">" or the other kind
                    // of quote inside it does not end the tag. Without a closing quote the whole
                    // tag counts as unterminated.
                    const size_t close = input_.find(input_[index], index + 1);
                    if (close == std::string::npos) {
                        return std::nullopt;
                    }
                    value = input_.substr(index + 1, close - index - 1);
                    index = close + 1;
                } else {
                    // An unquoted value ends only at white space or ">", so it may contain "/", as
                    // paths do.
                    while (index < input_.size() && !isHtmlSpace(input_[index]) && input_[index] != '>') {
                        value += input_[index++];
                    }
                }
            }
            if (!name.empty()) {
                // When an attribute is repeated the first one is kept. An attribute without a
                // value is stored with an empty string.
                tag.attributes.try_emplace(std::move(name), decodeCharacterReferences(value));
            }
        }
        return std::nullopt;
    }

    // The end tag is searched in a lowered copy, whose offsets equal those of the input once
    // `index` is added. If the element is not closed, the rest of the input is skipped and no
    // error is raised.
    size_t skipRawText(const std::string& name, size_t index) const {
        const std::string lowered = lowercase(std::string_view(input_).substr(index));
        const size_t found = lowered.find("</" + name);
        if (found == std::string::npos) {
            return input_.size();
        }
        const size_t close = input_.find('>', index + found);
        return close == std::string::npos ? input_.size() : close + 1;
    }

    void startTag(const Tag& tag) {
        const std::string& name = tag.name;
        // Writes a line feed even directly after another one, unlike lineBreak, so two in a row
        // make an empty line. A space waiting before it is dropped, as it would end the line.
        if (name == "br") {
            pendingSpace_ = false;
            put("\n", current());
            return;
        }
        // Done before the element is pushed, so the line feed gets the attributes of the
        // surrounding element.
        if (isBlockElement(name)) {
            lineBreak();
        }
        // Void elements have no end tag. Pushed on the stack, they would stay open around the
        // content that follows them.
        if (isVoidElement(name)) {
            return;
        }
        // Starts as a copy of the parent's state; the branches below change only this copy.
        Element element{name, current(), keepsWhiteSpace(), dropsText()};
        Attributes& attributes = element.attributes;
        if (isOneOf(name, {"b", "strong"})) {
            attributes = fontWith(attributes, AttributedString::fontBold);
        } else if (isOneOf(name, {"i", "em"})) {
            attributes = fontWith(attributes, AttributedString::fontItalic);
        } else if (name == "u") {
            attributes.insert_or_assign(std::string(Key::underlineStyle), 1);
        } else if (isOneOf(name, {"s", "strike", "del"})) {
            attributes.insert_or_assign(std::string(Key::strikethroughStyle), 1);
        } else if (name == "font") {
            if (const auto color = tag.attributes.find("color"); color != tag.attributes.end() && !trimmed(color->second).empty()) {
                attributes.insert_or_assign(std::string(Key::foregroundColor), trimmed(color->second));
            }
        } else if (name == "a") {
            if (const auto href = tag.attributes.find("href"); href != tag.attributes.end()) {
                attributes.insert_or_assign(std::string(Key::link), trimmed(href->second));
            }
        } else if (name == "head") {
            element.dropsText = true;
        }
        if (name == "pre") {
            element.keepsWhiteSpace = true;
            afterPre_ = true;
        }
        // Comes after the pre branch so that an explicit style wins over the element's default.
        if (const auto style = tag.attributes.find("style"); style != tag.attributes.end()) {
            if (const auto keeps = styleKeepsWhiteSpace(style->second)) {
                element.keepsWhiteSpace = *keeps;
            }
        }
        open_.push_back(std::move(element));
    }

    void endTag(const std::string& name) {
        // Searches from the innermost element, so nested elements of one name close one at a time.
        // The test runs before the decrement, which makes the loop end correctly for an empty
        // stack too.
        for (size_t index = open_.size(); index-- > 0;) {
            if (open_[index].name == name) {
                close(index);
                return;
            }
        }
    }

    // Closes the element at `index` and every element opened inside it.
    void close(size_t index) {
        while (open_.size() > index) {
            const bool block = isBlockElement(open_.back().name);
            // The break is written before the pop, so it carries the attributes of the element
            // being closed.
            if (block) {
                lineBreak();
            }
            open_.pop_back();
        }
    }

    // Starts a new line only if the current one has content. Consecutive blocks thus share one
    // line feed: paragraphs "a" and "b" read as "a\nb\n", and nothing is written at the very
    // start.
    void lineBreak() {
        pendingSpace_ = false;
        if (last_ && *last_ != '\n') {
            put("\n", current());
        }
    }

    void text(std::string_view decoded) {
        if (dropsText()) {
            return;
        }
        // One line feed directly after a pre start tag belongs to the markup and is not text; a
        // second one is kept.
        if (afterPre_) {
            afterPre_ = false;
            if (decoded.starts_with('\n')) decoded.remove_prefix(1);
        }
        if (keepsWhiteSpace()) {
            pendingSpace_ = false;
            put(decoded, current());
            return;
        }
        // Runs of white space become one space, none at the start of a line;
        // the space is written only once something follows it on its line.
        size_t index = 0;
        while (index < decoded.size()) {
            if (isHtmlSpace(decoded[index])) {
                // Only the first space of a run is remembered, with the attributes in force there,
                // and the state outlives this call. In "a " followed by a bold " c", the single
                // space is plain and only "c" is bold.
                if (!pendingSpace_ && last_ && *last_ != '\n') {
                    pendingSpace_ = true;
                    pendingSpaceAttributes_ = current();
                }
                ++index;
                continue;
            }
            size_t end = index;
            while (end < decoded.size() && !isHtmlSpace(decoded[end])) ++end;
            if (pendingSpace_) {
                pendingSpace_ = false;
                put(" ", pendingSpaceAttributes_);
            }
            put(decoded.substr(index, end - index), current());
            index = end;
        }
    }

    // Collects text of equal attributes in piece_, so that tags which change nothing do not split
    // it. All output of the reader passes through here, which keeps last_ correct.
    void put(std::string_view text, const Attributes& attributes) {
        if (text.empty()) {
            return;
        }
        if (!piece_.empty() && attributes != pieceAttributes_) {
            flush();
        }
        if (piece_.empty()) {
            pieceAttributes_ = attributes;
        }
        piece_ += text;
        last_ = text.back();
    }

    // Harmless with nothing buffered, since an empty piece makes no run. The explicit clears are
    // needed because a moved-from string or dictionary is left in an unspecified state, and put
    // tests whether piece_ is empty.
    void flush() {
        result_ += AttributedString(std::move(piece_), std::move(pieceAttributes_));
        piece_.clear();
        pieceAttributes_.clear();
    }

    std::string input_;
    // The open elements, outermost first; the last one determines how text is treated.
    std::vector<Element> open_;
    AttributedString result_;
    std::string piece_;
    Attributes pieceAttributes_;
    // The last byte written, absent until there is one. It outlives a flush, so line starts are
    // recognised after piece_ has been emptied.
    std::optional<char> last_;
    // A collapsed space has been seen but not written; a line break or the end of the input
    // discards it.
    bool pendingSpace_ = false;
    Attributes pendingSpaceAttributes_;
    bool afterPre_ = false;
};

// ---- HTML writing ----

std::string escaped(std::string_view text, bool inAttribute) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': result += "&amp;"; break;
        case '<': result += "&lt;"; break;
        case '>': result += "&gt;"; break;
        // Line ends are normalised when read; a reference keeps this one.
        case '\r': result += "&#13;"; break;
        // A double quote matters only inside an attribute, because tagsFor puts the values in
        // double quotes.
        case '"':
            result += inAttribute ? "&quot;" : "\"";
            break;
        default: result += c;
        }
    }
    return result;
}

// A missing key, a value with no integer reading and 0 all count as not set, so an underline style
// of 0 writes no tag.
bool isSet(const Attributes& attributes, std::string_view key) {
    const auto found = attributes.find(key);
    return found != attributes.end() && found->second.asInt().value_or(0) != 0;
}

bool hasFontTrait(const Attributes& attributes, std::string_view trait) {
    const auto found = attributes.find(Key::font);
    if (found == attributes.end()) {
        return false;
    }
    const platform::Value* value = found->second.find(trait);
    return value && value->asBool().value_or(false);
}

std::optional<std::string> stringAttribute(const Attributes& attributes, std::string_view key) {
    const auto found = attributes.find(key);
    return found == attributes.end() ? std::nullopt : found->second.asString();
}

// The opening and closing tags of a run, outermost first.
std::vector<std::pair<std::string, std::string>> tagsFor(const Attributes& attributes) {
    // HtmlReader::startTag has a matching branch for every tag built here. A new tag needs a
    // branch there too, or its attribute is lost when the HTML is read back.
    std::vector<std::pair<std::string, std::string>> tags;
    if (const auto link = stringAttribute(attributes, Key::link)) {
        tags.emplace_back("<a href=\"" + escaped(*link, true) + "\">", "</a>");
    }
    if (const auto color = stringAttribute(attributes, Key::foregroundColor)) {
        tags.emplace_back("<font color=\"" + escaped(*color, true) + "\">", "</font>");
    }
    if (hasFontTrait(attributes, AttributedString::fontBold)) tags.emplace_back("<b>", "</b>");
    if (hasFontTrait(attributes, AttributedString::fontItalic)) tags.emplace_back("<i>", "</i>");
    if (isSet(attributes, Key::underlineStyle)) tags.emplace_back("<u>", "</u>");
    if (isSet(attributes, Key::strikethroughStyle)) tags.emplace_back("<s>", "</s>");
    return tags;
}

} // namespace

AttributedString::AttributedString(std::string text, Attributes attributes) : text_(std::move(text)) {
    // Empty text gets no run, even when attributes are given. Such a value equals a
    // default-constructed one, and no run has length zero.
    if (!text_.empty()) {
        runs_.push_back(Run{{0, text_.size()}, std::move(attributes)});
    }
}

AttributedString AttributedString::fromHtml(std::string_view html) {
    // Input that is not UTF-8 comes back as plain text before the reader sees it, and this case is
    // not logged.
    if (!isUtf8(html)) {
        return AttributedString(std::string(html));
    }
    auto result = HtmlReader(html).read();
    if (!result) {
        kx::kxlog(std::string(fromHtmlFailure) + "\"" + std::string(html) + "\":\n\t" + result.error().description,
                  __FILE__, "init(html:)", __LINE__);
        return AttributedString(std::string(html));
    }
    return std::move(*result);
}

std::optional<std::string> AttributedString::toHtml() const {
    if (!isUtf8(text_)) {
        kx::kxlog(std::string(toHtmlFailure) + "\"" + description() + "\":\n\tthe text is not UTF-8", __FILE__,
                  "toHtml", __LINE__);
        return std::nullopt;
    }
    // The body keeps white space, so line breaks and runs of spaces read
    // back as they are without markup of their own.
    std::string html =
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\">\n</head>\n<body style=\"white-space: pre-wrap\">";
    // Each run opens and closes all of its own tags, so no element spans two runs and closing in
    // reverse order is enough to nest them properly.
    for (const Run& run : runs_) {
        const auto tags = tagsFor(run.attributes);
        for (const auto& tag : tags) html += tag.first;
        html += escaped(std::string_view(text_).substr(run.range.location, run.range.length), false);
        for (auto tag = tags.rbegin(); tag != tags.rend(); ++tag) html += tag->second;
    }
    // The line feeds written here do not come back as text: outside the body white space is
    // collapsed, and a space with nothing after it is not written.
    html += "</body>\n</html>\n";
    return html;
}

// Runs are half-open: with runs of 3 and 2 bytes, offset 3 belongs to the second run and offset 5
// gives no attributes.
AttributedString::Attributes AttributedString::attributes(size_t at) const {
    for (const Run& run : runs_) {
        if (at >= run.range.location && at < run.range.location + run.range.length) {
            return run.attributes;
        }
    }
    return {};
}

// A run without attributes still gets its braces, so plain "a" prints as "a{}" and underlined "a"
// as "a{underlineStyle = 1; }".
std::string AttributedString::description() const {
    std::string result;
    for (const Run& run : runs_) {
        result += text_.substr(run.range.location, run.range.length);
        result += "{";
        for (const auto& [key, value] : run.attributes) {
            result += key + " = " + value.toJson().dump() + "; ";
        }
        result += "}";
    }
    return result;
}

AttributedString AttributedString::underlined() const {
    return applying({{std::string(Key::underlineStyle), 1}});
}

AttributedString AttributedString::struckthrough() const {
    return applying({{std::string(Key::strikethroughStyle), 1}});
}

AttributedString AttributedString::applying(const Attributes& attributes) const {
    AttributedString copy = *this;
    copy.addAttributes(attributes, {0, text_.size()});
    return copy;
}

AttributedString AttributedString::applyingToRangesMatching(const Attributes& attributes, std::string_view pattern,
                                                            RegularExpression::Options options) const {
    const auto expression = RegularExpression::make(pattern, options);
    if (!expression) {
        return *this;
    }
    // Built once for all matches. It stays valid while the copy is styled, because addAttributes
    // changes runs and leaves the text alone.
    const Utf16Index index(text_);
    AttributedString copy = *this;
    for (const auto& match : expression->matches(index.utf8)) {
        // Only the range of the whole match is used; capture groups do not affect the styling.
        if (match.ranges.empty() || !match.ranges.front()) {
            continue;
        }
        const auto& whole = *match.ranges.front();
        const size_t start = index.byteOffset(whole.location);
        // The end is mapped as a position of its own, since a length in UTF-16 units is not a
        // length in bytes. In U+00E9, U+1F600, "x", a match of "x" is at unit 3 with length 1 and
        // maps to bytes 6 to 7.
        const size_t end = index.byteOffset(whole.location + whole.length);
        copy.addAttributes(attributes, {start, end - start});
    }
    return copy;
}

AttributedString AttributedString::applyingToOccurrencesOf(const Attributes& attributes, std::string_view text) const {
    // An empty text changes nothing: its matches are empty ranges, which addAttributes ignores.
    return applyingToRangesMatching(attributes, literalPattern(text));
}

AttributedString& AttributedString::operator+=(const AttributedString& right) {
    // Appending to itself would grow runs_ while the loop below iterates over it, so a copy is
    // appended instead.
    if (&right == this) {
        const AttributedString copy = right;
        return *this += copy;
    }
    for (const Run& run : right.runs_) {
        append(std::string_view(right.text_).substr(run.range.location, run.range.length), run.attributes);
    }
    return *this;
}

AttributedString& AttributedString::operator+=(std::string_view right) {
    append(right, {});
    return *this;
}

// Extends the last run when the attributes are equal and otherwise adds one, so neighbouring runs
// keep differing. The text is appended last because the new run starts at the old size: adding
// "cde" to "ab" makes a run at 2 with length 3.
void AttributedString::append(std::string_view text, const Attributes& attributes) {
    if (text.empty()) {
        return;
    }
    if (!runs_.empty() && runs_.back().attributes == attributes) {
        runs_.back().range.length += text.size();
    } else {
        runs_.push_back(Run{{text_.size(), text.size()}, attributes});
    }
    text_ += text;
}

void AttributedString::addAttributes(const Attributes& attributes, Range range) {
    // Both ends are limited to the text, so a range that reaches past it is cut, and one entirely
    // outside it changes nothing.
    const size_t start = std::min(range.location, text_.size());
    const size_t end = std::min(range.location + range.length, text_.size());
    if (start >= end || attributes.empty()) {
        return;
    }
    std::vector<Run> result;
    // The range can cut at most two runs, one at each end, so the result has at most two runs more
    // than before.
    result.reserve(runs_.size() + 2);
    // Expects its pieces in order and without gaps. Empty pieces are dropped and a piece equal to
    // its predecessor is merged into it: underlining bytes 2 to 4 after an underlined 0 to 2
    // leaves one run from 0 to 4.
    const auto add = [&](size_t from, size_t to, Attributes runAttributes) {
        if (from >= to) {
            return;
        }
        if (!result.empty() && result.back().attributes == runAttributes) {
            result.back().range.length += to - from;
        } else {
            result.push_back(Run{{from, to - from}, std::move(runAttributes)});
        }
    };
    for (const Run& run : runs_) {
        const size_t runStart = run.range.location;
        const size_t runEnd = runStart + run.range.length;
        // Splits the run into the parts before, inside and after the range: run 0 to 10 with range
        // 3 to 5 gives 0 to 3, 3 to 5 and 5 to 10. For a run outside the range both values clamp
        // to the same end, so the middle part is empty and the run is kept as it was.
        const size_t overlapStart = std::clamp(start, runStart, runEnd);
        const size_t overlapEnd = std::clamp(end, runStart, runEnd);
        Attributes merged = run.attributes;
        for (const auto& [key, value] : attributes) {
            // The new value replaces one already held under the same key; other keys of the run
            // stay.
            merged.insert_or_assign(key, value);
        }
        add(runStart, overlapStart, run.attributes);
        add(overlapStart, overlapEnd, std::move(merged));
        add(overlapEnd, runEnd, run.attributes);
    }
    runs_ = std::move(result);
}

AttributedString set(std::string_view text, const AttributedString::Attributes& attributes) {
    return AttributedString(std::string(text), attributes);
}

void PrintTo(const AttributedString& value, std::ostream* os) {
    *os << value.description();
}

} // namespace carrowin
