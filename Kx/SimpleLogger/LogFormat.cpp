#include "Kx/SimpleLogger/LogFormat.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

namespace kx::logformat {

namespace {

constexpr size_t kMessageColumns = 80;

struct LocalTime {
    std::tm tm{};
    int milliseconds = 0;
};

// Milliseconds are cut, not rounded; the small bias keeps 0.123 from
// reading as 0.122999.
std::pair<std::time_t, int> splitMilliseconds(double wallTime) {
    auto total = static_cast<int64_t>(std::floor(wallTime * 1000.0 + 1e-6));
    int64_t seconds = total / 1000;
    int64_t milliseconds = total % 1000;
    if (milliseconds < 0) {
        milliseconds += 1000;
        seconds -= 1;
    }
    return {static_cast<std::time_t>(seconds), static_cast<int>(milliseconds)};
}

LocalTime localTime(double wallTime) {
    auto [seconds, milliseconds] = splitMilliseconds(wallTime);
    LocalTime result;
    result.milliseconds = milliseconds;
    localtime_r(&seconds, &result.tm);
    return result;
}

// ASCII text breaks between every pair of characters except CR LF, so the
// common case needs no break iterator.
bool countAscii(std::string_view text, size_t& count) {
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & kHighBits) {
            return false;
        }
    }
    for (; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            return false;
        }
    }
    size_t pairs = 0;
    for (const char* at = text.data(); (at = static_cast<const char*>(std::memchr(at, '\r', text.data() + text.size() - at)));
         ++at) {
        if (at + 1 < text.data() + text.size() && at[1] == '\n') {
            ++pairs;
        }
    }
    count = text.size() - pairs;
    return true;
}

}  // namespace

size_t characterCount(std::string_view text) {
    size_t count = 0;
    if (countAscii(text, count)) {
        return count;
    }
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (!iterator) {
        return static_cast<size_t>(unicode.countChar32());
    }
    iterator->setText(unicode);
    for (int32_t position = iterator->next(); position != icu::BreakIterator::DONE; position = iterator->next()) {
        ++count;
    }
    return count;
}

namespace {

constexpr size_t kTimeOfDayLength = 12;  // "HH:mm:ss.SSS"

void formatTimeOfDay(double wallTime, char* out) {
    // Lines come in bursts within one second: the local-time conversion is
    // done once per second and thread.
    thread_local std::time_t cachedSecond = -1;
    thread_local char cachedText[16] = {};
    auto [second, milliseconds] = splitMilliseconds(wallTime);
    if (second != cachedSecond) {
        auto local = localTime(wallTime);
        std::snprintf(cachedText, sizeof cachedText, "%02d:%02d:%02d", local.tm.tm_hour, local.tm.tm_min,
                      local.tm.tm_sec);
        cachedSecond = second;
    }
    std::memcpy(out, cachedText, 8);
    out[8] = '.';
    out[9] = static_cast<char>('0' + milliseconds / 100);
    out[10] = static_cast<char>('0' + milliseconds / 10 % 10);
    out[11] = static_cast<char>('0' + milliseconds % 10);
}

}  // namespace

std::string timeOfDay(double wallTime) {
    char text[kTimeOfDayLength];
    formatTimeOfDay(wallTime, text);
    return std::string(text, kTimeOfDayLength);
}

std::string fileNameStamp(double wallTime) {
    auto local = localTime(wallTime);
    char text[48];
    int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d-%02d-%02d-%03d", local.tm.tm_year + 1900,
                               local.tm.tm_mon + 1, local.tm.tm_mday, local.tm.tm_hour, local.tm.tm_min,
                               local.tm.tm_sec, local.milliseconds);
    return std::string(text, static_cast<size_t>(length));
}

std::string day(double wallTime) {
    auto local = localTime(wallTime);
    char text[24];
    int length = std::snprintf(text, sizeof text, "%04d/%02d/%02d", local.tm.tm_year + 1900, local.tm.tm_mon + 1,
                               local.tm.tm_mday);
    return std::string(text, static_cast<size_t>(length));
}

std::string line(std::string_view message, std::string_view file, std::string_view function, uint64_t lineNumber,
                 double wallTime) {
    std::string text;
    appendLine(text, message, file, function, lineNumber, wallTime);
    return text;
}

namespace {

// Line breaks and tabs are the text's own layout; any other control byte
// (a field's zero padding, a scanner's STX) would make the file binary to
// every text tool.
bool isControlByte(unsigned char byte) {
    return (byte < 0x20 && byte != '\n' && byte != '\r' && byte != '\t') || byte == 0x7F;
}

// Escaped as the byte dumps print them, "[00]".
std::string escapedControlBytes(std::string_view message) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(message.size() + 16);
    for (const char character : message) {
        const auto byte = static_cast<unsigned char>(character);
        if (isControlByte(byte)) {
            escaped += '[';
            escaped += digits[byte >> 4];
            escaped += digits[byte & 0x0F];
            escaped += ']';
        } else {
            escaped += character;
        }
    }
    return escaped;
}

// The spaces that bring a message to 80 characters. Only a shorter message
// is padded, so a long one is counted over its start alone: no text has
// fewer characters than a start of it, and the break iterator's UTF-16 copy
// of a whole line takes four times its length (a reply's line is 128 KiB).
size_t paddingFor(std::string_view message) {
    constexpr size_t kCountedStart = 4096;
    std::string_view start = message;
    if (start.size() > kCountedStart) {
        size_t cut = kCountedStart;
        while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
        start = message.substr(0, cut);
    }
    size_t count = characterCount(start);
    // Thousands of bytes in fewer than 80 characters: marks on a few letters.
    if (count < kMessageColumns && start.size() < message.size()) count = characterCount(message);
    return count < kMessageColumns ? kMessageColumns - count : 0;
}

}  // namespace

void appendLine(std::string& text, std::string_view message, std::string_view file, std::string_view function,
                uint64_t lineNumber, double wallTime) {
    std::string escaped;
    if (std::any_of(message.begin(), message.end(),
                    [](char character) { return isControlByte(static_cast<unsigned char>(character)); })) {
        escaped = escapedControlBytes(message);
        message = escaped;
    }
    const size_t padding = paddingFor(message);
    auto slash = file.rfind('/');
    std::string_view fileName = slash == std::string_view::npos ? file : file.substr(slash + 1);
    char number[24];
    auto numberLength = static_cast<size_t>(
        std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(lineNumber)));

    // One resize and plain copies: this runs for every line of the process.
    size_t length = 1 + kTimeOfDayLength + 2 + message.size() + padding + 3 + function.size() + 2 + fileName.size() +
                    2 + numberLength + 2;
    size_t start = text.size();
    text.resize(start + length);
    char* out = text.data() + start;
    auto put = [&out](std::string_view piece) {
        std::memcpy(out, piece.data(), piece.size());
        out += piece.size();
    };
    *out++ = '[';
    formatTimeOfDay(wallTime, out);
    out += kTimeOfDayLength;
    put("] ");
    put(message);
    std::memset(out, ' ', padding);
    out += padding;
    put(" | ");
    put(function);
    put(" (");
    put(fileName);
    put(": ");
    put(std::string_view(number, numberLength));
    put(")\n");
}

}  // namespace kx::logformat
