#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Peers/Cards/SimulatedCard.hpp"
#include "Tovo/Peers/Serial/PseudoTerminalReader.hpp"
#include "Tovo/Sources/Internal/KT2/KT2Command.hpp"
#include "Tovo/Sources/Internal/KT2/KT2UARTFrame.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tovo::peers {

// A KT2 reader on the master side of a pseudo-terminal: it cuts the host's
// link frames, answers each command as the reader does, keeps its key slots
// and technology states across its own reset, and opens the secure channel
// from the master key it was made with, checking the host's cryptogram and
// MACs. The card in its field is a SimulatedCard. Answers are written on the
// main queue, where the host's transport reads them.
class KT2ReaderPeer {
public:
    struct Faults {
        // Answers nothing at all.
        bool silent = false;
        // The second authentication answer carries a wrong R-MAC.
        bool wrongRMac = false;
        // The secured PACS answer carries a wrong MAC.
        bool badMac = false;
        // The first authentication answer is two bytes too long.
        bool wrongAnswerLength = false;
        // Every answer frame's check sequence is damaged.
        bool badFcs = false;
        // Each answer comes in one write behind a slot-status frame.
        bool twoFramesPerChunk = false;
        // Each answer frame is written in two parts.
        bool splitFrames = false;
        // The commands (by code) that get no answer.
        std::set<int> unanswered;
    };
    // An answer to the command `seq` that comes late: the reader writes it
    // just before what it writes for the command `before`.
    struct LateAnswer {
        int before = 0;
        int seq = 0;
        platform::Data instruction;
    };

    // Without a terminal the reader only talks through receive() and
    // `output`, as behind another link.
    explicit KT2ReaderPeer(platform::Data masterKey, bool withTerminal = true);
    ~KT2ReaderPeer();
    KT2ReaderPeer(const KT2ReaderPeer&) = delete;
    KT2ReaderPeer& operator=(const KT2ReaderPeer&) = delete;

    const std::string& slavePath() const { return slavePath_; }

    // The reader's side without a wire: the host's bytes in, the chunks the
    // reader writes back out.
    std::vector<platform::Data> receive(const platform::Data& bytes);

    // The card in the field, if any. The reader answers its ATR, CSN,
    // key-checked blocks (69 82 for a sector the key does not open, 6F 00
    // for a refused write) and credentials.
    std::shared_ptr<SimulatedCard> card;
    // Where the reader's unsolicited bytes go; the terminal by default.
    std::function<void(const platform::Data&)> output;

    // A card enters the field (slot change 03) or leaves it (02).
    void place(std::shared_ptr<SimulatedCard> placed);
    void takeAway();
    // The slot-change frame for a slot state byte.
    static platform::Data slotChangeFrame(uint8_t state);
    // Direct mode: the reader writes each card as plain text.
    void sendText(const platform::Data& text);
    // Every byte the host wrote, frames and plain lines alike.
    const platform::Data& heard() const { return heard_; }
    Faults faults;
    std::optional<LateAnswer> lateAnswer;
    // The reader's identifier and random of its next channel.
    platform::Data uid = platform::Data::fromHex("0102030405060708");
    platform::Data rndb = platform::Data::fromHex("1122334455667788");

    // What the host asked, in order: the sequence numbers it sent.
    const std::vector<int>& received() const { return received_; }
    const std::map<int, platform::Data>& keySlots() const { return keySlots_; }
    // The slots in the order keys were loaded.
    const std::vector<int>& loadedSlots() const { return loadedSlots_; }
    // Technology states by their X Y bytes.
    bool technologyEnabled(uint8_t x, uint8_t y) const;
    int resetCount() const { return resetCount_; }
    // The host closed the channel with a terminate request it MACed right.
    bool channelTerminated() const { return channelTerminated_; }

private:
    std::optional<platform::Data> answer(const kt2::PCSCCommand& command);
    std::optional<platform::Data> secureAnswer(int seq, const platform::Data& instruction);
    std::optional<platform::Data> cardAnswer(kt2::Command command, const platform::Data& instruction);
    std::vector<platform::Data> framed(const kt2::PCSCCommand& message);
    void heardOnTerminal(const platform::Data& bytes);
    void write(const platform::Data& bytes);

    platform::Data masterKey_;
    platform::Data buffer_;
    platform::Data heard_;
    int master_ = -1;
    std::string slavePath_;
    std::unique_ptr<PseudoTerminalReader> reader_;
    std::vector<int> received_;
    std::map<int, platform::Data> keySlots_;
    std::vector<int> loadedSlots_;
    std::map<std::pair<uint8_t, uint8_t>, bool> technologies_;
    int resetCount_ = 0;
    bool channelTerminated_ = false;
    // The channel's state on the reader's side.
    std::optional<platform::Data> rnda_, senc_, smac1_, smac2_, cmac_, rmac_;
};

}  // namespace tovo::peers
