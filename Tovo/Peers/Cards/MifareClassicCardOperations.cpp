/*
 * Lets a read engine talk to a simulated card through plain callbacks. Each operation acts on the
 * card at once, then passes its outcome to answer, which logs the call and either delivers the
 * result or queues it until releaseHeldAnswers. The mutex guards the log and the queue but not the
 * card, so operations must not be started from several threads at the same time.
 */
#include "Tovo/Peers/Cards/MifareClassicCardOperations.hpp"

#include "Tovo/Sources/TovoError.hpp"

namespace tovo::peers {

using platform::Data;

std::shared_ptr<MifareClassicCardOperations> MifareClassicCardOperations::create(std::shared_ptr<SimulatedCard> card) {
    return std::make_shared<MifareClassicCardOperations>(std::move(card));
}

void MifareClassicCardOperations::answer(std::string call, std::function<void()> deliver) {
    // Decided when the call is made, not on release. A doubled answer that is held counts as one
    // entry in heldAnswers and still delivers twice.
    const bool twice = card->faults.answerTwice;
    std::function<void()> delivery = twice ? std::function<void()>([deliver] {
        deliver();
        deliver();
    })
                                           : deliver;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        if (card->faults.answerLate) {
            held_.push_back(std::move(delivery));
            return;
        }
    }
    // Delivered after the lock is released, because a completion may start the next operation,
    // which takes the same mutex again.
    delivery();
}

MifareClassicReader::Operations MifareClassicCardOperations::operations() {
    // Each closure shares ownership, so this object lives as long as the operations do. It must
    // already be owned by a shared_ptr, as create arranges, or shared_from_this throws.
    auto self = shared_from_this();
    MifareClassicReader::Operations operations;
    operations.authenticate = [self](int sector, AuthKeyType keyType, const Data& key,
                                     MifareClassicReader::Completion<bool> complete) {
        const bool accepted = self->card->authenticate(sector, keyType, key);
        self->answer("authenticate " + std::to_string(sector) + (keyType == AuthKeyType::mifareKeyB ? " B " : " A ") +
                         key.hexString(),
                     [complete, accepted] { complete(accepted); });
    };
    operations.reselect = [self](MifareClassicReader::Completion<void> complete) {
        self->card->reselect();
        self->answer("reselect", [complete] { complete({}); });
    };
    operations.readBlock = [self](int block, MifareClassicReader::Completion<Data> complete) {
        // The bytes are fetched now and kept in the closure, so a held answer shows the block as
        // it was when asked, even if the card changes before release. A failed read takes the same
        // path and is logged, held or doubled alike.
        const auto bytes = self->card->readBlock(block);
        self->answer("read " + std::to_string(block), [complete, bytes, block] {
            if (bytes) {
                complete(*bytes);
            } else {
                complete(std::unexpected(
                    TovoError::other("Failed to read MIFARE Classic block " + std::to_string(block)).error()));
            }
        });
    };
    return operations;
}

std::vector<std::string> MifareClassicCardOperations::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

size_t MifareClassicCardOperations::heldAnswers() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

void MifareClassicCardOperations::releaseHeldAnswers() {
    std::vector<std::function<void()>> held;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the queue under the lock and lets the answers run outside it. Calls
        // made by those answers while the late fault is still set land in the new queue and wait
        // for another release.
        held.swap(held_);
    }
    for (auto& deliver : held) {
        deliver();
    }
}

}  // namespace tovo::peers
