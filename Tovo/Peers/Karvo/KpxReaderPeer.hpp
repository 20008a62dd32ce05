#pragma once

#include "Tovo/Peers/Ble/QemConnModulePeer.hpp"

#include <deque>
#include <optional>
#include <vector>

namespace tovo::peers {

// A KPX card reader behind the maker's serial module: in the module's stream
// mode it answers each POLL frame with the no-card answer, or with the card
// answer while a card lies on it. Answers scripted for the next polls take
// precedence, in pieces or as silence. Main queue.
class KpxReaderPeer : public QemConnModulePeer {
public:
    explicit KpxReaderPeer(const std::shared_ptr<platform::SimulatedBleWorld>& world,
                           Layout layout = moduleLayout("KPX-0001"));

    // A raw card-data reply carrying the card number, with its bit count and
    // CRC-16 as OSDP writes them.
    static platform::Data cardAnswer(const platform::Data& cardNumber);

    // The card stays on the reader until removed: every poll reads it.
    void presentCard(const platform::Data& cardNumber) { card_ = cardAnswer(cardNumber); }
    void removeCard() { card_.reset(); }

    // The answers of the next polls, one entry a poll; each entry is sent
    // piece by piece, and an empty entry leaves that poll unanswered.
    std::deque<std::vector<platform::Data>> nextAnswers;
    // How many POLL frames arrived.
    size_t polls() const { return polls_; }

private:
    std::vector<platform::Data> streamed(const platform::Data& bytes);

    std::optional<platform::Data> card_;
    platform::Data pending_;
    size_t polls_ = 0;
};

}  // namespace tovo::peers
