/*
 * Offers completions for a partly typed AppleScript word from a fixed table. The look-up scans the
 * whole table, collects the entries with the given prefix and sorts them. The results are views of
 * string literals, so they stay valid after the call.
 */
#include "Platform/AppleScript/CompletionWords.hpp"

#include "Platform/AppleScript/Text.hpp"

#include <algorithm>

namespace platform {

namespace {

// Grouped by kind and not sorted, which is why completions sorts its matches. Repeated entries are
// kept: the prefix "list f" returns "list folder" twice. The header states the number of entries,
// so keep it in step when the table changes.
constexpr std::string_view words[] = {
    // keywords
    "about", "above", "after", "against", "and", "around", "as", "at", "back", "before", "beginning", "behind", "below",
    "beneath", "beside", "between", "but", "by", "considering", "contain", "contains", "continue", "copy", "div", "does",
    "eighth", "else", "end", "equal", "equals", "error", "every", "exit", "fifth", "first", "for", "fourth", "from",
    "front", "get", "given", "global", "if", "ignoring", "in", "into", "is", "it", "its", "last", "local", "me",
    "middle", "mod", "my", "ninth", "not", "of", "on", "onto", "or", "over", "prop", "property", "put", "ref",
    "reference", "repeat", "returning", "script", "second", "set", "seventh", "since", "sixth", "some", "tell", "tenth",
    "that", "the|0", "then", "third", "through", "thru", "timeout", "times", "to", "transaction", "try", "until",
    "where", "while", "whose", "with", "without",
    // literals
    "AppleScript", "false", "linefeed", "return", "pi", "quote", "result", "space", "tab", "true",
    // built-in words
    "alias", "application", "boolean", "class", "constant", "date", "file", "integer", "list", "number", "real",
    "record", "string", "text", "activate", "beep", "count", "delay", "launch", "log", "offset", "read", "round", "run",
    "say", "summarize", "write", "character", "characters", "contents", "day", "frontmost", "id", "item", "length",
    "month", "name", "paragraph", "paragraphs", "rest", "reverse", "running", "time", "version", "weekday", "word",
    "words", "year",
    // phrases
    "clipboard info", "the clipboard", "info for", "list folder", "list folder", "mount volume", "path to",
    "choose application", "choose color", "choose file", "choose file name", "choose folder", "choose from list",
    "choose remote application", "choose URL", "display alert", "display dialog", "text item delimiters",
    "current application", "missing value", "apart from", "aside from", "instead of", "out of", "greater than", "isn't",
    "doesn't", "does not", "POSIX file", "POSIX path"};

}  // namespace

std::span<const std::string_view> CompletionWords::all() { return words; }

std::vector<std::string_view> CompletionWords::completions(std::string_view partial) {
    std::vector<std::string_view> out;
    // Counts UTF-16 units and not bytes: "é" is two bytes but one unit and gives nothing, while
    // "wh" is long enough.
    if (ascript::text::utf16Offset(partial, partial.size()) < 2) return out;
    for (auto w : words) {
        // Compares bytes, so case counts: "PO" finds "POSIX file" and "POSIX path", but "po" finds
        // neither.
        if (w.starts_with(partial)) out.push_back(w);
    }
    // UTF-8 byte order is code-point order.
    std::stable_sort(out.begin(), out.end());
    return out;
}

}  // namespace platform
