/*
 * Checks the two packet forms of the KN1 serial protocol: cutting packets out of a buffer,
 * building them, and finding them again in a stream that also holds stray bytes. A long-form
 * packet starts with a two-byte length and a short-form one with a single byte; both end in an XOR
 * check byte that the length does not count. The helpers at the top build packets for the tables,
 * and the stream tests compare what takePackets finds with what the same packets give when cut one
 * by one.
 */
#include "Tovo/Sources/Internal/KN1/KN1Command.hpp"
#include "Tovo/Sources/Internal/KN1/KN1UARTFrame.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovo {
namespace kn1_uart_frame_tests {
namespace {

using platform::Data;

// The bytes and their check byte, the XOR of them all.
Data checked(Data out) {
    // Starting from zero makes the XOR over a whole packet, check byte included, come to zero. For
    // 02 20 the check byte is 22.
    uint8_t check = 0;
    for (const uint8_t byte : out) {
        check = static_cast<uint8_t>(check ^ byte);
    }
    out.append(check);
    return out;
}

// A long-form packet with its check byte.
Data longPacket(int length, uint8_t command, const Data& data) {
    // The length is written as given, high byte first, and is not derived from the data. For a
    // well-formed packet it must be the data size plus 4, for the two length bytes, the zero and
    // the command: 506 bytes of data need 510.
    return checked(Data{static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0x00, command} + data);
}

Data filled(size_t count, uint8_t byte) { return Data(std::vector<uint8_t>(count, byte)); }

enum class Form { longForm, shortForm };
enum class Outcome { frame, nothing, badResponse, badCrc };

struct KN1CutCase {
    std::string name;
    Form form;
    Data buffer;
    Outcome outcome;
    uint8_t command = 0;
    // Empty when the packet carries no data, which the comparison keeps apart from data of zero
    // length.
    std::optional<Data> data;
    // What the buffer holds after the call.
    Data rest;
    std::string errorText;
};

class KN1UARTFrameCutTest : public ::testing::TestWithParam<KN1CutCase> {};

TEST_P(KN1UARTFrameCutTest, CutsOnePacketOrRefusesItAsTheLengthFieldAllows) {
    const auto& row = GetParam();
    Data buffer = row.buffer;
    // Stays empty when no frame was cut, so a frame without a command can still be told from no
    // frame at all.
    std::optional<std::shared_ptr<KN1PCSCCommand>> taken;
    std::optional<platform::Error> error;
    if (row.form == Form::longForm) {
        auto cut = KN1UARTFrame5::create(buffer);
        if (!cut) {
            error = cut.error();
        } else if (*cut) {
            taken = (*cut)->pcscCommand;
        }
    } else {
        auto cut = KN1UARTFrame4::create(buffer);
        if (!cut) {
            error = cut.error();
        } else if (*cut) {
            taken = (*cut)->pcscCommand;
        }
    }
    // create takes the buffer by reference and removes what it consumes, so the remainder is
    // checked for every outcome, refusals included.
    EXPECT_EQ(buffer, row.rest);
    switch (row.outcome) {
    case Outcome::frame:
        ASSERT_TRUE(taken && *taken);
        EXPECT_EQ((*taken)->command, row.command);
        EXPECT_EQ((*taken)->data, row.data);
        break;
    case Outcome::nothing:
        EXPECT_FALSE(taken);
        EXPECT_FALSE(error);
        break;
    case Outcome::badResponse:
        ASSERT_TRUE(error);
        EXPECT_TRUE(TovoError::is(*error, TovoErrorCode::deviceBadResponse));
        EXPECT_EQ(TovoError::from(*error), TovoError::deviceBadResponse(row.errorText));
        break;
    case Outcome::badCrc:
        ASSERT_TRUE(error);
        EXPECT_TRUE(TovoError::is(*error, TovoErrorCode::deviceBadCRC));
        break;
    }
}

const Data kn1Full510 = longPacket(510, 0x54, filled(506, 0xA5));
// Used as the packet behind another one, to show that cutting the first leaves it whole.
const Data kn1Second = longPacket(5, 0x11, Data{0x07});

// A refusal either leaves the buffer alone or takes bytes from it, depending on the length field.
// A length above 510 takes nothing: the short-form head 04 20 reads as 0x0420, or 1056, in the
// long form. A smaller one costs the claimed bytes and the check byte: length 2 in 00 02 02 11 22
// 33 takes three bytes and leaves 11 22 33. A zero length takes one byte, so a caller that tries
// again still moves forward. An incomplete packet stays as it is: length 6 needs 7 bytes and only
// 5 are there.
INSTANTIATE_TEST_SUITE_P(
    Packets, KN1UARTFrameCutTest,
    ::testing::Values(
        KN1CutCase{"ShortFormWithoutDataEmptiesTheBuffer", Form::shortForm, Data{0x02, 0x20, 0x22}, Outcome::frame,
                   0x20, std::nullopt, Data(), ""},
        KN1CutCase{"LongFormOfLength510IsCut", Form::longForm, kn1Full510, Outcome::frame, 0x54, filled(506, 0xA5),
                   Data(), ""},
        KN1CutCase{"LongFormOfLength511IsRefusedUntouched", Form::longForm, Data{0x01, 0xFF} + filled(510, 0x00),
                   Outcome::badResponse, 0, std::nullopt, Data{0x01, 0xFF} + filled(510, 0x00),
                   "Response length should be less than 510"},
        KN1CutCase{"ShortFormHeadIsRefusedByTheLongFormWithoutConsuming", Form::longForm,
                   Data{0x04, 0x20, 0x01, 0x02, 0x27}, Outcome::badResponse, 0, std::nullopt,
                   Data{0x04, 0x20, 0x01, 0x02, 0x27},
                   "Response length should be less than 510"},
        KN1CutCase{"ShortFormHeadIsTakenAsShortForm", Form::shortForm, Data{0x04, 0x20, 0x01, 0x02, 0x27},
                   Outcome::frame, 0x20, Data{0x01, 0x02}, Data(), ""},
        KN1CutCase{"ZeroLengthIsConsumedAsBadCheck", Form::longForm, Data{0x00, 0x00, 0x04, 0x00, 0x11},
                   Outcome::badCrc, 0, std::nullopt, Data{0x00, 0x04, 0x00, 0x11}, ""},
        KN1CutCase{"LengthFourHasNoData", Form::longForm, longPacket(4, 0x11, Data()), Outcome::frame, 0x11,
                   std::nullopt, Data(), ""},
        KN1CutCase{"OfTwoPacketsOnlyTheFirstIsTaken", Form::longForm, longPacket(4, 0x11, Data()) + kn1Second,
                   Outcome::frame, 0x11, std::nullopt, kn1Second, ""},
        KN1CutCase{"LongLengthBelowItsHeadIsConsumedAndRefused", Form::longForm,
                   Data{0x00, 0x02, 0x02, 0x11, 0x22, 0x33}, Outcome::badResponse, 0, std::nullopt, Data{0x11, 0x22, 0x33},
                   "Response length should be at least 4"},
        KN1CutCase{"ShortLengthBelowItsHeadIsConsumedAndRefused", Form::shortForm, Data{0x01, 0x01, 0x20},
                   Outcome::badResponse, 0, std::nullopt, Data{0x20}, "Response length should be at least 2"},
        KN1CutCase{"WrongCheckIsConsumedAsBadCheck", Form::longForm, Data{0x00, 0x04, 0x00, 0x11, 0x00, 0x99},
                   Outcome::badCrc, 0, std::nullopt, Data{0x99}, ""},
        KN1CutCase{"IncompletePacketWaits", Form::longForm, Data{0x00, 0x06, 0x00, 0x21, 0x01},
                   Outcome::nothing, 0, std::nullopt, Data{0x00, 0x06, 0x00, 0x21, 0x01}, ""},
        KN1CutCase{"TooShortForAHeadWaits", Form::shortForm, Data{0x02, 0x20}, Outcome::nothing, 0, std::nullopt,
                   Data{0x02, 0x20}, ""}),
    [](const auto& info) { return info.param.name; });

struct KN1BuildCase {
    std::string name;
    uint8_t command;
    std::optional<Data> data;
    Data bytes;
};

class KN1UARTFrameBuildTest : public ::testing::TestWithParam<KN1BuildCase> {};

TEST_P(KN1UARTFrameBuildTest, BuildsTheLongFormWithItsCheckByteAndReadsItBack) {
    const auto& row = GetParam();
    const auto bytes = KN1UARTFrame5(row.command, 0, row.data).bytes();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, row.bytes);
    // create shortens the buffer it is given, so it works on a copy of the built bytes.
    Data buffer = *bytes;
    auto back = KN1UARTFrame5::create(buffer);
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->pcscCommand->command, row.command);
    // A command built without data must come back without data, not with an empty value.
    EXPECT_EQ((*back)->pcscCommand->data, row.data);
    EXPECT_TRUE(buffer.empty());
}

// The check byte can be followed by hand: for working mode, 05 ^ 11 = 14 and 14 ^ 07 = 13.
INSTANTIATE_TEST_SUITE_P(
    Commands, KN1UARTFrameBuildTest,
    ::testing::Values(KN1BuildCase{"ReadProdInfo", 0x10, std::nullopt, Data{0x00, 0x04, 0x00, 0x10, 0x14}},
                      KN1BuildCase{"WorkingModeSeven", 0x11, Data{0x07}, Data{0x00, 0x05, 0x00, 0x11, 0x07, 0x13}},
                      KN1BuildCase{"UltralightPageRead", 0x41, Data{0x04}, Data{0x00, 0x05, 0x00, 0x41, 0x04, 0x40}}),
    [](const auto& info) { return info.param.name; });

// A short-form packet, as only the module sends, with its check byte.
Data shortPacket(uint8_t command, const Data& data) {
    // The length counts itself and the command byte but not the check byte, so 8 bytes of data
    // give length 10 and a packet of 11 bytes.
    return checked(Data{static_cast<uint8_t>(data.size() + 2), command} + data);
}

Data repeated(const Data& unit, size_t times) {
    Data out;
    for (size_t time = 0; time < times; ++time) {
        out.append(unit);
    }
    return out;
}

// What the module sends in auto-detect mode and in answer: a vicinity
// card's announcement in the long form, a short-form answer, block reads
// (one whose card bytes read as a short-form packet of their own) and user
// data of zeros.
const Data kn1Announcement = longPacket(13, 0x5C, Data::fromHex("0006050403020104E0"));
// 164 bytes in both forms: 14 + 3 + 21 + 21 + 105. The second block read hides a complete
// short-form packet in its last 11 bytes, which would show up as an extra command if the search
// ever started inside a packet. The announcement must be defined above, since constants in one
// file are initialized in order.
const Data kn1Answers = kn1Announcement + shortPacket(0x11, Data()) + longPacket(20, 0x21, filled(16, 0xB4)) +
                        longPacket(20, 0x21, filled(5, 0xB4) + shortPacket(0x11, Data::fromHex("0102030405060708"))) +
                        longPacket(104, 0x54, filled(100, 0x00));

struct KN1ResyncCase {
    std::string name;
    // Bytes that begin no packet, before the packets.
    Data junk;
    Data packets;
};

class KN1ResyncTest : public ::testing::TestWithParam<KN1ResyncCase> {
protected:
    // The observer refers to a local of takeInPieces, so it must not outlive that call. This
    // clears it even if an exception skips the reset at the function's end.
    ~KN1ResyncTest() override { setLogObserver(nullptr); }
};

// The packets a stream gives when it arrives in `pieces` (their lengths),
// and the lines that tell of dropped bytes.
struct Taken {
    std::vector<Data> packets;
    std::vector<std::string> lines;
    Data left;
};

Taken takeInPieces(const Data& stream, const std::vector<size_t>& pieces) {
    Taken taken;
    // Only lines about dropped bytes are kept, so other logging does not disturb the comparison.
    setLogObserver([&](std::string_view line) {
        if (line.find("dropped") != std::string_view::npos) {
            taken.lines.emplace_back(line);
        }
    });
    Data buffer;
    // Carried over from piece to piece along with the buffer. Junk spread over several arrivals is
    // thereby counted as one run and told in one line.
    size_t droppedRun = 0;
    size_t at = 0;
    for (const size_t piece : pieces) {
        // The lengths in `pieces` must add up to the stream, as each piece starts where the last
        // one ended.
        buffer.append(stream.subdata(static_cast<int64_t>(at), static_cast<int64_t>(piece)));
        at += piece;
        for (const auto& arrival : KN1UARTFrame::takePackets(buffer, droppedRun)) {
            // An arrival can hold something other than a command; such arrivals are passed over
            // here.
            if (const auto* command = std::get_if<std::shared_ptr<KN1PCSCCommand>>(&arrival)) {
                taken.packets.push_back(Data{(*command)->command} + (*command)->data.value_or(Data()));
            }
        }
    }
    setLogObserver(nullptr);
    taken.left = buffer;
    return taken;
}

// Each packet's command byte and data, in order.
std::vector<Data> commandsOf(Data packets) {
    std::vector<Data> commands;
    while (!packets.empty()) {
        std::optional<std::shared_ptr<KN1PCSCCommand>> command;
        // The first byte tells the forms apart: the longest long-form length, 510, is 0x01FE, so
        // its high byte is 0 or 1, while a short-form length is at least 2. The results are used
        // unchecked, so the input must consist of whole, valid packets.
        if (packets[0] <= 0x01) {
            command = (*KN1UARTFrame5::create(packets))->pcscCommand;
        } else {
            command = (*KN1UARTFrame4::create(packets))->pcscCommand;
        }
        commands.push_back(Data{(*command)->command} + (*command)->data.value_or(Data()));
    }
    return commands;
}

TEST_P(KN1ResyncTest, JunkIsOneLineAndEveryPacketAfterItIsTakenWholeAtEveryCut) {
    const auto& row = GetParam();
    const Data stream = row.junk + row.packets;
    const auto expected = commandsOf(row.packets);
    std::vector<std::string> lines;
    // Junk gives exactly one line with its full size, and a stream without junk must give none.
    if (!row.junk.empty()) {
        lines.push_back("[tovo] dropped " + std::to_string(row.junk.size()) + " bytes that begin no frame");
    }
    // The stream is fed whole, byte by byte, and in two pieces at every possible place. A stream
    // of 164 bytes is thus run 165 times, which puts a cut inside every length field, body and
    // check byte.
    std::vector<std::vector<size_t>> cuts{{stream.size()}, std::vector<size_t>(stream.size(), 1)};
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        cuts.push_back({cut, stream.size() - cut});
    }
    for (const auto& pieces : cuts) {
        const auto taken = takeInPieces(stream, pieces);
        const std::string where = pieces.size() == 1   ? "whole"
                                  : pieces.size() == 2 ? "cut at " + std::to_string(pieces[0])
                                                       : "byte by byte";
        EXPECT_EQ(taken.packets, expected) << where;
        EXPECT_EQ(taken.lines, lines) << where;
        EXPECT_TRUE(taken.left.empty()) << where;
        // One bad cut is enough to tell; going on would repeat much the same failure for the
        // remaining ones.
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
}

// In the last row the check byte should be 13 but is 99, so all six bytes count as junk although
// the head looks valid. In the 0xFF row each byte claims a packet of 256 bytes, more than the
// announcement behind it could fill.
INSTANTIATE_TEST_SUITE_P(
    Streams, KN1ResyncTest,
    ::testing::Values(
        KN1ResyncCase{"NoJunk", Data(), kn1Answers},
        // Each 'x' claims a short-form packet of 121 bytes; 120 of them and
        // the announcement's first byte pass the check.
        KN1ResyncCase{"LengthsThatRunPastTheAnnouncement", filled(130, 'x'), kn1Answers},
        KN1ResyncCase{"LengthsOfTheLongestPacket", filled(300, 0xFF), kn1Announcement},
        // Claims whose command bytes name commands, and a lone stray byte.
        KN1ResyncCase{"LengthsWithCommandBytes", repeated(Data{0x11, 0x22}, 60), kn1Announcement},
        KN1ResyncCase{"AStrayByte", Data{0x78}, kn1Answers},
        KN1ResyncCase{"ABrokenPacket", Data{0x00, 0x05, 0x00, 0x11, 0x07, 0x99}, kn1Answers}),
    [](const auto& info) { return info.param.name; });

TEST(KN1UARTFrameText, DescribesFrameAndCommandForTheLog) {
    // The command is written in hexadecimal, the length as the packet states it, and the data as
    // text: 0x41 shows as A. The last byte is the check, 03 ^ 20 ^ 41 = 62, and does not appear.
    Data buffer{0x03, 0x20, 0x41, 0x62};
    auto frame = KN1UARTFrame4::create(buffer);
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ((*frame)->description(), "[KN1UARTFrame4 pcsc: <KN1PCSCCommand4 command: 20, len: 3, data: A>]");
    EXPECT_EQ(KN1UARTFrame5().description(), "[KN1UARTFrame5 pcsc: nil]");
    // A frame made without a command has nothing to send, so it gives no bytes.
    EXPECT_FALSE(KN1UARTFrame5().bytes());
}

TEST(KN1CommandSet, NamesExactlyTheThirtyEightModuleBytes) {
    int named = 0;
    // Goes through every byte value, so a command added or removed changes the count, and one that
    // maps to another byte fails the comparison. The separate list of commands must have the same
    // size, so both need updating together.
    for (int byte = 0; byte <= 0xFF; ++byte) {
        if (const auto command = kn1Command(byte)) {
            ++named;
            EXPECT_EQ(static_cast<int>(*command), byte);
        }
    }
    EXPECT_EQ(named, 38);
    EXPECT_EQ(allKN1Commands().size(), 38u);
    EXPECT_EQ(name(KN1Command::set15693AutomaticDetectAFIAFIEnable), "set15693AutomaticDetectAFIAFIEnable");
}

}  // namespace
}  // namespace kn1_uart_frame_tests
}  // namespace tovo
