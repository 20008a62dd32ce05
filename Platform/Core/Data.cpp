/*
 * Holds the out-of-line half of the byte buffer: turning bytes into text and back, slicing,
 * searching, splitting and editing. Searches with a text pattern first go through asciiData and
 * then use the overload that takes a buffer; counting, splitting and replacing are loops around
 * find. utf8String and string share one UTF-8 checker but treat bad input differently: the first
 * substitutes a replacement character, the second returns nothing. The const methods leave the
 * receiver as it is and build their result separately.
 */
#include "Platform/Core/Data.hpp"

#include "Platform/Core/Integers.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>

namespace platform {

namespace {

constexpr char upperHexDigits[] = "0123456789ABCDEF";

// Picks the shortest form by range, so 0x20AC becomes E2 82 AC. Surrogates and values above
// 0x10FFFF are not checked here: decodeUtf16 pairs or rejects surrogates before calling, and
// Latin-1 bytes stay below 0x100.
void appendUtf8(std::string& out, uint32_t scalar) {
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

// U+FFFD in UTF-8, three bytes long.
constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at `index`, or the negated length
// of its maximal ill-formed subpart (at least 1), following the Unicode
// Standard's table of well-formed byte sequences.
int utf8SequenceAt(const uint8_t* bytes, size_t size, size_t index) {
    // The caller must keep index below size, as the lead byte is read without a check.
    const uint8_t lead = bytes[index];
    if (lead < 0x80) {
        return 1;
    }
    int length = 0;
    // Only the second byte has a range that depends on the lead. The narrower bounds below shut
    // out overlong forms (E0, F0), surrogates (ED) and values above 0x10FFFF (F4).
    uint8_t secondLow = 0x80;
    uint8_t secondHigh = 0xBF;
    // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) secondLow = 0xA0;
        if (lead == 0xED) secondHigh = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) secondLow = 0x90;
        if (lead == 0xF4) secondHigh = 0x8F;
    } else {
        return -1;
    }
    for (int offset = 1; offset < length; ++offset) {
        const size_t at = index + static_cast<size_t>(offset);
        if (at >= size) {
            // A sequence cut off by the end counts the bytes that were good so far: E2 82 at the
            // end gives -2 and so becomes a single replacement character.
            return -offset;
        }
        const uint8_t byte = bytes[at];
        const uint8_t low = offset == 1 ? secondLow : uint8_t{0x80};
        const uint8_t high = offset == 1 ? secondHigh : uint8_t{0xBF};
        if (byte < low || byte > high) {
            // The byte that broke the sequence is not counted, so the caller looks at it again as
            // a possible lead. E2 41 gives -1, and 41 is then read as a plain A.
            return -offset;
        }
    }
    return length;
}

std::optional<std::string> decodeUtf16(const std::vector<uint8_t>& bytes, bool bigEndian) {
    // With an even size, an index that lies inside the buffer always has its second byte there
    // too, which unitAt relies on.
    if (bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    auto unitAt = [&](size_t index) -> uint32_t {
        const uint32_t first = bytes[index];
        const uint32_t second = bytes[index + 1];
        return bigEndian ? (first << 8 | second) : (second << 8 | first);
    };
    std::string out;
    out.reserve(bytes.size());
    for (size_t index = 0; index < bytes.size(); index += 2) {
        const uint32_t unit = unitAt(index);
        // A high surrogate is only valid with a low one directly after it; a missing or wrong
        // partner fails the whole decode.
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (index + 2 >= bytes.size()) {
                return std::nullopt;
            }
            const uint32_t low = unitAt(index + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                return std::nullopt;
            }
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            // Steps over the low half; the loop itself steps over the high one.
            index += 2;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            // A low surrogate that no high one has consumed.
            return std::nullopt;
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

// Indexed by the raw code from 0x00 to 0x20, so the order must match AsciiCode. Delete lies far
// outside this run and is handled in name().
constexpr std::array<std::string_view, 33> caseNames = {
    "nul", "soh", "stx", "etx", "eot", "enq", "ack", "bel", "bs",  "ht",  "lf",
    "vt",  "ff",  "cr",  "so",  "si",  "dle", "dc1", "dc2", "dc3", "dc4", "nak",
    "syn", "etb", "can", "eom", "sub", "esc", "fs",  "gs",  "rs",  "us",  "sp",
};

void appendBracketedHex(std::string& out, uint8_t byte) {
    out.push_back('[');
    out.push_back(upperHexDigits[byte >> 4]);
    out.push_back(upperHexDigits[byte & 0x0F]);
    out.push_back(']');
}

} // namespace

std::optional<Data::AsciiCode> Data::asciiCode(uint8_t rawValue) {
    if (rawValue <= 0x20 || rawValue == 0x7F) {
        return static_cast<AsciiCode>(rawValue);
    }
    return std::nullopt;
}

std::string_view Data::name(AsciiCode code) {
    const auto raw = static_cast<uint8_t>(code);
    // Apart from 0x7F the code must be at most 0x20, the last index of the table. asciiCode yields
    // no other values.
    return raw == 0x7F ? std::string_view("del") : caseNames[raw];
}

Data::Data(const void* bytes, size_t length) {
    // Going through append lets a null pointer with length zero produce an empty buffer.
    append(bytes, length);
}

Data Data::fromString(std::string_view text) {
    return Data(text.data(), text.size());
}

Data Data::fromHex(std::string_view hex) {
    std::vector<uint8_t> digits;
    digits.reserve(hex.size());
    // Bytes of multi-byte UTF-8 sequences are all 0x80 or above, so walking
    // bytes skips non-ASCII scalars just as walking scalars would.
    for (const char character : hex) {
        const int value = hexDigitValue(static_cast<uint8_t>(character));
        if (value >= 0) {
            digits.push_back(static_cast<uint8_t>(value));
        }
    }
    if (digits.size() % 2 != 0) {
        // An odd digit count is padded in front, so ABC gives 0A BC. The zero of a 0x prefix
        // counts as a digit as well: 0x1F leaves the digits 0 1 F and gives 00 1F.
        digits.insert(digits.begin(), 0);
    }
    Data result;
    result.reserve(digits.size() / 2);
    for (size_t index = 0; index < digits.size(); index += 2) {
        result.append(static_cast<uint8_t>(digits[index] << 4 | digits[index + 1]));
    }
    return result;
}

void Data::append(std::string_view utf8Text) {
    append(utf8Text.data(), utf8Text.size());
}

void Data::append(const Data& other) {
    bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
}

void Data::append(const void* bytes, size_t length) {
    // Returns before the pointer is used, so it may be null when the length is zero.
    if (length == 0) {
        return;
    }
    const auto* first = static_cast<const uint8_t*>(bytes);
    bytes_.insert(bytes_.end(), first, first + length);
}

std::string Data::utf8String() const {
    std::string out;
    // Only a starting size: a single bad byte turns into three bytes of output.
    out.reserve(bytes_.size());
    size_t index = 0;
    // utf8SequenceAt never returns 0, so each pass moves forward by at least one byte. 41 FF 42
    // comes out as A, the replacement character, B.
    while (index < bytes_.size()) {
        const int length = utf8SequenceAt(bytes_.data(), bytes_.size(), index);
        if (length > 0) {
            out.append(reinterpret_cast<const char*>(bytes_.data() + index), static_cast<size_t>(length));
            index += static_cast<size_t>(length);
        } else {
            out.append(replacementCharacter);
            index += static_cast<size_t>(-length);
        }
    }
    return out;
}

size_t firstInvalidUtf8(const uint8_t* bytes, size_t size) {
    size_t index = 0;
    while (index < size) {
        // Replies and texts are mostly ASCII: eight bytes are checked at once.
        if (index + 8 <= size) {
            uint64_t word;
            // memcpy allows a load from an unaligned position. Byte order does not matter, since
            // the mask tests the same bit in every byte.
            std::memcpy(&word, bytes + index, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                index += 8;
                continue;
            }
        }
        // Reached for the last few bytes or when the word holds a non-ASCII byte. One sequence is
        // checked, then the fast path is tried again from the new index.
        const int length = utf8SequenceAt(bytes, size, index);
        // The result is the start of the bad sequence, not the byte that broke it: 41 E2 41 gives
        // 1.
        if (length < 0) return index;
        index += static_cast<size_t>(length);
    }
    return size;
}

std::optional<std::string> Data::string(StringEncoding encoding) const {
    switch (encoding) {
    case StringEncoding::utf8:
        // Strict, unlike utf8String: one ill-formed sequence makes the whole result absent.
        if (firstInvalidUtf8(bytes_.data(), bytes_.size()) != bytes_.size()) {
            return std::nullopt;
        }
        return std::string(bytes_.begin(), bytes_.end());
    case StringEncoding::ascii:
        if (std::any_of(bytes_.begin(), bytes_.end(), [](uint8_t byte) { return byte > 0x7F; })) {
            return std::nullopt;
        }
        return std::string(bytes_.begin(), bytes_.end());
    case StringEncoding::isoLatin1: {
        std::string out;
        out.reserve(bytes_.size());
        for (const uint8_t byte : bytes_) {
            // Latin-1 byte values equal their Unicode scalars, so this case cannot fail. E9
            // becomes C3 A9.
            appendUtf8(out, byte);
        }
        return out;
    }
    // A byte order mark neither selects the order nor is removed; it stays in the text as U+FEFF.
    case StringEncoding::utf16BigEndian:
        return decodeUtf16(bytes_, true);
    case StringEncoding::utf16LittleEndian:
        return decodeUtf16(bytes_, false);
    }
    // Reached only with a value that is none of the enumerators.
    return std::nullopt;
}

// Two digits per byte and no separators, so fromHex turns the result back into the same bytes.
std::string Data::hexString() const {
    std::string out;
    out.reserve(bytes_.size() * 2);
    for (const uint8_t byte : bytes_) {
        out.push_back(upperHexDigits[byte >> 4]);
        out.push_back(upperHexDigits[byte & 0x0F]);
    }
    return out;
}

std::vector<std::string> Data::bitStrings() const {
    std::vector<std::string> out;
    out.reserve(bytes_.size());
    for (const uint8_t byte : bytes_) {
        std::string bits(8, '0');
        for (int bit = 0; bit < 8; ++bit) {
            // Bit 0 of the loop is the most significant one, so A5 gives 10100101.
            if (byte & (0x80 >> bit)) {
                bits[static_cast<size_t>(bit)] = '1';
            }
        }
        out.push_back(std::move(bits));
    }
    return out;
}

std::string Data::hexStringWithSpaces() const {
    std::string out;
    out.reserve(bytes_.size() * 3);
    for (const uint8_t byte : bytes_) {
        // Output is empty only before the first byte, which keeps the separator between bytes and
        // off both ends.
        if (!out.empty()) {
            out.push_back(' ');
        }
        out.push_back(upperHexDigits[byte >> 4]);
        out.push_back(upperHexDigits[byte & 0x0F]);
    }
    return out;
}

Data Data::subdata(int64_t from, int64_t length) const {
    const auto count = static_cast<int64_t>(bytes_.size());
    // Past this check count - from is positive whenever from is not negative, which the clipping
    // below needs.
    if (length <= 0 || from >= count) {
        return {};
    }
    // A window starting before the buffer keeps only the part that lies
    // inside it; from < 0 < length, so from + length cannot overflow.
    int64_t first = from;
    int64_t last = 0;
    if (from < 0) {
        first = 0;
        // The part before the buffer uses up some of the length: from -2 with length 5 ends at 3
        // and yields the first three bytes, not five.
        last = std::min(from + length, count);
    } else {
        // Clipping the length before adding keeps a huge length from overflowing: from 8 with the
        // largest int64_t in a buffer of 10 ends at 10.
        last = from + std::min(length, count - from);
    }
    // Catches a window that lies wholly before the buffer, such as from -5 with length 3, where
    // last is -2.
    if (last <= first) {
        return {};
    }
    return Data(bytes_.begin() + first, bytes_.begin() + last);
}

// Both ends are inclusive here, unlike in Range: 1 to 3 yields three bytes.
Data Data::subdataIn(int64_t first, int64_t last) const {
    const auto count = static_cast<int64_t>(bytes_.size());
    first = std::max<int64_t>(first, 0);
    // For an empty buffer this makes last at most -1, below any clamped first, so the next check
    // returns an empty result.
    last = std::min<int64_t>(last, count - 1);
    if (first > last) {
        return {};
    }
    return Data(bytes_.begin() + first, bytes_.begin() + last + 1);
}

std::optional<Data> Data::asciiData(std::string_view text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and pass the
    // comparison.
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) > 0x7F; })) {
        return std::nullopt;
    }
    return fromString(text);
}

std::optional<size_t> Data::find(const Data& pattern, size_t from) const {
    // The test of from against the size comes before the subtraction, which would otherwise wrap
    // around. A from equal to the size is allowed and finds nothing.
    if (pattern.empty() || from > bytes_.size() || bytes_.size() - from < pattern.size()) {
        return std::nullopt;
    }
    const auto found = std::search(bytes_.begin() + static_cast<std::ptrdiff_t>(from), bytes_.end(),
                                   pattern.bytes_.begin(), pattern.bytes_.end());
    if (found == bytes_.end()) {
        return std::nullopt;
    }
    return static_cast<size_t>(found - bytes_.begin());
}

bool Data::hasPrefix(const Data& pattern) const {
    // The size test must come first, because std::equal reads as many bytes from this buffer as
    // the pattern has.
    return !pattern.empty() && pattern.size() <= size() &&
           std::equal(pattern.begin(), pattern.end(), bytes_.begin());
}

bool Data::hasPrefix(std::string_view asciiPattern) const {
    const auto pattern = asciiData(asciiPattern);
    return pattern && hasPrefix(*pattern);
}

bool Data::hasSuffix(const Data& pattern) const {
    return !pattern.empty() && pattern.size() <= size() &&
           std::equal(pattern.begin(), pattern.end(), bytes_.end() - static_cast<std::ptrdiff_t>(pattern.size()));
}

bool Data::hasSuffix(std::string_view asciiPattern) const {
    const auto pattern = asciiData(asciiPattern);
    return pattern && hasSuffix(*pattern);
}

bool Data::contains(const Data& pattern) const {
    return find(pattern, 0).has_value();
}

bool Data::contains(std::string_view asciiPattern) const {
    const auto pattern = asciiData(asciiPattern);
    return pattern && contains(*pattern);
}

std::optional<Data::Range> Data::range(const Data& pattern, SearchOptions options, std::optional<Range> in) const {
    Range window = in.value_or(Range{0, size()});
    // A window reaching past the buffer is cut to it rather than read past.
    window.upperBound = std::min(window.upperBound, size());
    // The order of the tests matters: length() is an unsigned subtraction and is meaningful only
    // once lowerBound is known not to exceed upperBound.
    if (pattern.empty() || window.lowerBound > window.upperBound || window.length() < pattern.size()) {
        return std::nullopt;
    }
    const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(window.lowerBound);
    const auto last = bytes_.begin() + static_cast<std::ptrdiff_t>(window.upperBound);
    const bool backward = (options & backwards) != 0;
    const bool anchor = (options & anchored) != 0;
    const_iterator found;
    if (anchor) {
        // Anchored means one comparison at one edge of the window. With a window of 0 to 4 and a
        // two-byte pattern, the backward case looks at index 2 only.
        found = backward ? last - static_cast<std::ptrdiff_t>(pattern.size()) : first;
        if (!std::equal(pattern.begin(), pattern.end(), found)) {
            return std::nullopt;
        }
    } else {
        // Both searches return last when nothing matches. As the pattern is not empty, that cannot
        // be mistaken for a match.
        found = backward ? std::find_end(first, last, pattern.begin(), pattern.end())
                         : std::search(first, last, pattern.begin(), pattern.end());
        if (found == last) {
            return std::nullopt;
        }
    }
    // The index counts from the start of the buffer, even when a window was given.
    const auto lower = static_cast<size_t>(found - bytes_.begin());
    return Range{lower, lower + pattern.size()};
}

std::optional<Data::Range> Data::range(std::string_view asciiPattern, SearchOptions options,
                                       std::optional<Range> in) const {
    const auto pattern = asciiData(asciiPattern);
    if (!pattern) {
        return std::nullopt;
    }
    return range(*pattern, options, in);
}

int64_t Data::countOf(const Data& pattern) const {
    int64_t count = 0;
    size_t position = 0;
    while (const auto found = find(pattern, position)) {
        ++count;
        // Continues after the whole match, so overlaps are not counted: AA AA occurs once in AA AA
        // AA.
        position = *found + pattern.size();
    }
    return count;
}

// Empty pieces are dropped: splitting 2C 41 2C 2C 42 at 2C gives just 41 and 42. An empty
// separator is never found, so a non-empty buffer comes back as one piece, while an empty buffer
// gives no pieces.
std::vector<Data> Data::components(const Data& separator) const {
    std::vector<Data> pieces;
    size_t position = 0;
    while (position < size()) {
        const auto found = find(separator, position);
        if (!found) {
            break;
        }
        if (*found > position) {
            pieces.emplace_back(bytes_.begin() + static_cast<std::ptrdiff_t>(position),
                                bytes_.begin() + static_cast<std::ptrdiff_t>(*found));
        }
        position = *found + separator.size();
    }
    if (position < size()) {
        pieces.emplace_back(bytes_.begin() + static_cast<std::ptrdiff_t>(position), bytes_.end());
    }
    return pieces;
}

std::vector<Data> Data::components(std::string_view asciiSeparator) const {
    const auto separator = asciiData(asciiSeparator);
    if (!separator) {
        // Returns one piece even for an empty buffer, where the overload above would return none.
        return {*this};
    }
    return components(*separator);
}

Data Data::replacing(const Data& pattern, const Data& replacement) const {
    Data result = *this;
    if (pattern.empty()) {
        return result;
    }
    // Searching again from the start lets a replacement combine with its
    // neighbours into a new occurrence. That ends for sure only when no step
    // lengthens the buffer: a shorter replacement shrinks it, one of equal
    // length (and different bytes) moves it strictly up or down in byte
    // order among buffers of one length. A longer one can go on for ever,
    // not only when it holds the pattern itself (61 62 61 -> 62 61 61 62 on
    // 61 61 62 61 does too), so then the search resumes after the inserted
    // bytes. Nothing before a match changes, so a re-scan need not look
    // further back than a pattern's length before it.
    const bool resumeAfterReplacement = replacement.size() > pattern.size() || replacement == pattern;
    size_t position = 0;
    // With a shorter replacement, runs collapse fully: replacing 20 20 by 20 turns 20 20 20 20
    // into a single 20.
    while (const auto found = result.find(pattern, position)) {
        result.bytes_.erase(result.bytes_.begin() + static_cast<std::ptrdiff_t>(*found),
                            result.bytes_.begin() + static_cast<std::ptrdiff_t>(*found + pattern.size()));
        result.bytes_.insert(result.bytes_.begin() + static_cast<std::ptrdiff_t>(*found), replacement.begin(),
                             replacement.end());
        if (resumeAfterReplacement) {
            position = *found + replacement.size();
        } else {
            // Goes back to the earliest start whose match could include a changed byte: with a
            // three-byte pattern found at 5 the search resumes at 3. The comparison keeps the
            // unsigned subtraction from wrapping near the start.
            position = *found >= pattern.size() - 1 ? *found - (pattern.size() - 1) : 0;
        }
    }
    return result;
}

Data Data::removeAll(const Data& byteSet) const {
    // A lookup table makes the cost per byte independent of the set's size; order and duplicates
    // in byteSet have no effect.
    std::array<bool, 256> remove{};
    for (const uint8_t byte : byteSet) {
        remove[byte] = true;
    }
    Data result;
    result.reserve(size());
    for (const uint8_t byte : bytes_) {
        if (!remove[byte]) {
            result.append(byte);
        }
    }
    return result;
}

Data Data::trimming(const Data& byteSet) const {
    std::array<bool, 256> trim{};
    for (const uint8_t byte : byteSet) {
        trim[byte] = true;
    }
    const auto first = std::find_if(bytes_.begin(), bytes_.end(), [&](uint8_t byte) { return !trim[byte]; });
    // Also covers an empty buffer. Past this point at least one byte stays, so the search from the
    // back is sure to find one.
    if (first == bytes_.end()) {
        return {};
    }
    const auto last = std::find_if(bytes_.rbegin(), bytes_.rend(), [&](uint8_t byte) { return !trim[byte]; });
    // base() of a reverse iterator points one past the byte it refers to, which is just the end
    // the new buffer needs.
    return Data(first, last.base());
}

std::string Data::readableString(bool showAsciiNames) const {
    std::string out;
    out.reserve(bytes_.size() * 2);
    for (const uint8_t byte : bytes_) {
        // Space is taken here and printed as itself, so its name never shows up in the output.
        if (byte >= 0x20 && byte <= 0x7E) {
            // The two branches below differ by flag: 0D shows as [CR] with names and as [0D]
            // without.
            out.push_back(static_cast<char>(byte));
        } else if (const auto code = asciiCode(byte); showAsciiNames && code) {
            out.push_back('[');
            for (const char character : name(*code)) {
                // Upper-cases by hand, independent of the locale; the digits in names like dc1
                // stay as they are.
                out.push_back(character >= 'a' && character <= 'z' ? static_cast<char>(character - 'a' + 'A') : character);
            }
            out.push_back(']');
        } else {
            // Bytes from 0x80 up have no name and end here whatever the flag says.
            appendBracketedHex(out, byte);
        }
    }
    return out;
}

Data operator+(const Data& lhs, const Data& rhs) {
    Data result;
    result.reserve(lhs.size() + rhs.size());
    result.append(lhs);
    result.append(rhs);
    return result;
}

// GoogleTest prefers this over the stream operator. The brackets keep an empty buffer visible in a
// failure message, as Data[].
void PrintTo(const Data& data, std::ostream* os) {
    *os << "Data[" << data.hexStringWithSpaces() << "]";
}

std::ostream& operator<<(std::ostream& os, const Data& data) {
    return os << data.hexStringWithSpaces();
}

} // namespace platform
