/*
 * Reads the card by giving the MifareClassicReader engine the reader's keys, its sector and block
 * choice and a set of operations, then stores the returned bytes as hex user data. The engine
 * decides the order of logins, reselections and block reads; the operations here only turn each
 * request into one command and its answer into a result. They hold the reader weakly and look it
 * up again for every command, so a reader that goes away midway ends the read with an error.
 */
#include "Tovo/Sources/Internal/KN2/KN2TagMifare1k.hpp"

#include "Tovo/Sources/Devices/KarvoKN2Device.hpp"
#include "Tovo/Sources/TovoError.hpp"

#include <algorithm>
#include <climits>

namespace tovo::kn2 {

using platform::Data;

namespace kn2_tag_mifare1k_detail {
namespace {

// Numbers beyond int stay out of range for the engine's check instead of
// wrapping onto a real sector or block.
std::set<int> clampedNumbers(const std::set<int64_t>& numbers) {
    std::set<int> clamped;
    for (const auto number : numbers) {
        // A plain cast would commonly turn 4294967296 into 0, a real block; clamped, it becomes
        // INT_MAX. Several numbers that are too large collapse into one entry, since the result is
        // a set.
        clamped.insert(static_cast<int>(std::clamp<int64_t>(number, INT_MIN, INT_MAX)));
    }
    return clamped;
}

platform::Error readerGone() {
    return TovoError::deviceNotConnected().error();
}

}  // namespace
}  // namespace kn2_tag_mifare1k_detail

void TagMifare1k::readUserdata(bool parseNdef, int64_t /*offset*/, int64_t /*length*/, Completion complete) {
    namespace detail = kn2_tag_mifare1k_detail;
    // Refused before the reader is looked up, so the caller gets this error even when the reader
    // is gone.
    if (parseNdef) {
        complete(std::unexpected(TovoError::notSupported("MIFARE Classic NDEF reading is not supported").error()));
        return;
    }
    const auto device = reader.lock();
    if (!device) {
        // A reader missing at the start is reported as no current tag; one lost later is reported
        // by the operations as not connected.
        complete(std::unexpected(TovoError::deviceNoCurrentTag().error()));
        return;
    }
    MifareClassicReadConfiguration configuration{device->mifareClassicKeyA, device->mifareClassicKeyB,
                                                 detail::clampedNumbers(device->mifareClassicSectorNumbers),
                                                 detail::clampedNumbers(device->mifareClassicBlockNumbers)};
    // An override replaces all the operations together. The default set is built in either case,
    // which costs little because building it sends no command.
    auto operations = device->mifareClassicOperationsOverride.value_or(readerOperations(device));
    auto self = std::static_pointer_cast<TagMifare1k>(shared_from_this());
    // The engine is a temporary that ends with this statement, while the callback may come later.
    // The callback therefore holds the tag itself.
    MifareClassicReader(std::move(configuration), std::move(operations))
        .read([self, complete](platform::Result<Data> blocks) {
            if (!blocks) {
                complete(std::unexpected(blocks.error()));
                return;
            }
            // Set only after the whole read succeeded; on an error the earlier user data stays as
            // it was.
            self->setUserdata(blocks->hexString());
            complete({});
        });
}

MifareClassicReader::Operations TagMifare1k::readerOperations(const std::weak_ptr<KarvoKN2Device>& reader) {
    namespace detail = kn2_tag_mifare1k_detail;
    using Answer = KarvoKN2Device::Answer;
    MifareClassicReader::Operations operations;
    // Capturing the weak pointer keeps stored operations from prolonging the reader's life. The
    // strong pointer taken inside lasts only until the command has been handed over.
    operations.authenticate = [reader](int sector, AuthKeyType keyType, const Data& key,
                                       MifareClassicReader::Completion<bool> complete) {
        const auto device = reader.lock();
        if (!device) {
            complete(std::unexpected(detail::readerGone()));
            return;
        }
        device->send(Command::mifareLogin(sector, keyType, key), [complete](platform::Result<Answer> answer) {
            if (!answer) {
                complete(std::unexpected(answer.error()));
                return;
            }
            // A refused login is a result of false and not an error, so the engine can tell a key
            // that does not fit from a failed exchange.
            complete(answer->result);
        });
    };
    // A MIFARE Classic card stops responding after a failed login until it is selected again, so
    // another key can be tried only after this step.
    operations.reselect = [reader](MifareClassicReader::Completion<void> complete) {
        const auto device = reader.lock();
        if (!device) {
            complete(std::unexpected(detail::readerGone()));
            return;
        }
        device->send(Command(Command::Kind::searchTag), [complete](platform::Result<Answer> answer) {
            if (!answer) {
                complete(std::unexpected(answer.error()));
                return;
            }
            // Unlike a refused login, a search that finds no card is an error, as there is nothing
            // left to log in to.
            if (!answer->result) {
                complete(std::unexpected(
                    TovoError::deviceCommandFailed("Failed to reselect MIFARE Classic tag").error()));
                return;
            }
            complete({});
        });
    };
    operations.readBlock = [reader](int block, MifareClassicReader::Completion<Data> complete) {
        const auto device = reader.lock();
        if (!device) {
            complete(std::unexpected(detail::readerGone()));
            return;
        }
        device->send(Command::mifareReadData(block), [block, complete](platform::Result<Answer> answer) {
            if (!answer) {
                complete(std::unexpected(answer.error()));
                return;
            }
            // A refused read is an error that names the block, so it cannot be mistaken for a
            // block without data.
            if (!answer->result) {
                complete(std::unexpected(
                    TovoError::deviceCommandFailed("Failed to read MIFARE Classic block " + std::to_string(block))
                        .error()));
                return;
            }
            complete(Data::fromHex(answer->data));
        });
    };
    return operations;
}

}  // namespace tovo::kn2
