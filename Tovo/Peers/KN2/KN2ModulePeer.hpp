#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Peers/Ble/BleSerialPeer.hpp"
#include "Tovo/Peers/Cards/SimulatedCard.hpp"
#include "Tovo/Peers/KN2/KN2PeerDesfire.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovo::peers {

// A TWN4 module behind the KN2's Bluetooth LE service. In its smart firmware
// it answers Simple Protocol lines (version, tag types, beep, searchTag,
// ATQA and SAK, iCLASS PACS, MIFARE login and block reads, ISO 15693 block
// reads and writes, Ultralight and NTAG page reads and writes) from the
// SimulatedCard in its field; in its direct firmware it
// answers "?" with its version and pushes card lines when told; a silent
// module answers nothing. Main queue.
class KN2ModulePeer : public BleSerialPeer {
public:
    enum class Firmware { smart, direct, silent };

    // A card in the field and the tag-type code the module reports for it.
    struct PresentedCard {
        uint8_t tagType = 0;
        std::shared_ptr<SimulatedCard> card;
    };

    static Layout layout(std::string name);
    KN2ModulePeer(const std::shared_ptr<platform::SimulatedBleWorld>& world, std::string name = "KN2-0001");

    Firmware firmware = Firmware::smart;
    std::string version = "TWN4/B1.08/NCF4.06/PRS1.04";
    // The card searchTag finds; none: the field is empty.
    std::optional<PresentedCard> card;
    // Every status above 0 answers the commands with that error status.
    int errorStatus = 0;
    // Answer lines (without CR) for the next commands that start with the
    // key, taken in place of the module's own answer.
    std::map<std::string, std::deque<std::string>> scriptedAnswers;
    // What the module does with every command that starts with the key, in
    // place of asking the card: refuse it with an error status, answer
    // result false, or stay silent.
    enum class Fault { refuse, answerFalse, silent };
    std::map<std::string, Fault> faults;
    // A line the module sends once, unasked, just ahead of its answer to the
    // next command that starts with `before`: in the same notification as
    // that answer, or in notifications of its own.
    struct StrayLine {
        std::string before;
        std::string line;
        bool withTheAnswer = false;
    };
    std::optional<StrayLine> strayLine;
    // While on, the module keeps its answers instead of sending them, as
    // one still busy with an earlier command: sendHeldAnswer() sends the
    // oldest, so that answers stay in the order of their commands.
    bool holdAnswers = false;
    size_t heldAnswers() const { return held_.size(); }
    void sendHeldAnswer();
    // The DESFire functions, with their session and switches.
    KN2PeerDesfire desfire;

    // The command lines the module received, without CR, in order.
    const std::vector<std::string>& commands() const { return commands_; }
    int commandCount(std::string_view prefix) const;
    int questionMarks() const { return questionMarks_; }
    // The search masks of the last setTagTypes; all set before.
    uint32_t lfMask() const { return lfMask_; }
    uint32_t hfMask() const { return hfMask_; }

    // A card line of the direct firmware.
    void pushCardLine(const std::string& line);

protected:
    void received(const platform::SimulatedDevice::Write& write) override;

private:
    void answerLine(const platform::Data& line);
    std::optional<std::string> answer(const std::string& line);
    std::string searchAnswer() const;
    // The faults and the tag memory commands; false: not one of them.
    bool answerTagCommand(const std::string& line, std::optional<std::string>& reply);
    bool inMask(uint8_t tagType) const;

    std::vector<std::string> commands_;
    std::deque<std::string> held_;
    int questionMarks_ = 0;
    uint32_t lfMask_ = 0x07FFFFFF;
    uint32_t hfMask_ = 0x7FF;
};

}  // namespace tovo::peers
