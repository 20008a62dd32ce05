/*
 * Checks the KN2 text protocol in both directions without a device. Going out, a Command turns its
 * parameters into a line of hex digits, or into no line when a parameter is out of range. Coming
 * back, AnswerParser::line cuts the received bytes at the CR, AnswerParser::parse splits that text
 * according to the command it answers, and SearchAnswer::parse takes apart the data of a found
 * card. Tables hold most cases as literal lines, so a change to the wire format has to be made
 * here as well.
 */
#include "Tovo/Sources/Internal/KN2/KN2Answer.hpp"
#include "Tovo/Sources/Internal/KN2/KN2Command.hpp"
#include "Tovo/Sources/TovoError.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovo {
namespace kn2_command_tests {
namespace {

using kn2::Command;
using kn2::CredentialType;
using platform::Data;

// One command with the line it must produce. The name becomes the test's suffix and must be unique
// within the table.
struct LineCase {
    std::string name;
    Command command;
    // Without the CR; none: the command has no line.
    std::optional<std::string> line;
};

class KN2CommandLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(KN2CommandLineTest, IsTheModulesHexLineEndedByCR) {
    const auto& param = GetParam();
    const auto line = param.command.lineData();
    // The message after the check is evaluated just when the check fails, that is when a line
    // exists, so dereferencing it there is in order. The early return keeps the comparison below
    // away from an empty param.line.
    if (!param.line) {
        EXPECT_FALSE(line) << line->readableString();
        return;
    }
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, Data::fromString(*param.line + "\r"));
}

// Six bytes for MIFARE Classic logins. The five-byte key in the table shows that a wrong length
// yields no line and is not padded.
const Data key6 = Data::fromHex("A0A1A2A3A4A5");
// DESFire keys are fitted to their type instead: these 16 bytes get eight zero bytes behind them
// for 3k3des, which takes 24 (hex 18), while a 24-byte key is cut to its first 16 for AES.
const Data key16 = Data::fromHex("00112233445566778899AABBCCDDEEFF");

// Numbers wider than a byte go out low byte first: page 0x0102 becomes 0201, and file size 0x100
// becomes 00010000. Data is preceded by its length in one byte, as in 0201 04 DEADBEEF, which is
// why 256 bytes have no line. Limits are tested on both sides where they matter: block 63 gives 3F
// and block 64 nothing. The credential mask is eight bytes with one bit for each type, and types
// sharing a byte are combined, as in the 11 for iso14443a with iClassH10301.
INSTANTIATE_TEST_SUITE_P(
    Table, KN2CommandLineTest,
    ::testing::Values(
        LineCase{"MifareReadBlock4", Command::mifareReadData(4), "0B0104"},
        LineCase{"MifareReadBlock63", Command::mifareReadData(63), "0B013F"},
        LineCase{"MifareReadBlock64HasNoLine", Command::mifareReadData(64), std::nullopt},
        LineCase{"MifareReadNegativeBlockHasNoLine", Command::mifareReadData(-1), std::nullopt},
        LineCase{"MifareLoginKeyASector1", Command::mifareLogin(1, AuthKeyType::mifareKeyA, key6), "0B0A43C94102DE066E41"},
        LineCase{"MifareLoginKeyBSector15", Command::mifareLogin(15, AuthKeyType::mifareKeyB, key6),
                 "0B00A0A1A2A3A4A5010F"},
        LineCase{"MifareLoginWithFiveByteKeyHasNoLine",
                 Command::mifareLogin(1, AuthKeyType::mifareKeyA, Data::fromHex("A0A1A2A3A4")), std::nullopt},
        LineCase{"MifareLoginSector16HasNoLine", Command::mifareLogin(16, AuthKeyType::mifareKeyA, key6), std::nullopt},
        LineCase{"MifareWriteSector5HasTwoDigits", Command::mifareWriteData(5, Data::fromHex("0102")), "0B02050102"},
        LineCase{"MifareWriteSector300HasNoLine", Command::mifareWriteData(300, Data::fromHex("01")), std::nullopt},
        LineCase{"DesfireSelectApplication1", Command::desfireSelectApplication(1), "0F030001000000"},
        LineCase{"Iso15ReadPage0x12", Command::iso15ReadData(0x12), "0D051200FF"},
        LineCase{"Iso15WritePage0x0102", Command::iso15WriteData(0x0102, Data::fromHex("DEADBEEF")),
                 "0D07020104DEADBEEF"},
        LineCase{"Iso15WriteThreeBytesHasNoLine", Command::iso15WriteData(1, Data::fromHex("DEADBE")), std::nullopt},
        LineCase{"Iso15WriteAfi7", Command::iso15WriteAfi(7), "0D0010270700"},
        LineCase{"Iso15WriteAfi256HasNoLine", Command::iso15WriteAfi(256), std::nullopt},
        LineCase{"Iso15LockAfi", Command(Command::Kind::iso15LockAfi), "0D00002800"},
        LineCase{"DesfireReadFile1Offset0x20Length0x10Maced",
                 Command::desfireReadData(1, 0x20, 0x10, kn2::DesFireCommSet::maced), "0F08000120001001"},
        LineCase{"DesfireWriteTwoBytes",
                 Command::desfireWriteData(2, 0x0102, Data::fromHex("AABB"), kn2::DesFireCommSet::plain),
                 "0F0900020201" "02AABB00"},
        LineCase{"DesfireWrite256BytesHasNoLine",
                 Command::desfireWriteData(2, 0, Data(std::vector<uint8_t>(256, 0)), kn2::DesFireCommSet::plain),
                 std::nullopt},
        LineCase{"DesfireAuthenticate3k3desPadsTo24",
                 Command::desfireAuthtenificate(0, key16, kn2::DesFireKeyType::type3k3des,
                                                kn2::DesFireAuthMode::ev1),
                 "0F04000018" "00112233445566778899AABBCCDDEEFF" "0000000000000000" "0101"},
        LineCase{"DesfireAuthenticateAesCutsTo16",
                 Command::desfireAuthtenificate(1, key16 + Data::fromHex("0102030405060708"),
                                                kn2::DesFireKeyType::typeAes, kn2::DesFireAuthMode::compatible),
                 "0F04000110" "00112233445566778899AABBCCDDEEFF" "0200"},
        LineCase{"DesfireCreateDataFile",
                 Command::desfireCreateDataFile(2, true, kn2::DesFireCommSet::plain, 0xEEE0, 0x100),
                 "0F10000201" "00" "E0EE" "00010000" "000000000000000000000000"},
        LineCase{"DesfireSetDefaultKey", Command::desfireSetDefaultKey(key6, 3), "0F1D00A0A1A2A3A4A503"},
        LineCase{"Beep", Command(Command::Kind::beep), "0407646009F401F401"},
        LineCase{"SearchTag", Command(Command::Kind::searchTag), "050010"},
        LineCase{"FirmwareSmartModeAsksTheVersion", Command(Command::Kind::firmwareSmartMode), "0004FF"},
        LineCase{"NtagRead", Command::ntagReadData(4), "200004"},
        LineCase{"UltralightWrite", Command::mifareUltralightWriteData(4, Data::fromHex("01020304")), "0C010401020304"},
        LineCase{"MasksEm4102AndHidProx",
                 Command::setTagTypes({CredentialType::em4102, CredentialType::hidProx}), "05020102000000000000"},
        LineCase{"MasksIso14443aAndIClass",
                 Command::setTagTypes({CredentialType::iso14443a, CredentialType::iClassH10301}),
                 "05020000000011000000"},
        LineCase{"MasksBleAlone", Command::setTagTypes({CredentialType::ble}), "05020000000000010000"}),
    [](const auto& info) { return info.param.name; });

// The exception to the line format: neither hex digits nor a CR, so code handling lines must not
// count on the ending.
TEST(KN2CommandText, DirectModeIsOneQuestionMarkWithoutCR) {
    EXPECT_EQ(Command(Command::Kind::firmwareDirectMode).lineData(), Data::fromString("?"));
}

// These texts are meant for reading, so a key shows up as its length. Parameters that are not
// secret stay visible with their labels.
TEST(KN2CommandText, NamesTheCaseAndItsLabelledParametersWithKeysMasked) {
    EXPECT_EQ(Command::mifareReadData(4).text(), "mifareReadData(blockNumber: 4)");
    EXPECT_EQ(Command(Command::Kind::beep).text(), "beep");
    const auto login = Command::mifareLogin(1, AuthKeyType::mifareKeyB, key6);
    EXPECT_EQ(login.text(), "mifareLogin(sectorNumber: 1, keyType: mifareKeyB, key: <6 bytes>)");
    // The count covers the whole line: 4 digits of command, 12 of key, 2 of key type, 2 of sector
    // and the CR make 21. The command digits are shown in front of it and counted again.
    EXPECT_EQ(login.maskedLine(), Data::fromString("0B00 <21 bytes>"));
    // Old and new key are the same value, so a single search of the text covers both.
    const auto change = Command::desfireChangeKey(0, key16, key16, 1, {0x0F}, 1, 2);
    EXPECT_EQ(change.text().find(key16.hexString()), std::string::npos);
    EXPECT_TRUE(change.carriesKey());
    // A command without a key has no masked line, which tells the caller that there is nothing to
    // hide.
    EXPECT_FALSE(Command::mifareReadData(4).maskedLine());
    // The types are passed in reverse, yet em4102 comes first: the text does not depend on the
    // order the caller chose.
    EXPECT_EQ(Command::setTagTypes({CredentialType::hidProx, CredentialType::em4102}).text(),
              "setTagTypes(credentials: [em4102, hidProx])");
}

TEST(KN2CommandText, ComparesByCaseAndParameters) {
    EXPECT_EQ(Command::mifareReadData(4), Command::mifareReadData(4));
    EXPECT_NE(Command::mifareReadData(4), Command::mifareReadData(5));
    // Neither command has parameters, so the kind alone has to tell them apart.
    EXPECT_NE(Command(Command::Kind::getVersionString), Command(Command::Kind::firmwareSmartMode));
}

TEST(KN2CredentialTypes, ListTheThirtyEightCodesInOrder) {
    const auto& all = kn2::allCredentialTypes();
    // The first and last entries pin the ends of the list; inserting a type before em4102 or after
    // cts breaks these checks.
    EXPECT_EQ(all.front(), CredentialType::em4102);
    EXPECT_EQ(all.back(), CredentialType::cts);
    EXPECT_EQ(kn2::description(CredentialType::honeyTag), "NexWatch");
    EXPECT_EQ(kn2::tagType(CredentialType::iClassH10301), TagType::hidIClass);
    // Looking up a code can fail. 0x5A is a type while 0x5B right behind it is not, so a byte
    // received from the module must be checked before it is used as a type.
    EXPECT_EQ(kn2::credentialType(0x5A), CredentialType::isonas);
    EXPECT_FALSE(kn2::credentialType(0x5B));
    EXPECT_FALSE(kn2::credentialType(0x60));
    EXPECT_FALSE(kn2::credentialType(0x8B));
}

// The command belongs to the case because the same line can mean different things: 00 is a success
// for beep but a false result for mifareATQA, which expects a result byte after the status.
// Without an answer, the error text has to match in full.
struct AnswerCase {
    std::string name;
    Command command;
    std::string line;
    std::optional<kn2::Answer> answer;
    std::string error;
};

class KN2AnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(KN2AnswerTest, SplitsStatusResultAndData) {
    const auto& param = GetParam();
    const auto parsed = kn2::AnswerParser::parse(param.command, param.line);
    // Result and data are compared together, so a digit that slips from one part into the other
    // fails the case.
    if (param.answer) {
        ASSERT_TRUE(parsed) << parsed.error().message();
        EXPECT_EQ(*parsed, *param.answer);
    } else {
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message(), param.error);
    }
}

// The first two digits are the status, and anything but 00 turns into an error naming the command.
// For searchTag the next two are the result and the rest is data: 00 01 4928050102030405 gives
// true and 4928050102030405. The version command has no result byte, so its data starts right
// after the status. A status that is not two hex digits counts as a bad response, not as a failed
// command.
INSTANTIATE_TEST_SUITE_P(
    Table, KN2AnswerTest,
    ::testing::Values(
        AnswerCase{"BeepSucceedsWithoutResultByte", Command(Command::Kind::beep), "00", kn2::Answer{true, ""}, ""},
        AnswerCase{"SearchFoundACard", Command(Command::Kind::searchTag), "0001", kn2::Answer{true, ""}, ""},
        AnswerCase{"SearchFoundNone", Command(Command::Kind::searchTag), "0000", kn2::Answer{false, ""}, ""},
        AnswerCase{"SearchDataFollowsTheResult", Command(Command::Kind::searchTag), "00014928050102030405",
                   kn2::Answer{true, "4928050102030405"}, ""},
        AnswerCase{"MissingResultByteReadsFalse", Command(Command::Kind::mifareATQA), "00", kn2::Answer{false, ""},
                   ""},
        AnswerCase{"VersionDataStartsAfterStatus", Command(Command::Kind::getVersionString), "00414243",
                   kn2::Answer{true, "414243"}, ""},
        AnswerCase{"UnknownFunction", Command(Command::Kind::searchTag), "01", std::nullopt,
                   "Failure: error 'unknown function' on cmd searchTag"},
        AnswerCase{"StatusAboveFiveIsUnknown", Command::mifareReadData(4), "0A", std::nullopt,
                   "Failure: error 'unknown' on cmd mifareReadData(blockNumber: 4)"},
        AnswerCase{"UnreadableStatus", Command(Command::Kind::beep), "Z0", std::nullopt,
                   "Bad response from device: Wrong response from scanner: Z0"},
        AnswerCase{"TooShortForAStatus", Command(Command::Kind::beep), "0", std::nullopt,
                   "Bad response from device: Wrong response from scanner: 0"}),
    [](const auto& info) { return info.param.name; });

TEST(KN2AnswerLine, IsTheAsciiTextBeforeTheFirstCR) {
    // What follows the first CR is dropped, even if it is a complete line of its own.
    EXPECT_EQ(kn2::AnswerParser::line(Data::fromString("0001\r00\r")), "0001");
    EXPECT_EQ(kn2::AnswerParser::line(Data::fromString("0001")).error().message(), "Bad response from device: CR not found");
    // A byte outside ASCII spoils the line although the CR is there, and the error shows it in
    // brackets as hex.
    EXPECT_EQ(kn2::AnswerParser::line(Data{0x30, 0xFF, 0x0D}).error().message(), "Bad response from device: Bad data from scanner: 0[FF]");
    // A status without a name comes back as its number, whereas the error from parse says
    // 'unknown' for such a status.
    EXPECT_EQ(kn2::AnswerParser::statusName(9), "9");
}

TEST(KN2SearchAnswer, NeedsTypeAndBitCountInHex) {
    // Splits into type 40, bit count 28, byte count 05 and the id. Hex 28 is 40 bits, which agrees
    // with the five bytes of 0102030405. fromByteCount keeps the byte count in front, idText
    // leaves it out.
    const auto parsed = kn2::SearchAnswer::parse("4028050102030405");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->code, 0x40);
    EXPECT_EQ(parsed->bitCount, 0x28);
    EXPECT_EQ(parsed->fromByteCount, "050102030405");
    EXPECT_EQ(parsed->idText, "0102030405");
    // In turn: no text at all, a bit count with one digit missing, a type that is not hex and a
    // bit count that is not hex. They share one error, so callers cannot tell from it which part
    // was bad.
    for (const char* bad : {"", "492", "G928", "49Z8"}) {
        const auto failed = kn2::SearchAnswer::parse(bad);
        ASSERT_FALSE(failed) << bad;
        EXPECT_EQ(failed.error().message(), "Bad response from device: Cant check tag type and tag bits count");
    }
}

}  // namespace
}  // namespace kn2_command_tests
}  // namespace tovo
