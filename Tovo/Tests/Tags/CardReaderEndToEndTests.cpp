/*
 * Runs card reads from the job engine down to the wire and back, with a simulated card answering
 * in place of hardware. The fixture ties a scripted transport to the card, and each test presents
 * a card, connects and then starts a read. Completions arrive through the main queue and timed
 * steps wait for the manual clock, so a test has to pump the one and advance the other.
 */
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Cards/SimulatedCard.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Internal/MifareClassicReader.hpp"
#include "Tovo/Sources/Internal/MifareKey.hpp"
#include "Tovo/Sources/Scans/TagSioCard.hpp"
#include "Tovo/Tests/Tags/CardTestReader.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovo {
namespace card_reader_end_to_end_tests {
namespace {

using platform::Data;
using platform::testing::runMainQueueUntil;
using peers::ScriptedTransport;
using peers::SimulatedCard;

class CardReaderEndToEnd : public ::testing::Test {
protected:
    void present(std::shared_ptr<SimulatedCard> presented) {
        card = std::move(presented);
        // The responder shares ownership of the card with the fixture, so blocks and keys changed
        // later through the card member show up in its answers.
        transport->setResponder([card = card](const Data& command) {
            return testing::CardTestReader::answer(*card, command);
        });
    }

    void connect() {
        std::optional<platform::Result<void>> result;
        reader->connect([&](platform::Result<void> r) { result = std::move(r); });
        // The connection settles for half a second before its set-up.
        clock.advance(0.5);
        ASSERT_TRUE(runMainQueueUntil([&] { return result.has_value(); }));
        ASSERT_TRUE(*result);
    }

    // Pumps the main queue until the read completes, which also keeps the captured outcome alive
    // for the callback. If nothing arrives, the caller gets a "no completion" error in place of an
    // empty optional.
    platform::Result<Data> readClassic(MifareClassicReadConfiguration configuration) {
        std::optional<platform::Result<Data>> outcome;
        MifareClassicReader(std::move(configuration), reader->mifareClassicOperations())
            .read([&](platform::Result<Data> result) { outcome = std::move(result); });
        EXPECT_TRUE(runMainQueueUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(std::unexpected(platform::Error("test", 0, "no completion")));
    }

    // Members are built in this order and destroyed in reverse, so the clock and manager exist
    // before the reader does and outlive it.
    platform::testing::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    std::shared_ptr<ScriptedTransport> transport = ScriptedTransport::create();
    std::shared_ptr<testing::CardTestReader> reader = Device::make<testing::CardTestReader>(transport);
    std::shared_ptr<SimulatedCard> card;
};

// Block n holds n, n, 0xCA, 0xFE, so the hex string shows both the order and the number of blocks:
// 16 bytes are four blocks of 4. The first frame written being the read of block 1 shows that
// connecting sent nothing.
TEST_F(CardReaderEndToEnd, SeosCardUserDataIsReadAsHexAndPosted) {
    present(SimulatedCard::memory(Data{0x04, 0xA1, 0xB2, 0xC3}, 8, 4));
    for (int block = 1; block <= 4; ++block) {
        card->setBlock(block, Data{uint8_t(block), uint8_t(block), 0xCA, 0xFE});
    }
    connect();
    reader->cardArrived(TagSioCard::create(reader), 16);
    // The scan must be waiting in the queue before the clock moves, or the tick would find nothing
    // to hand on.
    ASSERT_TRUE(runMainQueueUntil([&] { return managerScope.manager->queue->pendingCount() > 0; }));
    // The post-scan queue hands scans on at its next tick.
    clock.advance(0.1);
    ASSERT_TRUE(runMainQueueUntil([&] { return !managerScope.manager->delivered.empty(); }));
    const auto& [scan, device] = managerScope.manager->delivered.front();
    EXPECT_EQ(device, reader);
    ASSERT_TRUE(std::dynamic_pointer_cast<TagSioCard>(scan));
    EXPECT_EQ(scan->userdata(), "0101CAFE0202CAFE0303CAFE0404CAFE");
    EXPECT_EQ(scan->tagType(), TagType::iClassSeos);
    EXPECT_EQ(transport->written().front(), (Data{testing::CardTestReader::readBlock, 1}));
}

TEST_F(CardReaderEndToEnd, NdefReadStopsOnceTheMessageIsWhole) {
    present(SimulatedCard::memory(Data{0x04}, 16, 4));
    // A TLV of type 0x03 and length 9, its nine message bytes and the 0xFE terminator: 12 bytes,
    // so three blocks of 4. The requested length is 0, so the end of the message alone has to stop
    // the read after three commands.
    const Data memory{0x03, 0x09, 0xD1, 0x01, 0x05, 0x54, 0x02, 0x65, 0x6E, 0x48, 0x69, 0xFE};
    for (int block = 0; block < 3; ++block) {
        card->setBlock(block + 1, memory.subdata(block * 4, 4));
    }
    connect();
    reader->currentTag = TagSioCard::create(reader);
    std::optional<platform::Result<std::shared_ptr<Scan>>> outcome;
    reader->readUserdata(ScanDataFormat::ndef, 0, 0, [&](auto result) { outcome = std::move(result); });
    ASSERT_TRUE(runMainQueueUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(*outcome) << outcome->error().message();
    ASSERT_TRUE((**outcome)->ndef());
    EXPECT_EQ((**outcome)->ndef()->description(), "Hi");
    EXPECT_EQ(transport->written().size(), 3u);
}

TEST_F(CardReaderEndToEnd, ReadEngineOpensSectorsByConfiguredAndPublishedKeys) {
    const Data keyA{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    const Data keyB{0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    const Data secret{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    present(SimulatedCard::mifareClassic1k(Data{0x04, 0x11, 0x22, 0x33}));
    // Sector 1 opens with the configured key and sector 2 with a published one; sector 3 has a key
    // that is in neither set.
    card->setSectorKeys(1, keyA, secret);
    card->setSectorKeys(2, keyData(MifareKey::nfcForum), secret);
    card->setSectorKeys(3, secret, secret);
    // Blocks 7 and 11 are left out because the last block of each four-block sector is the
    // trailer, which holds the keys.
    for (const int block : {4, 5, 6, 8, 9, 10}) {
        card->setBlock(block, Data(std::vector<uint8_t>(16, static_cast<uint8_t>(block))));
    }
    connect();

    const auto sectors = readClassic({keyA, keyB, {1, 2}, {}});
    ASSERT_TRUE(sectors) << sectors.error().message();
    // Two sectors of three 16-byte data blocks make 96 bytes; offset 80 is the sixth block read,
    // which is block 10.
    ASSERT_EQ(sectors->size(), 96u);
    EXPECT_EQ(sectors->subdata(80, 16), Data(std::vector<uint8_t>(16, 10)));

    // The count runs over the card's whole life, so only the difference belongs to the locked
    // sector.
    const int reselectsBefore = card->reselectCount();
    const auto locked = readClassic({keyA, keyB, {3}, {}});
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().message(), "MIFARE Classic authentication failed for sector 3.");
    // Eight keys tried, a reselect before each but the first.
    EXPECT_EQ(card->reselectCount() - reselectsBefore, 7);
}

}  // namespace
}  // namespace card_reader_end_to_end_tests
}  // namespace tovo
