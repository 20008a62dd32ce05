#pragma once

#include "Platform/Core/Endianness.hpp"

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Text encodings a driver may meet in device answers.
enum class StringEncoding { utf8, ascii, isoLatin1, utf16BigEndian, utf16LittleEndian };

// The one byte-buffer value type. Every operation that returns a buffer
// returns a new one; only the append family changes the receiver.
class Data {
public:
    // Control codes plus space and delete; the case name is the display name
    // used by readableString(true), so 0x19 shows as EOM rather than EM.
    enum class AsciiCode : uint8_t {
        nul = 0x00, soh, stx, etx, eot, enq, ack, bel, bs, ht, lf, vt, ff, cr, so, si,
        dle, dc1, dc2, dc3, dc4, nak, syn, etb, can, eom, sub, esc, fs, gs, rs, us,
        sp = 0x20,
        del = 0x7F,
    };
    static std::optional<AsciiCode> asciiCode(uint8_t rawValue);
    static std::string_view name(AsciiCode code);

    // Half-open range of byte indices.
    struct Range {
        size_t lowerBound = 0;
        size_t upperBound = 0;
        size_t length() const { return upperBound - lowerBound; }
        friend bool operator==(const Range&, const Range&) = default;
    };

    enum SearchOption : unsigned {
        backwards = 1u << 0,
        anchored = 1u << 1,
    };
    using SearchOptions = unsigned;

    using value_type = uint8_t;
    using const_iterator = std::vector<uint8_t>::const_iterator;
    using iterator = std::vector<uint8_t>::iterator;

    Data() = default;
    Data(std::initializer_list<uint8_t> bytes) : bytes_(bytes) {}
    explicit Data(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    Data(const void* bytes, size_t length);
    template <std::input_iterator It>
    Data(It first, It last) : bytes_(first, last) {}

    // The raw bytes of a text, without any conversion.
    static Data fromString(std::string_view text);
    // Parses hex digits, skipping every other character; never fails.
    static Data fromHex(std::string_view hex);

    // Container access.
    size_t size() const { return bytes_.size(); }
    size_t count() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    bool isNotEmpty() const { return !bytes_.empty(); }
    const uint8_t* data() const { return bytes_.data(); }
    uint8_t* data() { return bytes_.data(); }
    uint8_t operator[](size_t index) const { return bytes_[index]; }
    uint8_t& operator[](size_t index) { return bytes_[index]; }
    const_iterator begin() const { return bytes_.begin(); }
    const_iterator end() const { return bytes_.end(); }
    iterator begin() { return bytes_.begin(); }
    iterator end() { return bytes_.end(); }
    std::vector<uint8_t> bytes() const { return bytes_; }
    const std::vector<uint8_t>& vector() const { return bytes_; }
    void reserve(size_t capacity) { bytes_.reserve(capacity); }
    void clear() { bytes_.clear(); }

    // Appending (the only mutating operations).
    void append(std::string_view utf8Text);
    void append(const Data& other);
    void append(uint8_t byte) { bytes_.push_back(byte); }
    void append(const void* bytes, size_t length);
    void push_back(uint8_t byte) { bytes_.push_back(byte); }

    // Text.
    std::string utf8String() const;
    std::optional<std::string> string(StringEncoding encoding) const;

    // Hex.
    std::string hexString() const;
    std::string hexStringWithSpaces() const;
    // Eight '0'/'1' digits per byte, most significant bit first.
    std::vector<std::string> bitStrings() const;

    // Slicing, clipped to the buffer.
    Data subdata(int64_t from, int64_t length) const;
    Data subdataIn(int64_t first, int64_t last) const;

    // Search; an empty pattern is never found, a text pattern that is not
    // ASCII is never found.
    bool hasPrefix(const Data& pattern) const;
    bool hasPrefix(std::string_view asciiPattern) const;
    bool hasSuffix(const Data& pattern) const;
    bool hasSuffix(std::string_view asciiPattern) const;
    bool contains(const Data& pattern) const;
    bool contains(std::string_view asciiPattern) const;
    std::optional<Range> range(const Data& pattern, SearchOptions options = 0,
                               std::optional<Range> in = std::nullopt) const;
    std::optional<Range> range(std::string_view asciiPattern, SearchOptions options = 0,
                               std::optional<Range> in = std::nullopt) const;
    int64_t countOf(const Data& pattern) const;

    // Split and edit.
    std::vector<Data> components(const Data& separator) const;
    std::vector<Data> components(std::string_view asciiSeparator) const;
    Data replacing(const Data& pattern, const Data& replacement) const;
    Data removeAll(const Data& byteSet) const;
    Data trimming(const Data& byteSet) const;

    // Rendering for logs.
    std::string readableString(bool showAsciiNames = false) const;

    // Reads a fixed-width integer; bytes outside the buffer make the result 0.
    template <std::integral T>
    T getInteger(int64_t at, Endianness endianness) const;

    friend Data operator+(const Data& lhs, const Data& rhs);
    friend bool operator==(const Data&, const Data&) = default;
    friend auto operator<=>(const Data&, const Data&) = default;

private:
    // Converts a text pattern for byte search; absent when it is not ASCII.
    static std::optional<Data> asciiData(std::string_view text);
    // First occurrence of pattern at or after `from`, as an index.
    std::optional<size_t> find(const Data& pattern, size_t from) const;

    std::vector<uint8_t> bytes_;
};

template <std::integral T>
T Data::getInteger(int64_t at, Endianness endianness) const {
    constexpr int64_t width = sizeof(T);
    if (at < 0 || at > static_cast<int64_t>(bytes_.size()) - width) {
        return T{0};
    }
    using U = std::make_unsigned_t<T>;
    U value = 0;
    for (int64_t i = 0; i < width; ++i) {
        const int64_t index = endianness == Endianness::bigEndian ? at + i : at + width - 1 - i;
        value = static_cast<U>((static_cast<uint64_t>(value) << 8) | bytes_[static_cast<size_t>(index)]);
    }
    return static_cast<T>(value);
}

// Lets test failures print buffers as hex.
void PrintTo(const Data& data, std::ostream* os);
std::ostream& operator<<(std::ostream& os, const Data& data);

// Where the first byte stands that is no part of well-formed UTF-8; `size`
// when there is none.
size_t firstInvalidUtf8(const uint8_t* bytes, size_t size);

} // namespace platform

template <>
struct std::hash<platform::Data> {
    size_t operator()(const platform::Data& data) const noexcept {
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    }
};
