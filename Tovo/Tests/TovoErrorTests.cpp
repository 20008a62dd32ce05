/*
 * Pins the numeric code and the text of TovoError cases and checks that they survive the way into
 * a platform::Error and back. The table test runs the same steps for each row: read code and text,
 * convert, compare the bridged object, then recover the case with TovoError::from. Separate tests
 * cover equality, the accepted range of codes, payloads that come back whole, and the texts of job
 * results.
 */
#include "Tovo/Sources/TovoError.hpp"
#include "Platform/Testing/CaseName.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

namespace tovo {
namespace {

// One row of the table. An empty message stands for an error that has no text to show, such as
// deviceOptionsFailure without a payload.
struct ErrorCase {
    TovoError error;
    int64_t code;
    std::string message;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to print a row. The
// message is cut to 20 characters to keep that output short.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.code << " " << c.message.substr(0, 20); }

class TovoErrorTableTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(TovoErrorTableTest, CodeMessageAndBridgedObject) {
    const auto& c = GetParam();
    EXPECT_EQ(c.error.errorCode(), c.code);
    EXPECT_EQ(c.error.errorDescription(), c.message);
    // The conversion to platform::Error is implicit, so a TovoError can be passed wherever the
    // platform type is expected.
    const platform::Error bridged = c.error;
    EXPECT_EQ(bridged.domain(), "com.carrowin.tovo.error");
    EXPECT_EQ(bridged.code(), c.code);
    EXPECT_EQ(bridged.message(), c.message);
    // With an empty message the localized description is not compared; the other checks still
    // apply.
    if (!c.message.empty()) {
        EXPECT_EQ(bridged.localizedDescription(), c.message);
    }
    // Exactly one entry is expected. The assertion ends the test early on an empty map, where the
    // lookup below would throw.
    ASSERT_EQ(bridged.userInfo().size(), 1u);
    EXPECT_EQ(bridged.userInfo().at("NSLocalizedDescription"), platform::Value(c.message));
    // The case comes back from the error object.
    const auto back = TovoError::from(bridged);
    // The values below are read through the optional, so the test has to stop here if nothing was
    // recovered.
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->errorCode(), c.code);
    EXPECT_EQ(back->errorDescription(), c.message);
}

using J = TovoError::JobResult;

// Some codes have several rows because the text depends on the payload. For 1030 a given text is
// used as it is; without one, cardRemoved supplies its own sentence and readPacsNotActive gives an
// empty message. Code 1037 has its own test further down because of its long text.
INSTANTIATE_TEST_SUITE_P(
    Table, TovoErrorTableTest,
    ::testing::Values(
        ErrorCase{TovoError::characteristicNotInitialized("Battery"), 1013, "Battery characteristic isn't initialized"},
        ErrorCase{TovoError::transportError("Empty data to send"), 1014, "Empty data to send"},
        ErrorCase{TovoError::deviceNotConnected(), 1015, "Device not connected"},
        ErrorCase{TovoError::deviceNoCurrentTag(), 1016, "No current tag. Put tag on reader or move close"},
        ErrorCase{TovoError::deviceInvalidAddressOrLength(), 1017, "Invalid address or length in command"},
        ErrorCase{TovoError::deviceLockedAddress(), 1018, "Address is locked"},
        ErrorCase{TovoError::deviceInventoryError(), 1019, "Inventory command errror"},
        ErrorCase{TovoError::deviceInvalidParameter(), 1020, "Invalid parameter in command"},
        ErrorCase{TovoError::deviceOperationTimeout(), 1021, "Timeout"},
        ErrorCase{TovoError::deviceUnknownCommand(), 1022, "Unknown command"},
        ErrorCase{TovoError::deviceInvalidCommand(), 1023, "Invalid command"},
        ErrorCase{TovoError::deviceIncompleteData(), 1024, "Incomplete data packet"},
        ErrorCase{TovoError::deviceBadResponse("x"), 1025, "Bad response from device: x"},
        ErrorCase{TovoError::deviceCommandFailed("x"), 1026, "Failure: x"},
        ErrorCase{TovoError::deviceOptionsFailure(std::nullopt), 1027, ""},
        ErrorCase{TovoError::deviceOptionsFailure("x"), 1027, "x"},
        ErrorCase{TovoError::deviceBadCRC(), 1028, "Incorrect packet CRC"},
        ErrorCase{TovoError::deviceIncompleteFrame("x"), 1029, "frame incoplete: x"},
        ErrorCase{TovoError::deviceJobFailure(J::readPacsNotActive, std::nullopt), 1030, ""},
        ErrorCase{TovoError::deviceJobFailure(J::failed, "x"), 1030, "x"},
        ErrorCase{TovoError::deviceJobFailure(J::cardRemoved, std::nullopt), 1030,
                  "Current task terminated due to removed card"},
        ErrorCase{TovoError::deviceConnecting(), 1031, "Device is connecting now"},
        ErrorCase{TovoError::ndefParseFailed(), 1032, "Can't read NDEF data. NDEF data is empty or not formatted."},
        ErrorCase{TovoError::tagAuthentificateFails(), 1033, "Failed to authentificate tag"},
        ErrorCase{TovoError::deviceWasTurnedOff(), 1034, "Device was turned off"},
        ErrorCase{TovoError::deviceSetupCommandTimeout(), 1035, "Setup command response timeout"},
        ErrorCase{TovoError::deviceWasResetting(), 1036, "Device was reset"},
        ErrorCase{TovoError::other("a"), 1038, "a"}, ErrorCase{TovoError::notSupported("x"), 1039, " x"},
        ErrorCase{TovoError::notImplemented("a", "b", 7), 1040, "NOT IMPLEMENTED: b @ a:7"},
        ErrorCase{TovoError::otherConnectionError("z"), 1041, "z"}),
    [](const auto& info) {
        // GoogleTest needs unique case names. The code alone would not do, as 1027 has two rows
        // and 1030 has three, so the start of the message is added.
        return platform::testing::caseName("code " + std::to_string(info.param.code) + " " +
                                           info.param.message.substr(0, 48));
    });

TEST(TovoError, IClassMessageIsThreeLines) {
    const std::string message = TovoError::iClassFailedReadingPacs().errorDescription();
    EXPECT_EQ(message.size(), 224u);
    // Two line breaks separate three lines.
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 2);
    EXPECT_TRUE(message.starts_with("Reading badge number (via PAC) failed.\n<b>"));
    EXPECT_EQ(TovoError::iClassFailedReadingPacs().errorCode(), 1037);
}

TEST(TovoError, EqualityIsCaseAndPayload) {
    EXPECT_EQ(TovoError::transportError("a"), TovoError::transportError("a"));
    EXPECT_NE(TovoError::transportError("a"), TovoError::transportError("b"));
    EXPECT_NE(TovoError::transportError("a"), TovoError::other("a"));
    // Both errors show the text "Timeout", so comparing messages would call them equal. The case
    // has to be compared as well.
    EXPECT_NE(TovoError::transportError("Timeout"), TovoError::deviceOperationTimeout());
    // A missing text and an empty one are different payloads, although the missing one also
    // produces an empty message.
    EXPECT_NE(TovoError::deviceOptionsFailure(std::nullopt), TovoError::deviceOptionsFailure(""));
    EXPECT_NE(TovoError::deviceJobFailure(J::failed, std::nullopt), TovoError::deviceJobFailure(J::tagLocked, std::nullopt));
    EXPECT_EQ(TovoError::notImplemented("a", "b", 7), TovoError::notImplemented("a", "b", 7));
    // Only the last of the three payload values differs, which is enough to make the errors
    // unequal.
    EXPECT_NE(TovoError::notImplemented("a", "b", 7), TovoError::notImplemented("a", "b", 8));
}

TEST(TovoError, CodeRange) {
    // 1001 and 1041 are the two ends of the accepted range, both included; 1000 and 1042 in the
    // next loop are the nearest numbers outside it.
    for (const int64_t raw : {1001, 1012, 1013, 1041}) {
        EXPECT_TRUE(tovoErrorCode(raw).has_value()) << raw;
    }
    for (const int64_t raw : {1000, 1042, 0, -1}) {
        EXPECT_FALSE(tovoErrorCode(raw).has_value()) << raw;
    }
}

TEST(TovoError, FromRecoversPayloadsAndRejectsOtherDomains) {
    // All three payload values have to return, not just the code, since equality compares them.
    EXPECT_EQ(TovoError::from(TovoError::notImplemented("file.cpp", "run", 42)),
              TovoError::notImplemented("file.cpp", "run", 42));
    EXPECT_EQ(TovoError::from(TovoError::notSupported("x")), TovoError::notSupported("x"));
    // Code and message match deviceNotConnected exactly. The foreign domain alone is the reason
    // for the refusal.
    EXPECT_EQ(TovoError::from(platform::Error("other", 1015, "Device not connected")), std::nullopt);
    // The domain is right and 1005 lies between the two ends of the code range, yet no error case
    // is recovered for it.
    EXPECT_EQ(TovoError::from(platform::Error("com.carrowin.tovo.error", 1005, "")), std::nullopt);
    // Here only the kind of error is asked for, so no payload has to be given.
    EXPECT_TRUE(TovoError::is(TovoError::deviceNotConnected(), TovoErrorCode::deviceNotConnected));
}

// These are the texts of the bare results, asked for without building an error. The cardRemoved
// row in the table shows such a text filling in for a missing payload.
TEST(TovoError, JobResultTexts) {
    EXPECT_EQ(TovoError::description(J::failed), "Failed");
    EXPECT_EQ(TovoError::description(J::tagLocked), "Current tag is locked");
    EXPECT_EQ(TovoError::description(J::cantGetTagInfo), "Failed to get Tag info block");
    EXPECT_EQ(TovoError::description(J::lockNotSupported), "Lock command not supported");
    EXPECT_EQ(TovoError::description(J::notSupported), "Not supported");
}

}  // namespace
}  // namespace tovo
