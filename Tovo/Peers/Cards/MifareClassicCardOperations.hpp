#pragma once

#include "Tovo/Peers/Cards/SimulatedCard.hpp"
#include "Tovo/Sources/Internal/MifareClassicReader.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tovo::peers {

// The MIFARE Classic read engine's three reader operations, answered by a
// simulated card without a wire in between. Honours the card's answer
// faults: twice answers every call twice, late holds the answers until the
// test releases them (from any thread).
class MifareClassicCardOperations : public std::enable_shared_from_this<MifareClassicCardOperations> {
public:
    static std::shared_ptr<MifareClassicCardOperations> create(std::shared_ptr<SimulatedCard> card);

    MifareClassicReader::Operations operations();

    // What the engine asked, in order: "authenticate <sector> <A|B> <key hex>",
    // "reselect", "read <block>".
    std::vector<std::string> calls() const;
    size_t heldAnswers() const;
    // Delivers the held answers, oldest first, on the calling thread.
    void releaseHeldAnswers();

    const std::shared_ptr<SimulatedCard> card;

    explicit MifareClassicCardOperations(std::shared_ptr<SimulatedCard> card) : card(std::move(card)) {}

private:
    void answer(std::string call, std::function<void()> deliver);

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::function<void()>> held_;
};

}  // namespace tovo::peers
