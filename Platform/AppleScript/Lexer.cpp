/*
 * Splits AppleScript source text into a flat list of tokens, each carrying its text and the byte
 * range it came from. The main loop decodes one character, uses it to choose a branch, and hands
 * strings, numbers, words and block comments to helpers. All of them share one read position and
 * one token list: a helper starts from the position the loop left or rewound to, and leaves it
 * just past what it consumed. Line breaks become tokens, while spaces, comments and continued line
 * ends do not. Input that fits no rule ends the scan with a syntax error exception holding the
 * offending range.
 */
#include "Platform/AppleScript/Lexer.hpp"

#include "Platform/AppleScript/AppleScriptError.hpp"
#include "Platform/AppleScript/ScriptException.hpp"
#include "Platform/AppleScript/Text.hpp"

#include <cmath>
#include <cstdlib>

namespace platform::ascript {

namespace {

// Outside ASCII, everything counts as a letter except the characters listed below, so accented or
// CJK names need no table. A character that must end a word or stand as an operator has to be in
// that list.
bool isWordStart(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    // Operator and quotation characters outside ASCII are not part of words.
    switch (c) {
    case 0x2260: case 0x2264: case 0x2265: case 0xAC: case 0xAB: case 0xBB: case 0x201C: case 0x201D:
    case 0x2018: case 0x2019: case 0xF7: case 0xD7: case 0xA0: case 0x2028: case 0x2029: case 0xFFFD:
        return false;
    default:
        return true;
    }
}

bool isWordChar(char32_t c) { return isWordStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

// Does not return. The range is in byte offsets into the source, like the ranges stored on tokens.
void Lexer::fail(size_t begin, size_t end, const std::string& message) const {
    throw ScriptException(platform::errors::syntaxError, message, static_cast<uint32_t>(begin), static_cast<uint32_t>(end));
}

void Lexer::push(TokenKind kind, size_t begin, size_t end, std::string text) {
    Token t;
    t.kind = kind;
    t.begin = static_cast<uint32_t>(begin);
    t.end = static_cast<uint32_t>(end);
    t.text = std::move(text);
    tokens_.push_back(std::move(t));
}

// Each pass either consumes input or throws, so the loop ends. The token list is moved out at the
// end and the position stays at the end of the source, so a lexer object serves one call.
std::vector<Token> Lexer::tokenize() {
    while (pos_ < source_.size()) {
        size_t start = pos_;
        char32_t c = text::decode(source_, pos_);
        if (c == ' ' || c == '\t' || c == 0xA0 || c == '\f' || c == '\v') continue;
        if (c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029) {
            // CR LF is taken as one line break.
            if (c == '\r' && pos_ < source_.size() && source_[pos_] == '\n') ++pos_;
            // Blank lines collapse: "a", three line breaks and "b" give word, newline, word. A
            // break at the very start of the source still yields one token.
            if (tokens_.empty() || tokens_.back().kind != TokenKind::Newline) push(TokenKind::Newline, start, pos_);
            continue;
        }
        if (c == 0xAC) {
            // "¬" continues the statement on the next line; a comment may sit between.
            while (pos_ < source_.size() && (source_[pos_] == ' ' || source_[pos_] == '\t')) ++pos_;
            if (pos_ + 1 < source_.size() && source_[pos_] == '-' && source_[pos_ + 1] == '-') {
                while (pos_ < source_.size() && source_[pos_] != '\n' && source_[pos_] != '\r') ++pos_;
            }
            // Consuming the line break here is what joins the lines, since no newline token is
            // pushed for it.
            if (pos_ < source_.size() && source_[pos_] == '\r') ++pos_;
            if (pos_ < source_.size() && source_[pos_] == '\n') ++pos_;
            continue;
        }
        // The scan stops in front of the line break, so a statement followed by a comment still
        // gets its newline token.
        if (c == '#' || (c == '-' && pos_ < source_.size() && source_[pos_] == '-')) {
            while (pos_ < source_.size() && source_[pos_] != '\n' && source_[pos_] != '\r') ++pos_;
            continue;
        }
        if (c == '(' && pos_ < source_.size() && source_[pos_] == '*') {
            ++pos_;
            // Back to the "(" because skipBlockComment counts the opening pair itself to reach
            // depth 1.
            pos_ = start;
            skipBlockComment();
            continue;
        }
        if (c == '"' || c == 0x201C) {
            // A string must close with the partner of its opening quote, so a straight quote
            // inside curly ones is plain content, and the reverse.
            lexString(c == '"' ? U'"' : U'\u201D', start);
            continue;
        }
        // A leading point counts only when a digit follows, as in ".5". A minus sign is never part
        // of the literal: "-5" becomes a symbol and a number.
        if (isDigit(c) || (c == '.' && pos_ < source_.size() && isDigit(static_cast<unsigned char>(source_[pos_])))) {
            pos_ = start;
            lexNumber(start);
            continue;
        }
        if (c == '|') {
            size_t close = source_.find('|', pos_);
            size_t lineEnd = source_.find_first_of("\r\n", pos_);
            // The closing bar must come before the next line break.
            if (close == std::string_view::npos || (lineEnd != std::string_view::npos && lineEnd < close)) {
                fail(start, source_.size(), "Expected \u201C|\u201D but found end of line.");
            }
            std::string name(source_.substr(pos_, close - pos_));
            pos_ = close + 1;
            // The name between bars is stored exactly as written, unlike plain words, which are
            // folded. The token range includes both bars.
            push(TokenKind::Word, start, pos_, std::move(name));
            tokens_.back().piped = true;
            continue;
        }
        if (isWordStart(c)) {
            pos_ = start;
            lexWord(start);
            continue;
        }
        // Handles a possessive that does not directly follow a plain word, as in "|x|'s" or ")'s";
        // lexWord takes the other case. The check on the next character keeps a quote before a
        // longer word starting with "s" from matching.
        if ((c == '\'' || c == 0x2019) && pos_ < source_.size() && (source_[pos_] == 's' || source_[pos_] == 'S') &&
            (pos_ + 1 >= source_.size() || !isWordChar(static_cast<unsigned char>(source_[pos_ + 1])))) {
            ++pos_;
            push(TokenKind::Symbol, start, pos_, "'s");
            continue;
        }
        // Different spellings are reduced to one symbol text: "<=" becomes "≤", "<>" becomes "≠",
        // ">=" becomes "≥" and "÷" becomes "/". The range still covers the original spelling.
        std::string symbol;
        switch (c) {
        case '(': case ')': case '{': case '}': case ',': case ':': case '&': case '+': case '*': case '^': case '-':
            symbol = std::string(1, static_cast<char>(c));
            break;
        case '/':
            symbol = "/";
            break;
        case 0xF7: symbol = "/"; break;
        case '=': symbol = "="; break;
        case 0x2260: symbol = "\u2260"; break;
        case 0x2264: symbol = "\u2264"; break;
        case 0x2265: symbol = "\u2265"; break;
        case '<':
            if (pos_ < source_.size() && source_[pos_] == '=') {
                ++pos_;
                symbol = "\u2264";
            } else if (pos_ < source_.size() && source_[pos_] == '>') {
                ++pos_;
                symbol = "\u2260";
            } else {
                symbol = "<";
            }
            break;
        case '>':
            if (pos_ < source_.size() && source_[pos_] == '=') {
                ++pos_;
                symbol = "\u2265";
            } else {
                symbol = ">";
            }
            break;
        default: {
            std::string shown(source_.substr(start, pos_ - start));
            fail(start, pos_, "Expected expression but found unknown token \u201C" + shown + "\u201D.");
        }
        }
        push(TokenKind::Symbol, start, pos_, std::move(symbol));
    }
    push(TokenKind::End, source_.size(), source_.size());
    return std::move(tokens_);
}

// Comments nest: "(* a (* b *) c *)" runs through depths 1, 2, 1, 0 and ends at the last pair.
// Line breaks inside produce no newline token.
void Lexer::skipBlockComment() {
    size_t start = pos_;
    int depth = 0;
    while (pos_ < source_.size()) {
        if (source_[pos_] == '(' && pos_ + 1 < source_.size() && source_[pos_ + 1] == '*') {
            ++depth;
            pos_ += 2;
        } else if (source_[pos_] == '*' && pos_ + 1 < source_.size() && source_[pos_ + 1] == ')') {
            pos_ += 2;
            if (--depth == 0) return;
        } else {
            ++pos_;
        }
    }
    fail(start, source_.size(), "Expected \u201C*)\u201D but found end of script.");
}

void Lexer::lexString(char32_t close, size_t start) {
    std::string value;
    while (pos_ < source_.size()) {
        size_t here = pos_;
        char32_t c = text::decode(source_, pos_);
        if (c == close) {
            push(TokenKind::String, start, pos_, std::move(value));
            return;
        }
        // Escapes exist only in straight-quoted strings; between curly quotes a backslash is an
        // ordinary character. An unknown escape is an error covering the backslash and the byte
        // after it.
        if (c == '\\' && close == U'"' && pos_ < source_.size()) {
            char e = source_[pos_++];
            switch (e) {
            case 'n': value.push_back('\n'); break;
            case 'r': value.push_back('\r'); break;
            case 't': value.push_back('\t'); break;
            case '"': value.push_back('"'); break;
            case '\\': value.push_back('\\'); break;
            default: fail(here, pos_, "Expected \u201C\"\u201D but found unknown token.");
            }
            continue;
        }
        // Copies the source bytes rather than the decoded value, so multi-byte characters arrive
        // unchanged. Raw line breaks are accepted too.
        value.append(source_.substr(here, pos_ - here));
    }
    fail(start, source_.size(), "Expected \u201C\"\u201D but found end of script.");
}

void Lexer::lexNumber(size_t start) {
    while (pos_ < source_.size() && isDigit(static_cast<unsigned char>(source_[pos_]))) ++pos_;
    bool real = false;
    if (pos_ + 1 < source_.size() && source_[pos_] == '.' && isDigit(static_cast<unsigned char>(source_[pos_ + 1]))) {
        real = true;
        ++pos_;
        while (pos_ < source_.size() && isDigit(static_cast<unsigned char>(source_[pos_]))) ++pos_;
    } else if (pos_ < source_.size() && source_[pos_] == '.' && (pos_ + 1 >= source_.size() || !isWordStart(static_cast<unsigned char>(source_[pos_ + 1])))) {
        real = true;  // "1." is a real
        ++pos_;
    }
    if (pos_ < source_.size() && (source_[pos_] == 'e' || source_[pos_] == 'E')) {
        // Looks ahead without moving the position, and commits only once a digit is found. "2else"
        // therefore gives 2 and the word "else", while "1e3" is a real even though its value is
        // whole.
        size_t e = pos_ + 1;
        if (e < source_.size() && (source_[e] == '+' || source_[e] == '-')) ++e;
        if (e < source_.size() && isDigit(static_cast<unsigned char>(source_[e]))) {
            real = true;
            pos_ = e;
            while (pos_ < source_.size() && isDigit(static_cast<unsigned char>(source_[pos_]))) ++pos_;
        }
    }
    if (pos_ == start) fail(start, start + 1, "Expected expression but found unknown token.");
    std::string literal(source_.substr(start, pos_ - start));
    double value = std::strtod(literal.c_str(), nullptr);
    // A literal such as 1e400 overflows to infinity and is rejected here.
    if (!std::isfinite(value)) fail(start, pos_, "The number is too large.");
    // The comparison as a double comes first so that strtoll only sees values that fit in 64 bits.
    // 536870911 stays an integer; 536870912 falls through to the real token below.
    if (!real && value <= static_cast<double>(INT64_MAX / 2)) {
        int64_t n = std::strtoll(literal.c_str(), nullptr, 10);
        // Integers past AppleScript's range become reals, as there.
        if (n <= 536870911) {
            push(TokenKind::Integer, start, pos_, std::move(literal));
            tokens_.back().integer = n;
            return;
        }
    }
    push(TokenKind::Real, start, pos_, std::move(literal));
    tokens_.back().real = value;
}

// Reads one character too many to find the end of a word, then either steps back or treats an
// apostrophe as part of a contraction or possessive.
void Lexer::lexWord(size_t start) {
    while (pos_ < source_.size()) {
        size_t here = pos_;
        char32_t c = text::decode(source_, pos_);
        if (isWordChar(c)) continue;
        if (c == '\'' || c == 0x2019) {
            // "isn't", "doesn't" are one word; "x's" is the possessive.
            size_t after = pos_;
            if (after < source_.size() && (source_[after] == 't' || source_[after] == 'T') &&
                (after + 1 >= source_.size() || !isWordChar(static_cast<unsigned char>(source_[after + 1])))) {
                std::string word = text::fold(source_.substr(start, here - start));
                // Only these four stems take "'t", compared after folding, and the token always
                // gets a straight apostrophe. With "can't" the word ends at "can", and the
                // apostrophe then fails in tokenize as an unknown token.
                if (word == "isn" || word == "doesn" || word == "aren" || word == "don") {
                    pos_ = after + 1;
                    push(TokenKind::Word, start, pos_, word + "'t");
                    return;
                }
            }
            if (after < source_.size() && (source_[after] == 's' || source_[after] == 'S') &&
                (after + 1 >= source_.size() || !isWordChar(static_cast<unsigned char>(source_[after + 1])))) {
                // Two tokens with touching ranges: "x's" at offset 0 gives the word at 0 to 1 and
                // the symbol at 1 to 3.
                push(TokenKind::Word, start, here, text::fold(source_.substr(start, here - start)));
                pos_ = after + 1;
                push(TokenKind::Symbol, here, pos_, "'s");
                return;
            }
        }
        // Gives back the character that ended the word so that tokenize handles it next.
        pos_ = here;
        break;
    }
    push(TokenKind::Word, start, pos_, text::fold(source_.substr(start, pos_ - start)));
}

}  // namespace platform::ascript
