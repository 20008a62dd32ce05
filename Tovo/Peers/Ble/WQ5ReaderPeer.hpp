#pragma once

#include "Tovo/Peers/Ble/WQ5ModulePeer.hpp"
#include "Tovo/Peers/Cards/SimulatedCard.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovo::peers {

// A WQ5 reader (NFC, Ultra or ZV7) behind its Nordic module: answers every
// "$:" reader line, keeps the settings the lines carry, reports its tags on
// an inventory start or a button press (ended by the "$:080000" marker, or
// $:08000D00 when none is in the field), serves memory reads and keeps
// writes. Main queue.
class WQ5ReaderPeer : public WQ5ModulePeer {
public:
    struct Tag {
        // The UID (NFC) or EPC (UHF) as the reader reports it, hex digits.
        std::string id;
        // The UHF protocol-control word, four hex digits; empty on NFC.
        std::string pc;
        platform::Data tid;
        // User memory in 16-bit words: one two-byte block a word.
        std::shared_ptr<SimulatedCard> memory;
        // What NDEF direct mode sends for the tag.
        std::optional<std::string> ndefText;
    };
    static Tag nfcTag(const std::string& uid, const platform::Data& user, std::optional<std::string> ndefText = {});
    static Tag uhfTag(std::string pc, const std::string& epc, platform::Data tid, const platform::Data& user);

    WQ5ReaderPeer(const std::shared_ptr<platform::SimulatedBleWorld>& world, Layout layout, std::vector<Tag> tags);

    std::vector<Tag>& tags() { return tags_; }
    // Reader lines received, without their line ends, in order.
    const std::vector<std::string>& readerLines() const { return readerLines_; }
    // Fault switch: lines that start with `prefix` get this result code
    // until cleared.
    void answerLinesWith(std::string prefix, uint8_t resultCode);
    void clearResultCodes() { resultCodes_.clear(); }
    // The reader's own button: reports the tags in the field, or their text
    // lines in NDEF direct mode.
    void pressButton();

    // What the lines set.
    uint8_t readMode = 2;
    uint8_t beeper = 0;
    uint8_t format = 0;
    uint8_t scanTime = 6;
    uint8_t intervalTime = 6;
    int autoOff = 480;
    int resets = 0;

    static constexpr uint8_t ndefDirectFormat = 0x79;

protected:
    bool answerReaderLine(const std::string& line) override;

private:
    void report();
    Tag* tagAt(const std::string& line, size_t at);
    void read(const std::string& line);
    void write(const std::string& line);
    void answerCode(uint8_t resultCode, const std::string& payload = {});

    std::vector<Tag> tags_;
    std::vector<std::string> readerLines_;
    std::vector<std::pair<std::string, uint8_t>> resultCodes_;
};

}  // namespace tovo::peers
