#pragma once

#include <cstdint>
#include <string>

namespace platform::ascript {

enum class TokenKind : uint8_t { Word, String, Integer, Real, Symbol, Newline, End };

struct Token {
    TokenKind kind = TokenKind::End;
    uint32_t begin = 0;  // byte offsets into the source
    uint32_t end = 0;
    // Word: folded (lower-case ASCII) spelling; String: the decoded text;
    // Symbol: the operator in its canonical form ("≤" for "<=", "'s", ...).
    std::string text;
    bool piped = false;  // |an identifier| is never a keyword
    int64_t integer = 0;
    double real = 0;
};

}  // namespace platform::ascript
