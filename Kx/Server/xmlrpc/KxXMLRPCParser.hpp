#pragma once

#include "Kx/Server/ServerValue.hpp"
#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"
#include "Platform/Core/Value.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <span>

namespace kx {

// What reading a reply gives: the value (none when the document held no
// "value" element) or the XML reader's error. The value is the server's:
// its texts come out only as ServerText.
using KxXMLRPCParseResult = std::expected<std::optional<ServerValue>, platform::Error>;
// The value tree as the reader builds it, before it is handed out.
using KxXMLRPCReadResult = std::expected<std::optional<platform::Value>, platform::Error>;

// Reads one methodResponse into a plain value tree in one pass over its
// bytes: its elements and text are handed to the value nodes in document
// order. Only text that is no XML goes to a document tree, to be judged by
// that tree's reader, and only when it is short. Documents with a DTD are
// refused, so no entity is ever expanded.
class KxXMLRPCParser {
public:
    static constexpr std::string_view errorDomain = "NSXMLParserErrorDomain";
    // The code of the error for values nested deeper than the limit of
    // Platform/Core/Nesting.hpp; the other codes are the XML reader's.
    static constexpr int64_t nestedTooDeeply = 1001;
    // A reply that declares an encoding other than UTF-8, US-ASCII or
    // ISO-8859-1; the error's text names it.
    static constexpr int64_t unsupportedEncoding = 1002;
    // A base64 value whose text, white space left out, is not Base64.
    static constexpr int64_t invalidBase64 = 1003;
    // Text that a conforming XML reader refuses although the document
    // tree's reader takes it (an undefined entity, a "&" that starts no
    // reference, a "<" in an attribute value, a character XML has not, such
    // as a control character, U+FFFE or U+FFFF, an attribute named twice in
    // one tag, a "]]>" outside a CDATA section, a "--" inside a comment, a
    // processing instruction named "xml" in any case but the declaration at
    // the start, a name with a character that XML names have not, text or a
    // CDATA section outside the document element), or that is no XML and
    // too long to be judged by that reader; the error's text says what and
    // where.
    static constexpr int64_t notWellFormed = 1004;
    // A methodResponse whose params are followed by a fault.
    static constexpr int64_t faultAfterParams = 1005;
    // The longest text that parse() judges through a document tree when it
    // is no XML; a longer one is refused with the one-pass reader's error.
    static constexpr size_t treeReadingLimit = 256 * 1024;

    explicit KxXMLRPCParser(platform::Data data);
    // Reads bytes it does not own; they must outlive the parser.
    explicit KxXMLRPCParser(std::span<const uint8_t> bytes);
    ~KxXMLRPCParser();
    KxXMLRPCParser(const KxXMLRPCParser&) = delete;
    KxXMLRPCParser& operator=(const KxXMLRPCParser&) = delete;

    KxXMLRPCParseResult parse();
    // Reads through the document tree alone, without the quicker ways that
    // parse() takes where it can; parse() must give what this gives, to the
    // text of an error.
    KxXMLRPCParseResult parseThroughTree();
    // Stops a parse that is running (from inside its callbacks).
    void abortParsing();

    bool isFault() const { return isFault_; }
    // Whether the bytes were well-formed UTF-8, or ISO-8859-1 that was
    // converted to it; known once parse() ran.
    bool isUtf8() const { return isUtf8_; }
    // The text that was read: the bytes, or their conversion to UTF-8.
    std::span<const uint8_t> text() const { return view_; }
    // The conversion of bytes that were not UTF-8, taken over; text() is
    // empty afterwards.
    platform::Data releaseText() {
        view_ = {};
        return std::move(data_);
    }
    void setFault(bool fault) { isFault_ = fault; }

    struct State;

private:
    KxXMLRPCReadResult read(bool quickly);
    static KxXMLRPCParseResult handedOut(KxXMLRPCReadResult read);

    platform::Data data_;
    std::span<const uint8_t> view_;
    bool isFault_ = false;
    bool isUtf8_ = false;
    std::unique_ptr<State> state_;
};

} // namespace kx
