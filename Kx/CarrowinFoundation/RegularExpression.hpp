#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace carrowin {

// ICU regular expressions over UTF-8 text, with match ranges in UTF-16 code
// units as the drivers' patterns were written against.
class RegularExpression {
public:
    enum Option : unsigned {
        caseInsensitive = 1u << 0,
        allowCommentsAndWhitespace = 1u << 1,
        dotMatchesLineSeparators = 1u << 3,
        anchorsMatchLines = 1u << 4,
    };
    using Options = unsigned;

    // A range in UTF-16 code units of the searched text.
    struct Range {
        int64_t location = 0;
        int64_t length = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };
    // Range 0 is the whole match; a group that took no part has none.
    struct Match {
        std::vector<std::optional<Range>> ranges;
    };

    // Patterns are fixed texts of the program, so one that does not compile
    // is a programming error: thrown as std::invalid_argument.
    explicit RegularExpression(std::string_view pattern, Options options = 0);
    // Absent when the pattern does not compile.
    static std::optional<RegularExpression> make(std::string_view pattern, Options options = 0);

    ~RegularExpression();
    RegularExpression(RegularExpression&&) noexcept;
    RegularExpression& operator=(RegularExpression&&) noexcept;

    const std::string& pattern() const { return pattern_; }
    int64_t numberOfCaptureGroups() const;

    bool match(std::string_view text) const;
    std::vector<Match> matches(std::string_view text) const;
    // The texts of groups 1...n of every match, in order; groups that took
    // no part are skipped, the whole match never included.
    std::vector<std::string> matchValues(std::string_view text) const;
    // Group 1 of the first match: absent without a match or without a group,
    // empty when the group took no part.
    std::optional<std::string> firstMatchGroup(std::string_view text) const;

private:
    struct Compiled;
    RegularExpression(std::string pattern, std::unique_ptr<Compiled> compiled);

    std::string pattern_;
    std::unique_ptr<Compiled> compiled_;
};

} // namespace carrowin
