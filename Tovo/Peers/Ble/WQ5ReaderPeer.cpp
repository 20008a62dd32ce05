/*
 * Plays the reader side of a "$:" line protocol against a list of in-memory tags. A line reaches
 * answerReaderLine, which leaves a few lines to others, records the rest, lets a registered fault
 * code answer first, and only then changes a setting, reports tags or goes on to read or write.
 * Both of these find their tag by the digits in the line and work on its word-sized memory blocks.
 * Results leave through answerCode, while tag reports and button text are sent as ready lines.
 */
#include "Tovo/Peers/Ble/WQ5ReaderPeer.hpp"

#include <algorithm>
#include <charconv>

namespace tovo::peers {

namespace wq5_reader_peer_detail {
namespace {

using platform::Data;

// Gives -1 when the line is too short or some of the digits do not parse, so a half-read number
// never passes as a value. For "$:0A000D01E0", eight characters in and four digits long, the
// result is 0x01E0, or 480.
int hexAt(const std::string& line, size_t at, size_t digits) {
    int value = 0;
    // Must come before the pointers are formed, as from_chars does not know where the line ends.
    if (at + digits > line.size()) {
        return -1;
    }
    auto [end, ec] = std::from_chars(line.data() + at, line.data() + at + digits, value, 16);
    return ec == std::errc() && end == line.data() + at + digits ? value : -1;
}

// Rounds up to whole words: 5 bytes of user data become 3 words, and setBlock fills the missing
// last byte with zero.
std::shared_ptr<SimulatedCard> memoryOf(const std::string& id, const Data& user) {
    auto memory = SimulatedCard::memory(Data::fromHex(id), static_cast<int>((user.size() + 1) / 2), 2);
    for (int word = 0; word < memory->blockCount(); ++word) {
        memory->setBlock(word, user.subdata(word * 2, 2));
    }
    return memory;
}

}  // namespace
}  // namespace wq5_reader_peer_detail

WQ5ReaderPeer::Tag WQ5ReaderPeer::nfcTag(const std::string& uid, const platform::Data& user,
                                         std::optional<std::string> ndefText) {
    // With no protocol-control word, the tag is matched by its UID alone. Its empty TID makes a
    // read of one or more words from bank 2 answer 0x01.
    return Tag{uid, "", {}, wq5_reader_peer_detail::memoryOf(uid, user), std::move(ndefText)};
}

WQ5ReaderPeer::Tag WQ5ReaderPeer::uhfTag(std::string pc, const std::string& epc, platform::Data tid,
                                         const platform::Data& user) {
    return Tag{epc, std::move(pc), std::move(tid), wq5_reader_peer_detail::memoryOf(epc, user), std::nullopt};
}

WQ5ReaderPeer::WQ5ReaderPeer(const std::shared_ptr<platform::SimulatedBleWorld>& world, Layout layout,
                             std::vector<Tag> tags)
    : WQ5ModulePeer(world, std::move(layout)), tags_(std::move(tags)) {}

// Codes are tried in the order they were added and the first matching prefix wins, so a narrow
// prefix has to be added before a wider one that covers it.
void WQ5ReaderPeer::answerLinesWith(std::string prefix, uint8_t resultCode) {
    resultCodes_.emplace_back(std::move(prefix), resultCode);
}

void WQ5ReaderPeer::answerCode(uint8_t resultCode, const std::string& payload) {
    send(answer(resultCode, payload));
}

void WQ5ReaderPeer::report() {
    if (tags_.empty()) {
        send(platform::Data::fromString("$:08000D00\r\n"));
        return;
    }
    // The tag lines and the closing line are gathered into one buffer and go out in a single send,
    // so nothing can come between them.
    platform::Data lines;
    for (const auto& tag : tags_) {
        lines.append(answer(0, "01" + tag.pc + tag.id));
    }
    lines.append(std::string_view("$:08000000\r\n"));
    send(lines);
}

void WQ5ReaderPeer::pressButton() {
    if (format != ndefDirectFormat) {
        report();
        return;
    }
    // Tags without text are skipped, and no closing line follows. With no text at all, the press
    // sends nothing.
    for (const auto& tag : tags_) {
        if (tag.ndefText) {
            send(platform::Data::fromString(*tag.ndefText + "\r\n"));
        }
    }
}

// Returns the first tag whose control word and id stand at that position. The position must not
// lie beyond the end of the line, or compare throws; the caller's length test ensures this. The
// pointer goes stale when the tag list changes size.
WQ5ReaderPeer::Tag* WQ5ReaderPeer::tagAt(const std::string& line, size_t at) {
    for (auto& tag : tags_) {
        if (line.compare(at, tag.pc.size() + tag.id.size(), tag.pc + tag.id) == 0) {
            return &tag;
        }
    }
    return nullptr;
}

// "$:" LL "00" standard "315" tag bank offset length
void WQ5ReaderPeer::read(const std::string& line) {
    namespace detail = wq5_reader_peer_detail;
    Tag* tag = tagAt(line, 10);
    // Bank, offset and length are the last six digits, so they are located from the end and then
    // checked against the tag's length. An 8-digit UID makes a 24-character line: the fields start
    // at 18, which is 10 + 8.
    const size_t fields = line.size() - std::min<size_t>(line.size(), 6);
    if (!tag || fields != 10 + tag->pc.size() + tag->id.size()) {
        answerCode(0x03);
        return;
    }
    const int bank = detail::hexAt(line, fields, 2);
    const int offset = detail::hexAt(line, fields + 2, 2);
    const int length = detail::hexAt(line, fields + 4, 2);
    platform::Data words;
    if (bank == 2) {
        // Offset and length count words of two bytes: offset 1 and length 2 cover bytes 2 to 5. A
        // range the TID cannot fill is refused whole.
        words = tag->tid.subdata(offset * 2, length * 2);
        if (static_cast<int>(words.size()) != length * 2) {
            answerCode(0x01);
            return;
        }
    } else if (bank == 3) {
        // One missing word fails the entire read; the words collected so far are dropped.
        for (int word = offset; word < offset + length; ++word) {
            auto block = tag->memory->readBlock(word);
            if (!block) {
                answerCode(0x01);
                return;
            }
            words.append(*block);
        }
    } else {
        answerCode(0x0C);
        return;
    }
    answerCode(0, words.hexString());
}

// "$:" LL "00" standard "415" tag "03" offset count data
void WQ5ReaderPeer::write(const std::string& line) {
    namespace detail = wq5_reader_peer_detail;
    Tag* tag = tagAt(line, 10);
    if (!tag) {
        answerCode(0x03);
        return;
    }
    const size_t at = 10 + tag->pc.size() + tag->id.size();
    const int offset = detail::hexAt(line, at + 2, 2);
    const int count = detail::hexAt(line, at + 4, 2);
    // The length test is needed because substr throws when its start lies beyond the end of the
    // line.
    const std::string data = line.size() > at + 6 ? line.substr(at + 6) : std::string();
    // Each word takes four hex digits, so a count of 2 needs exactly 8 digits of data. Only bank
    // 03 can be written.
    if (line.compare(at, 2, "03") != 0 || offset < 0 || count < 0 || data.size() != static_cast<size_t>(count) * 4) {
        answerCode(0x0C);
        return;
    }
    // Words are stored one by one, so when a later word fails, those before it stay written.
    for (int word = 0; word < count; ++word) {
        if (!tag->memory->writeBlock(offset + word, platform::Data::fromHex(data.substr(word * 4, 4)))) {
            answerCode(0x01);
            return;
        }
    }
    answerCode(0);
}

bool WQ5ReaderPeer::answerReaderLine(const std::string& line) {
    namespace detail = wq5_reader_peer_detail;
    // These lines are not recorded and no fault code applies to them; false tells the caller that
    // they were not handled here.
    if (line.size() < 6 || line.starts_with("$:0800040") || line.starts_with("$:0A000402")) {
        return false;
    }
    readerLines_.push_back(line);
    // Runs before any setting is parsed, so a line answered with a fault code is recorded but
    // changes nothing.
    for (const auto& [prefix, code] : resultCodes_) {
        if (line.starts_with(prefix)) {
            answerCode(code);
            return true;
        }
    }
    // The length must match too. The same prefix with another length falls through to the last
    // branch, which answers success and stores nothing.
    if (line.starts_with("$:12000E") && line.size() == 20) {
        readMode = static_cast<uint8_t>(detail::hexAt(line, 8, 2));
        beeper = static_cast<uint8_t>(detail::hexAt(line, 10, 2));
        format = static_cast<uint8_t>(detail::hexAt(line, 12, 2));
        scanTime = static_cast<uint8_t>(detail::hexAt(line, 16, 2));
        intervalTime = static_cast<uint8_t>(detail::hexAt(line, 18, 2));
        answerCode(0);
    } else if (line.starts_with("$:0A000D") && line.size() == 12) {
        autoOff = detail::hexAt(line, 8, 4);
        answerCode(0);
    } else if (line == "$:08000FFF") {
        // The reader restarts without an answer.
        ++resets;
    } else if (line.size() == 10 && line.starts_with("$:0800") && line.ends_with("10A")) {
        // The character at position 6 is not tested, so every standard starts the same inventory.
        report();
    } else if (line.size() > 10 && line.compare(4, 2, "00") == 0 && line.compare(7, 3, "315") == 0) {
        read(line);
    } else if (line.size() > 10 && line.compare(4, 2, "00") == 0 && line.compare(7, 3, "415") == 0) {
        write(line);
    } else if (line.starts_with("$:24001215") && line.size() == 38) {
        if (tags_.empty()) {
            answerCode(0x03);
            return true;
        }
        // Only the first tag is renamed. It keeps its control word and memory, and later reads and
        // writes must address it by the new id.
        tags_.front().id = line.substr(10, 24);
        answerCode(0);
    } else {
        // Power, RSSI filter, ISO standard and NDEF direct settings.
        answerCode(0);
    }
    return true;
}

}  // namespace tovo::peers
