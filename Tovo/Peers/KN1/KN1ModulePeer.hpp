#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Peers/Cards/SimulatedCard.hpp"
#include "Tovo/Peers/Serial/PseudoTerminalReader.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tovo::peers {

// The KN1 reader's contactless module on the master side of a
// pseudo-terminal, speaking JCP05 packets: it keeps the downloaded MIFARE
// keys and its working mode, answers each command for the SimulatedCard in
// its field (a failure as the command's complement), and in auto-detect mode
// (working mode 7) announces every card put on it without being asked.
// Answers are written on the main queue, where the host's transport reads
// them.
class KN1ModulePeer {
public:
    struct Faults {
        // Answers nothing at all.
        bool silent = false;
        // Answers in the short packet form.
        bool shortForm = false;
        // These commands fail (answered by their complement).
        std::set<uint8_t> failing;
    };

    KN1ModulePeer();
    ~KN1ModulePeer();
    KN1ModulePeer(const KN1ModulePeer&) = delete;
    KN1ModulePeer& operator=(const KN1ModulePeer&) = delete;

    const std::string& slavePath() const { return slavePath_; }

    // The module's side without a wire: the host's bytes in, the packets the
    // module writes back out.
    std::vector<platform::Data> receive(const platform::Data& bytes);
    // Puts a card into the field (none: takes it away). In auto-detect mode
    // the module announces it: the packets are returned, and written to the
    // host once the host has talked over the terminal.
    std::vector<platform::Data> present(std::shared_ptr<SimulatedCard> card);
    // The announcement of the card in the field, as the module repeats it
    // while the card stays; empty outside auto-detect mode.
    std::vector<platform::Data> announce();

    // An answer packet in the form the faults ask for.
    platform::Data packet(uint8_t command, const platform::Data& data) const;

    std::shared_ptr<SimulatedCard> card;
    Faults faults;

    // The command bytes the host sent, in order, and their parameters.
    const std::vector<uint8_t>& received() const { return received_; }
    const std::vector<platform::Data>& parameters() const { return parameters_; }
    const std::map<uint8_t, platform::Data>& keySlots() const { return keySlots_; }
    std::optional<uint8_t> workingMode() const { return workingMode_; }

private:
    // None: the command fails.
    std::optional<platform::Data> answer(uint8_t command, const platform::Data& parameters);
    std::optional<platform::Data> mifareAccess(const platform::Data& parameters, bool writing);
    std::optional<platform::Data> desfire(uint8_t command, const platform::Data& parameters);
    void heardOnTerminal(const platform::Data& bytes);
    void write(const std::vector<platform::Data>& chunks);

    platform::Data buffer_;
    int master_ = -1;
    std::string slavePath_;
    bool hostOnTerminal_ = false;
    std::unique_ptr<PseudoTerminalReader> reader_;
    std::vector<uint8_t> received_;
    std::vector<platform::Data> parameters_;
    std::map<uint8_t, platform::Data> keySlots_;
    std::optional<uint8_t> workingMode_;
};

}  // namespace tovo::peers
