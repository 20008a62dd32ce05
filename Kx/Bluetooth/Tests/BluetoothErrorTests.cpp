/*
 * Pins the texts and the conversions of BluetoothError. A table of cases checks the descriptions,
 * both directly and through the base class. The remaining tests check the operation names in both
 * directions, the agreement between a reason's text and the error built from it, and the
 * rebuilding of an error from a plain platform::Error. Texts are compared exactly, so a change of
 * wording or punctuation in the error type needs the same change here.
 */
#include "Kx/Bluetooth/BluetoothError.hpp"

#include "Platform/BleStack/BleDescriptor.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace {

using platform::BleUuid;
using Operation = BluetoothError::BluetoothOperation;
using Reason = BluetoothError::BluetoothUnavailbleFailureReason;

// One row of the table. The name becomes the end of the generated test's name, so googletest needs
// it to be unique and made of letters, digits or underscores.
struct DescriptionCase {
    const char* name;
    BluetoothError error;
    std::string text;
};

class BluetoothErrorDescriptionTest : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(BluetoothErrorDescriptionTest, DescribesItselfWithTheFixedText) {
    const auto& param = GetParam();
    EXPECT_EQ(param.error.errorDescription(), param.text);
    // Seen as a plain error, it reads the same.
    const platform::Error& plain = param.error;
    EXPECT_EQ(plain.domain(), BluetoothError::errorDomain);
    // An empty description is compared only through errorDescription above; what the base class
    // shows in that case is left open here.
    if (!param.text.empty()) {
        EXPECT_EQ(plain.localizedDescription(), param.text);
        EXPECT_STREQ(plain.what(), param.text.c_str());
    }
}

// The not-found rows fix how identifiers are listed: joined by a comma with no space, the short
// ones as bare hex digits. 0x180D and 0x180F give "180D,180F", a 32-bit id gives eight digits, and
// a full UUID is written out with its dashes. An empty list leaves the prefix with its trailing
// space and nothing after it.
INSTANTIATE_TEST_SUITE_P(
    EveryCase, BluetoothErrorDescriptionTest,
    ::testing::Values(
        DescriptionCase{"unsupported", BluetoothError::bluetoothUnavailable(Reason::unsupported),
                        "Your iOS device does not support Bluetooth."},
        DescriptionCase{"unauthorized", BluetoothError::bluetoothUnavailable(Reason::unauthorized),
                        "Unauthorized to use Bluetooth."},
        DescriptionCase{"poweredOff", BluetoothError::bluetoothUnavailable(Reason::poweredOff),
                        "Bluetooth is disabled, enable bluetooth and try again."},
        DescriptionCase{"unknown", BluetoothError::bluetoothUnavailable(Reason::unknown),
                        "Bluetooth is currently unavailable (unknown reason)."},
        DescriptionCase{"timeoutRssi", BluetoothError::operationTimedOut(Operation::readRSSI),
                        "Bluetooth operation timed out: Read RSSI"},
        DescriptionCase{"timeoutConnect", BluetoothError::operationTimedOut(Operation::connectPeripheral),
                        "Bluetooth operation timed out: Connect peripheral"},
        DescriptionCase{"services",
                        BluetoothError::peripheralServiceNotFound({BleUuid::from16(0x180D), BleUuid::from16(0x180F)}),
                        "Peripheral service(s) not found: 180D,180F"},
        DescriptionCase{"noServices", BluetoothError::peripheralServiceNotFound({}),
                        "Peripheral service(s) not found: "},
        DescriptionCase{"characteristics",
                        BluetoothError::peripheralCharacteristicNotFound(
                            {BleUuid::from16(0x2A37), *BleUuid::fromString("6E400001-B5A3-F393-E0A9-E50E24DCCA9E")}),
                        "Peripheral charac(s) not found: 2A37,6E400001-B5A3-F393-E0A9-E50E24DCCA9E"},
        DescriptionCase{"descriptors", BluetoothError::peripheralDescriptorsNotFound({BleUuid::from32(0x12345678)}),
                        "Peripheral descriptor(s) not found: 12345678"},
        DescriptionCase{"invalidDescriptor",
                        BluetoothError::invalidDescriptorValue(platform::BleDescriptor::create(BleUuid::from16(0x2902))),
                        "Failed to parse value for descriptor with uuid: 2902"},
        DescriptionCase{"other", BluetoothError::other("Service isn't presented"), "Service isn't presented"},
        DescriptionCase{"emptyOther", BluetoothError::other(""), ""},
        DescriptionCase{"scanEnded", BluetoothError::scanningEndedUnexpectedly(),
                        "Your peripheral scan ended unexpectedly."},
        DescriptionCase{"invalidPeripheral", BluetoothError::invalidPeripheral(),
                        "Invalid Bluetooth peripheral, you must rediscover this peripheral to use it again."},
        DescriptionCase{"failedToConnect", BluetoothError::peripheralFailedToConnectReasonUnknown(),
                        "Failed to connect to your peripheral for an unknown reason."}),
    [](const auto& info) { return std::string(info.param.name); });

// The texts serve as raw values, so each must lead back to the operation it came from. A new
// operation needs a row here, since nothing checks that the table is complete.
TEST(BluetoothErrorTest, OperationRawValuesRoundTripExactly) {
    const std::vector<std::pair<Operation, std::string>> table{
        {Operation::connectPeripheral, "Connect peripheral"},
        {Operation::disconnectPeripheral, "Disconnect peripheral"},
        {Operation::readRSSI, "Read RSSI"},
        {Operation::discoverServices, "Discover services"},
        {Operation::discoverIncludedServices, "Discover included services"},
        {Operation::discoverCharacteristics, "Discover characteristics"},
        {Operation::discoverDescriptors, "Discover descriptors"},
        {Operation::readCharacteristic, "Read characteristic"},
        {Operation::readDescriptor, "Read descriptor"},
        {Operation::writeCharacteristic, "Write characteristic"},
        {Operation::writeDescriptor, "Write descriptor"},
        {Operation::updateNotificationStatus, "Update notification status"},
    };
    for (const auto& [operation, text] : table) {
        EXPECT_EQ(BluetoothError::rawValue(operation), text);
        EXPECT_EQ(BluetoothError::operation(text), operation) << text;
    }
    // Lookup is exact: a change of case, a trailing space or an empty text finds no operation at
    // all.
    EXPECT_EQ(BluetoothError::operation("read rssi"), std::nullopt);
    EXPECT_EQ(BluetoothError::operation("Read RSSI "), std::nullopt);
    EXPECT_EQ(BluetoothError::operation(""), std::nullopt);
}

TEST(BluetoothErrorTest, ReasonTextsMatchTheUnavailableDescriptions) {
    // Both sides are computed, so this keeps the two paths in step without fixing the wording,
    // which the table above does.
    for (auto reason : {Reason::unsupported, Reason::unauthorized, Reason::poweredOff, Reason::unknown}) {
        EXPECT_EQ(BluetoothError::localizedDescription(reason),
                  BluetoothError::bluetoothUnavailable(reason).errorDescription());
    }
}

TEST(BluetoothErrorTest, CaseAndPayloadSurviveTravelAsAPlainError) {
    const std::vector<BluetoothError> errors{
        BluetoothError::bluetoothUnavailable(Reason::poweredOff),
        BluetoothError::operationTimedOut(Operation::writeDescriptor),
        BluetoothError::peripheralCharacteristicNotFound({BleUuid::from16(0x2A37), BleUuid::from16(0x2A38)}),
        BluetoothError::invalidDescriptorValue(platform::BleDescriptor::create(BleUuid::from16(0x2904))),
        BluetoothError::invalidPeripheral(),
    };
    for (const auto& error : errors) {
        // Copying into a platform::Error by value drops the derived part, so from can rely only on
        // what the base object holds. A reference would keep the full object and prove less.
        const platform::Error sliced = error;
        auto rebuilt = BluetoothError::from(sliced);
        // Has to be fatal, because the lines below dereference the optional.
        ASSERT_TRUE(rebuilt) << error.errorDescription();
        EXPECT_EQ(rebuilt->kind(), error.kind());
        EXPECT_EQ(rebuilt->errorDescription(), error.errorDescription());
        // These accessors are compared for each error, whatever its kind, so rebuilding may
        // neither lose a payload nor add one that the original did not report.
        EXPECT_EQ(rebuilt->reason(), error.reason());
        EXPECT_EQ(rebuilt->timedOutOperation(), error.timedOutOperation());
        EXPECT_EQ(rebuilt->missingUUIDs(), error.missingUUIDs());
        EXPECT_EQ(rebuilt->descriptorUUID(), error.descriptorUUID());
    }
    // An error of another domain must not be taken for a BluetoothError.
    EXPECT_FALSE(BluetoothError::from(platform::Error("platform.BleStack", 2, "lost")));
}

} // namespace
} // namespace kx
