/*
 * Checks how command codes become messages for the reader. Each row of a parameterised suite
 * supplies a code, a block number and a Mifare key; the test body builds a State from them, calls
 * encode and compares message type, sequence number and instruction bytes. A separate test pins
 * the command table's size and order, and the codes just outside its range.
 */
#include "Tovo/Sources/Internal/KT2/KT2CommandEncoder.hpp"
#include "Tovo/Sources/Internal/MifareAuthentification.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovo {
namespace kt2_command_encoder_tests {
namespace {

using platform::Data;
using kt2::Command;
using kt2::KT2CommandEncoder;
using kt2::Message;

struct KT2EncodingCase {
    std::string name;
    Command command;
    std::optional<int> lsb;
    AuthKeyType keyType;
    MifareKey key;
    Message type;
    // No value means encode must return no message at all; an empty Data means a message is
    // expected whose instruction holds zero bytes, as for cardPowerOn.
    std::optional<Data> instruction;
};

class KT2CommandEncoderTest : public ::testing::TestWithParam<KT2EncodingCase> {};

TEST_P(KT2CommandEncoderTest, EncodesTheInstructionOfItsTable) {
    const auto& param = GetParam();
    MifareAuthentification auth;
    auth.keyType = param.keyType;
    auth.currentKey = param.key;
    KT2CommandEncoder::State state;
    state.lsb = param.lsb;
    // The state holds only a pointer, so auth has to outlive the encode call.
    state.mifareAuth = &auth;
    const auto message = KT2CommandEncoder::encode(static_cast<int>(param.command), state);
    // Rows without an instruction end here, so their type is not compared.
    if (!param.instruction) {
        EXPECT_FALSE(message);
        return;
    }
    ASSERT_TRUE(message);
    EXPECT_EQ(message->command, param.type);
    EXPECT_EQ(message->seq, static_cast<int>(param.command));
    EXPECT_EQ(message->instruction(), *param.instruction);
}

const auto keyA = AuthKeyType::mifareKeyA;
const auto keyB = AuthKeyType::mifareKeyB;
const auto defaultKey = MifareKey::default_;

// In the first row, 04 counts the bytes 30 04 26 EE: the read of page 4 and its CRC. In the
// second, 05 counts 01 00 04 61 02, where 04 is the block, 61 stands for key B and 02 is the key
// slot. Adjacent literals are joined before fromHex runs, so a split may fall inside a byte.
INSTANTIATE_TEST_SUITE_P(
    Commands, KT2CommandEncoderTest,
    ::testing::Values(
        KT2EncodingCase{"NtagReadOfPageFourCarriesItsCrcA", Command::ntagRead, 4, keyA, defaultKey,
                        Message::transferBlock, Data::fromHex("FF968000043004" "26EE00")},
        KT2EncodingCase{"AuthRepeatWithKeyBAndTheNfcForumSlot", Command::cardAuthRepeat, 4, keyB, MifareKey::nfcForum,
                        Message::transferBlock, Data::fromHex("FF86000005010004" "6102")},
        KT2EncodingCase{"LoadKeyNamesTheSlotOfTheCurrentKey", Command::cardLoadKey, 0, keyA,
                        MifareKey::applicationDirectory, Message::transferBlock,
                        Data::fromHex("FF82000106A0A1A2A3A4A5")},
        KT2EncodingCase{"ReadBinWithoutATagHasNoBytes", Command::readBin, 4, keyA, defaultKey,
                        Message::transferBlock, std::nullopt},
        KT2EncodingCase{"PowerOnIsItsOwnMessageWithoutInstruction", Command::cardPowerOn, 0, keyA, defaultKey,
                        Message::cardPowerOn, Data()},
        KT2EncodingCase{"DeviceResetIsAReaderApiMessage", Command::mibDeviceReset, 0, keyA, defaultKey,
                        Message::apiQ9K4, Data::fromHex("FF6800010108")},
        KT2EncodingCase{"EnableFelica", Command::mibEnableFelica, 0, keyA, defaultKey, Message::transferBlock,
                        Data::fromHex("FF6800000F0200000D070202030106010001" "01FF00")},
        KT2EncodingCase{"ReadStateOfTheConfigCard", Command::mibReadStateConfigCard, 0, keyA, defaultKey,
                        Message::transferBlock, Data::fromHex("FF6800000E0000000D07020203010" "30A00050000")},
        KT2EncodingCase{"PivApplicationHasNoEncoding", Command::mibEnablePIVApplication, 0, keyA, defaultKey,
                        Message::transferBlock, std::nullopt},
        KT2EncodingCase{"SecureRequestWithoutAnOpenChannelHasNoBytes", Command::secureGetPacs, 0, keyA, defaultKey,
                        Message::transferBlock, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(KT2CommandTableTest, EveryCodeHasItsRowInOrder) {
    const auto table = KT2CommandEncoder::table();
    ASSERT_EQ(table.size(), 52u);
    // Row i must hold code i + 1: row 0 is code 1 and row 51 is code 52. A row inserted in the
    // middle shifts the later ones and fails here.
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(static_cast<int>(table[i].code), static_cast<int>(i) + 1);
    }
    KT2CommandEncoder::State state;
    EXPECT_FALSE(KT2CommandEncoder::encode(0, state));
    EXPECT_FALSE(KT2CommandEncoder::encode(53, state));
}

}  // namespace
}  // namespace kt2_command_encoder_tests
}  // namespace tovo
