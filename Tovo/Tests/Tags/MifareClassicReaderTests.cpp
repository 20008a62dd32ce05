/*
 * Runs MifareClassicReader against a simulated 1K card and checks both its outcome and the
 * sequence of card operations it asks for. MifareClassicCardOperations stands between the two: it
 * hands the reader its authenticate, reselect and readBlock functions and records the calls. The
 * cases follow a read in its order: configuration errors, the plan of blocks, the key attempts for
 * a sector, the block reads, and last the answers that come twice, late or out of turn. The
 * completion handed to read is expected to run once, even when the card's answers repeat.
 */
#include "Tovo/Peers/Cards/MifareClassicCardOperations.hpp"
#include "Tovo/Peers/Cards/SimulatedCard.hpp"
#include "Tovo/Sources/Internal/MifareClassicReadError.hpp"
#include "Tovo/Sources/Internal/MifareClassicReader.hpp"
#include "Tovo/Sources/Internal/MifareKey.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tovo {
namespace mifare_classic_reader_tests {
namespace {

using platform::Data;
using peers::MifareClassicCardOperations;
using peers::SimulatedCard;

// Neither this key nor keyB equals one of the well-known keys the reader adds by itself, so each
// leads to four attempts; a key equal to one of those would shorten the list.
const Data keyA{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
const Data keyB{0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
// Given to cards but never to the reader, so a sector cannot be opened through a slot that holds
// it.
const Data unknownKey{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};

// Takes the selection first and the keys last, the reverse of the struct's own order, so that
// tests about blocks can leave the keys at their defaults.
MifareClassicReadConfiguration configuration(std::set<int> sectors, std::set<int> blocks, Data a = keyA,
                                             Data b = keyB) {
    return {std::move(a), std::move(b), std::move(sectors), std::move(blocks)};
}

// A card whose every block holds its own number in every byte.
std::shared_ptr<SimulatedCard> numberedCard() {
    auto card = SimulatedCard::mifareClassic1k(Data{0x04, 0x11, 0x22, 0x33});
    // Block 0 and the sector trailers (3, 7, up to 63) stay as the simulated card made them. On a
    // MIFARE Classic a trailer holds the sector's keys and access bits, not data.
    for (int block = 1; block < 64; ++block) {
        if (block % 4 != 3) {
            card->setBlock(block, Data(std::vector<uint8_t>(16, static_cast<uint8_t>(block))));
        }
    }
    return card;
}

// The bytes a read of numberedCard should give, 16 per block in the order listed. This holds for
// its data blocks from 1 on, not for block 0 or a trailer.
Data numbered(std::vector<int> blocks) {
    Data bytes;
    for (const int block : blocks) {
        bytes.append(Data(std::vector<uint8_t>(16, static_cast<uint8_t>(block))));
    }
    return bytes;
}

// Works only with operations that answer before read returns: the count is checked right after the
// call, so a lost answer fails just as a doubled one does.
std::string readError(const MifareClassicReader& reader) {
    std::optional<platform::Result<Data>> outcome;
    int calls = 0;
    reader.read([&](platform::Result<Data> result) {
        ++calls;
        outcome = std::move(result);
    });
    EXPECT_EQ(calls, 1);
    // The first test asks whether an answer came at all, the second whether it is an error.
    return outcome && !*outcome ? outcome->error().message() : "<no error>";
}

struct ConfigurationCase {
    std::string name;
    MifareClassicReadConfiguration configuration;
    std::string error;
};

class MifareClassicReaderConfiguration : public ::testing::TestWithParam<ConfigurationCase> {};

TEST_P(MifareClassicReaderConfiguration, FailsBeforeAnyCardAccess) {
    auto operations = MifareClassicCardOperations::create(numberedCard());
    const MifareClassicReader reader(GetParam().configuration, operations->operations());
    EXPECT_EQ(readError(reader), GetParam().error);
    EXPECT_TRUE(operations->calls().empty());
}

// Two cases fix the order of the checks. Sector16 also names block 64, and the sector is reported;
// KeysAfterBlocks has one-byte keys and an empty selection, and the selection is reported. A 1K
// card has sectors 0 to 15 and blocks 0 to 63, so 16 and 64 are the first numbers out of range.
INSTANTIATE_TEST_SUITE_P(
    Errors, MifareClassicReaderConfiguration,
    ::testing::Values(
        ConfigurationCase{"Sector16", configuration({16}, {64}), "Invalid MIFARE Classic sector number: 16."},
        ConfigurationCase{"Block64", configuration({}, {64}), "Invalid MIFARE Classic block number: 64."},
        ConfigurationCase{"NothingSelected", configuration({}, {}), "No MIFARE Classic blocks selected."},
        ConfigurationCase{"FiveByteKeyB", configuration({1}, {}, keyA, Data{1, 2, 3, 4, 5}),
                          "Invalid MIFARE Key B length: 5."},
        ConfigurationCase{"KeysAfterBlocks", configuration({}, {}, Data{1}, Data{1}),
                          "No MIFARE Classic blocks selected."}),
    [](const auto& info) { return info.param.name; });

TEST(MifareClassicReaderPlan, SectorsAndBlocksGroupBySector) {
    // Planning needs no card, so the operations stay empty. Sector 1 brings 4, 5 and 6 without its
    // trailer 7. Block 3 is a trailer too, but is kept because it is named itself; block 5, chosen
    // both ways, appears once.
    const MifareClassicReader reader(configuration({1}, {3, 5}), {});
    EXPECT_EQ(reader.blocksToRead(), (std::vector<int>{3, 4, 5, 6}));
    EXPECT_EQ(MifareClassicReader::groupBlocksBySector(reader.blocksToRead()),
              (std::vector<MifareClassicReader::SectorBlocks>{{0, {3}}, {1, {4, 5, 6}}}));
    // Sector 0 gives only 1 and 2: the manufacturer's block 0 is left out along with trailer 3.
    EXPECT_EQ(MifareClassicReader(configuration({0, 15}, {}), {}).blocksToRead(),
              (std::vector<int>{1, 2, 60, 61, 62}));
    const auto error = MifareClassicReadError::invalidKeyLength(MifareClassicKeyKind::b, 5);
    EXPECT_EQ(MifareClassicReadError::caseOf(error), MifareClassicReadError::Case::invalidKeyLength);
}

TEST(MifareClassicReaderPlan, KeyEqualToTheTransportKeyIsTriedOnce) {
    // The list is the configured key followed by the well-known ones. With the transport key
    // configured its second place falls away and three remain, which on a card that refuses saves
    // an attempt and a reselect.
    const auto attempts = MifareClassicReader::authenticationAttempts(AuthKeyType::mifareKeyA,
                                                                      keyData(MifareKey::default_));
    ASSERT_EQ(attempts.size(), 3u);
    EXPECT_EQ(attempts[0].key, keyData(MifareKey::default_));
    EXPECT_EQ(attempts[1].key, keyData(MifareKey::applicationDirectory));
    EXPECT_EQ(attempts[2].key, keyData(MifareKey::nfcForum));
    EXPECT_EQ(MifareClassicReader::authenticationAttempts(AuthKeyType::mifareKeyB, keyB).size(), 4u);
}

TEST(MifareClassicReaderRead, ReadsSectorsInBlockOrder) {
    auto operations = MifareClassicCardOperations::create(numberedCard());
    std::optional<platform::Result<Data>> outcome;
    MifareClassicReader(configuration({1, 2}, {}, keyData(MifareKey::default_)), operations->operations())
        .read([&](platform::Result<Data> result) { outcome = std::move(result); });
    ASSERT_TRUE(outcome && *outcome);
    // Two sectors of three data blocks, 16 bytes each, make 96; trailers 7 and 11 are not in the
    // result.
    EXPECT_EQ(outcome->value().size(), 96u);
    EXPECT_EQ(**outcome, numbered({4, 5, 6, 8, 9, 10}));
}

TEST(MifareClassicReaderRead, RefusedKeysReselectBeforeEachAttemptButTheFirst) {
    auto card = numberedCard();
    card->setSectorKeys(1, unknownKey, unknownKey);
    auto operations = MifareClassicCardOperations::create(card);
    EXPECT_EQ(readError(MifareClassicReader(configuration({1}, {}), operations->operations())),
              "MIFARE Classic authentication failed for sector 1.");
    // Eight attempts, four with key A and then four with key B, and seven reselects between them.
    // A MIFARE Classic card must be selected again after a refused authentication before it takes
    // another. After the last refusal nothing is left to try, so no reselect follows.
    const std::vector<std::string> expected{
        "authenticate 1 A 112233445566", "reselect", "authenticate 1 A FFFFFFFFFFFF", "reselect",
        "authenticate 1 A A0A1A2A3A4A5", "reselect", "authenticate 1 A D3F7D3F7D3F7", "reselect",
        "authenticate 1 B 665544332211", "reselect", "authenticate 1 B FFFFFFFFFFFF", "reselect",
        "authenticate 1 B A0A1A2A3A4A5", "reselect", "authenticate 1 B D3F7D3F7D3F7"};
    EXPECT_EQ(operations->calls(), expected);
}

TEST(MifareClassicReaderRead, NextSectorStartsAgainWithTheFirstKeyWithoutReselect) {
    auto card = numberedCard();
    // Sector 2 refuses the A keys and opens with key B, so the reader comes to sector 3 having
    // last used a key other than its first.
    card->setSectorKeys(2, unknownKey, keyB);
    card->setSectorKeys(3, keyA, keyB);
    auto operations = MifareClassicCardOperations::create(card);
    std::optional<platform::Result<Data>> outcome;
    MifareClassicReader(configuration({}, {8, 12}), operations->operations())
        .read([&](platform::Result<Data> result) { outcome = std::move(result); });
    ASSERT_TRUE(outcome && *outcome);
    const auto calls = operations->calls();
    // Guards the indexes below: with fewer than three calls, size() - 3 would wrap around.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[calls.size() - 3], "read 8");
    // The attempts start over with key A instead of going on with the key that opened sector 2. No
    // reselect stands before this call, because the last authentication succeeded.
    EXPECT_EQ(calls[calls.size() - 2], "authenticate 3 A 112233445566");
    EXPECT_EQ(calls.back(), "read 12");
}

TEST(MifareClassicReaderRead, ShortBlockAndReaderErrorsEndTheRead) {
    auto card = numberedCard();
    // Block 4 still reads in full, but block 5 comes one byte short, and the whole read fails
    // without handing over block 4.
    card->faults.shortBlock = 5;
    auto operations = MifareClassicCardOperations::create(card);
    EXPECT_EQ(readError(MifareClassicReader(configuration({1}, {}, keyData(MifareKey::default_)),
                                            operations->operations())),
              "MIFARE Classic block 5 contains 15 bytes instead of 16.");
    MifareClassicReader::Operations failing = MifareClassicCardOperations::create(numberedCard())->operations();
    // An error is not a refusal: false would move the reader on to the next key, while an error
    // ends the read and its message reaches the caller unchanged.
    failing.authenticate = [](int, AuthKeyType, const Data&, MifareClassicReader::Completion<bool> complete) {
        complete(std::unexpected(platform::Error("reader", 7, "gone")));
    };
    EXPECT_EQ(readError(MifareClassicReader(configuration({1}, {}), failing)), "gone");
}

TEST(MifareClassicReaderRead, DuplicateAndLateAnswersFromAnotherThreadChangeNothing) {
    auto card = numberedCard();
    card->faults.answerTwice = true;
    card->faults.answerLate = true;
    auto operations = MifareClassicCardOperations::create(card);
    std::atomic<int> calls = 0;
    std::optional<platform::Result<Data>> outcome;
    // The reader is a temporary, gone at the end of this statement and before an answer is
    // released, so the running read must itself keep what it needs.
    MifareClassicReader(configuration({1}, {}, keyData(MifareKey::default_)), operations->operations())
        .read([&](platform::Result<Data> result) {
            ++calls;
            outcome = std::move(result);
        });
    // Every answer arrives twice, on another thread, after its call returned.
    while (operations->heldAnswers() > 0) {
        std::thread([&operations] { operations->releaseHeldAnswers(); }).join();
    }
    ASSERT_EQ(calls.load(), 1);
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ(**outcome, numbered({4, 5, 6}));
    // One authenticate and three reads. A doubled answer taken as new would have started a further
    // operation and raised this count.
    EXPECT_EQ(operations->calls().size(), 4u);
}

TEST(MifareClassicReaderRead, StaleAnswerOfASupersededOperationIsIgnored) {
    // A reader that keeps every completion, to answer them in any order.
    std::vector<MifareClassicReader::Completion<bool>> authentications;
    std::vector<MifareClassicReader::Completion<void>> reselects;
    std::vector<MifareClassicReader::Completion<Data>> reads;
    MifareClassicReader::Operations operations;
    // An answer makes the reader ask for another kind of operation, so the push goes into a
    // different vector from the one whose element is running, and no running completion is moved.
    operations.authenticate = [&](int, AuthKeyType, const Data&, MifareClassicReader::Completion<bool> complete) {
        authentications.push_back(std::move(complete));
    };
    operations.reselect = [&](MifareClassicReader::Completion<void> complete) { reselects.push_back(std::move(complete)); };
    operations.readBlock = [&](int, MifareClassicReader::Completion<Data> complete) { reads.push_back(std::move(complete)); };
    int calls = 0;
    std::optional<platform::Result<Data>> outcome;
    MifareClassicReader(configuration({}, {4}), operations).read([&](platform::Result<Data> result) {
        ++calls;
        outcome = std::move(result);
    });
    // The refusal leads to a reselect, and the reselect's success, written {}, to the second
    // attempt.
    authentications[0](false);
    reselects[0]({});
    ASSERT_EQ(authentications.size(), 2u);
    // The first attempt's late "yes" comes after the second was asked.
    std::thread([&] { authentications[0](true); }).join();
    // Had the old yes been taken, the reader would have asked for block 4 on the strength of an
    // attempt it had already given up.
    EXPECT_TRUE(reads.empty());
    authentications[1](true);
    ASSERT_EQ(reads.size(), 1u);
    reads[0](Data(std::vector<uint8_t>(16, 0xAB)));
    // A one-byte block would be an error if it were taken; coming second, it must neither replace
    // the outcome nor complete the read again.
    std::thread([&] { reads[0](Data{1}); }).join();
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ(**outcome, Data(std::vector<uint8_t>(16, 0xAB)));
}

}  // namespace
}  // namespace mifare_classic_reader_tests
}  // namespace tovo
