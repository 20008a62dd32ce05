#pragma once

#include "Platform/AppleScript/Token.hpp"

#include <string_view>
#include <vector>

namespace platform::ascript {

// Splits source into tokens. Comments and continued lines are dropped here;
// line ends are kept because they end statements. Throws ScriptException
// (-2741, with the byte range) for text that is not a token.
class Lexer {
public:
    explicit Lexer(std::string_view source) : source_(source) {}
    std::vector<Token> tokenize();

private:
    void skipBlockComment();
    void lexString(char32_t close, size_t start);
    void lexNumber(size_t start);
    void lexWord(size_t start);
    [[noreturn]] void fail(size_t begin, size_t end, const std::string& message) const;
    void push(TokenKind kind, size_t begin, size_t end, std::string text = {});

    std::string_view source_;
    size_t pos_ = 0;
    std::vector<Token> tokens_;
};

}  // namespace platform::ascript
