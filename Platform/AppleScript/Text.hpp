#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

// UTF-8 helpers shared by the lexer and the interpreter. Script text is kept
// as UTF-8; the editor and the error records count in UTF-16 units, so the
// conversion lives here too.
namespace platform::ascript::text {

bool isValidUtf8(std::string_view s);

// Decodes the code point at `pos` and advances `pos`; invalid bytes decode as
// U+FFFD one byte at a time so callers never loop forever.
char32_t decode(std::string_view s, size_t& pos);
void append(std::string& out, char32_t cp);

size_t utf16Offset(std::string_view s, size_t byteOffset);

std::vector<std::string> characters(std::string_view s);
size_t characterCount(std::string_view s);
std::vector<std::string> words(std::string_view s);
std::vector<std::string> paragraphs(std::string_view s);
std::vector<std::string> split(std::string_view s, std::string_view delimiter);
// One piece of a text without splitting all of it: a character when the
// delimiter is empty, else a text item between delimiters. The byte range of
// piece `index` (from 0), found by scanning only up to it; absent past the
// last piece. A text has one text item more than it has delimiters.
std::optional<std::pair<size_t, size_t>> pieceAt(std::string_view s, std::string_view delimiter, size_t index);
size_t pieceCount(std::string_view s, std::string_view delimiter);

std::string fold(std::string_view s);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool containsIgnoringCase(std::string_view haystack, std::string_view needle);
bool startsWithIgnoringCase(std::string_view s, std::string_view prefix);
bool endsWithIgnoringCase(std::string_view s, std::string_view suffix);
int compareIgnoringCase(std::string_view a, std::string_view b);

}  // namespace platform::ascript::text
