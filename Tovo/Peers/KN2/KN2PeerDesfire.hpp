#pragma once

#include "Tovo/Peers/Cards/SimulatedCard.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tovo::peers {

// The DESFire function group (0F) of the TWN4 module's Simple Protocol in
// front of a SimulatedCard: the card's applications, their files and file
// settings, reads and writes, all behind a login with the master key once an
// application (or the card level, 0) is selected. Each selection ends the
// login; a new card or a new search starts at the card level. Main queue.
class KN2PeerDesfire {
public:
    enum class Switch {
        // The module answers with an error status.
        refuse,
        // The module answers with result 0.
        answerFalse,
        // The module does not answer at all.
        silent,
    };
    // Functions, by the first four characters of their line ("0F03" select,
    // "0F04" login, ...), that misbehave whatever the card says.
    std::map<std::string, Switch> switches;

    // The answer line (without CR) to a 0F line; none: no answer.
    std::optional<std::string> answer(const std::string& line, SimulatedCard* card);
    // The card was searched for again.
    void reset();

    uint32_t selectedApplication() const { return selected_; }
    bool isAuthenticated() const { return authenticated_; }
    int loginCount() const { return loginCount_; }

private:
    std::optional<std::string> cardAnswer(const std::string& function, const platform::Data& parameters,
                                          SimulatedCard& card);
    SimulatedCard::DesfireFile* selectedFile(SimulatedCard& card, uint8_t number) const;

    const SimulatedCard* sessionCard_ = nullptr;
    uint32_t selected_ = 0;
    bool authenticated_ = false;
    int loginCount_ = 0;
};

}  // namespace tovo::peers
