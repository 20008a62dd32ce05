#pragma once

#include "Kx/CarrowinFoundation/RegularExpression.hpp"
#include "Platform/Core/Value.hpp"

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace carrowin {

// Text with display attributes over ranges of it, as an immutable value:
// every operation returns a new value and leaves its receiver alone.
//
// Ranges are UTF-8 byte offsets into string(). The text is UTF-8 and callers
// cut it with std::string operations, so byte offsets are the unit they can
// use directly; regular-expression matches, which the engine reports in
// UTF-16 units, are converted before they reach a range. Run boundaries
// always fall between code points.
class AttributedString {
public:
    using Attributes = platform::Value::Dictionary;

    // The attribute keys the HTML reader and writer know. Others may be set
    // and are kept, but have no HTML form.
    struct Key {
        // A dictionary; its entries fontBold and fontItalic are true when set.
        static constexpr std::string_view font = "font";
        // Colour text as HTML writes it ("#ff0000", "red").
        static constexpr std::string_view foregroundColor = "foregroundColor";
        // Integer line style; 1 is a single line, 0 none.
        static constexpr std::string_view underlineStyle = "underlineStyle";
        static constexpr std::string_view strikethroughStyle = "strikethroughStyle";
        // URL text.
        static constexpr std::string_view link = "link";
    };
    static constexpr std::string_view fontBold = "bold";
    static constexpr std::string_view fontItalic = "italic";

    struct Range {
        size_t location = 0;
        size_t length = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };
    // Runs cover the whole text in order; neighbours differ in attributes.
    struct Run {
        Range range;
        Attributes attributes;
        friend bool operator==(const Run&, const Run&) = default;
    };

    AttributedString() = default;
    explicit AttributedString(std::string text, Attributes attributes = {});

    // Reads the HTML subset that toHtml writes and the common inline markup:
    // b/strong, i/em, u, s/strike/del, font color, a href, br, block
    // elements as line breaks, character references, collapsed white space
    // outside pre and white-space: pre/pre-wrap. Text that is not UTF-8 or
    // markup left unterminated gives the HTML itself as plain text; the
    // latter is logged.
    static AttributedString fromHtml(std::string_view html);
    // A UTF-8 HTML document of the text, white space preserved. Attributes
    // without an HTML form are left out. Absent (and logged) when the text
    // is not UTF-8.
    std::optional<std::string> toHtml() const;

    const std::string& string() const { return text_; }
    size_t length() const { return text_.size(); }
    bool empty() const { return text_.empty(); }
    const std::vector<Run>& runs() const { return runs_; }
    // The attributes at byte offset `at`; empty past the end.
    Attributes attributes(size_t at) const;
    // One "text{key = value; ...}" group per run, values as JSON.
    std::string description() const;

    AttributedString underlined() const;
    AttributedString struckthrough() const;
    // The attributes added over the whole text; each replaces any value
    // already held under its key.
    AttributedString applying(const Attributes& attributes) const;
    // The attributes added over every match of `pattern`, in match order. A
    // pattern that does not compile gives back a copy of this value.
    AttributedString applyingToRangesMatching(const Attributes& attributes, std::string_view pattern,
                                              RegularExpression::Options options = 0) const;
    // The attributes added over every occurrence of `text`, found left to
    // right without overlap and compared code point by code point.
    AttributedString applyingToOccurrencesOf(const Attributes& attributes, std::string_view text) const;

    AttributedString& operator+=(const AttributedString& right);
    // Appends the text without attributes.
    AttributedString& operator+=(std::string_view right);
    friend AttributedString operator+(AttributedString left, const AttributedString& right) { return left += right; }
    friend AttributedString operator+(AttributedString left, std::string_view right) { return left += right; }

    friend bool operator==(const AttributedString&, const AttributedString&) = default;

private:
    void addAttributes(const Attributes& attributes, Range range);
    void append(std::string_view text, const Attributes& attributes);

    std::string text_;
    std::vector<Run> runs_;
};

// The text with the attributes over its whole length.
AttributedString set(std::string_view text, const AttributedString::Attributes& attributes);

void PrintTo(const AttributedString& value, std::ostream* os);

} // namespace carrowin
