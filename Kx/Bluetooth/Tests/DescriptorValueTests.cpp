/*
 * Checks how DescriptorValue turns the raw value of a stack descriptor into a typed payload, with
 * the descriptor's UUID deciding which type is expected. One table pairs UUIDs and values with the
 * kind and payload they must decode to; the other holds values that are absent or of the wrong
 * type and must make the constructor throw. Rows from both pass through descriptor(), which builds
 * the object to decode.
 */
#include "Kx/Bluetooth/DescriptorValue.hpp"

#include "Kx/Bluetooth/BluetoothError.hpp"
#include "Platform/BleStack/BleDescriptor.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace {

using platform::BleDescriptor;
using platform::BleUuid;
using platform::Data;
using platform::Value;
using Case = DescriptorValue::Case;

// uuid has to be text that BleUuid can parse, since the parsed result is dereferenced directly.
std::shared_ptr<BleDescriptor> descriptor(const char* uuid, Value value) {
    auto made = BleDescriptor::create(*BleUuid::fromString(uuid));
    made->setValue(std::move(value));
    return made;
}

struct DecodeCase {
    const char* name;
    const char* uuid;
    Value value;
    Case kind;
    DescriptorValue::Payload payload;
};

class DescriptorValueDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DescriptorValueDecodeTest, DecodesByDescriptorKind) {
    const auto& param = GetParam();
    const DescriptorValue decoded(descriptor(param.uuid, param.value));
    EXPECT_EQ(decoded.kind(), param.kind);
    EXPECT_EQ(decoded.value(), param.payload);
}

// Serves as both input and expected payload of the format row, so the bytes have to come out
// unchanged.
const Data format{0x04, 0x00, 0xAD, 0x27, 0x01, 0x00, 0x00};

// Numbers are narrowed to 16 bits: 0x10002 comes out as 2. The full form of a standard UUID
// decodes like its short form, while a vendor UUID keeps its raw value, bytes or array, as
// customValue.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DescriptorValueDecodeTest,
    ::testing::Values(
        DecodeCase{"extended", "2900", Value(1), Case::characteristicExtendedProperties, uint16_t{1}},
        DecodeCase{"userDescription", "2901", Value("Heart Rate"), Case::characteristicUserDescription,
                   std::string("Heart Rate")},
        DecodeCase{"clientConfiguration", "2902", Value(1), Case::clientCharacteristicConfigurationString,
                   uint16_t{1}},
        DecodeCase{"serverConfiguration", "2903", Value(3), Case::serverCharacteristicConfigurationString,
                   uint16_t{3}},
        DecodeCase{"format", "2904", Value(format), Case::characteristicFormatString, format},
        DecodeCase{"aggregate", "2905", Value(0x1'0002), Case::characteristicAggregateFormatString, uint16_t{2}},
        DecodeCase{"fullFormOfAStandardUuid", "00002902-0000-1000-8000-00805F9B34FB", Value(2),
                   Case::clientCharacteristicConfigurationString, uint16_t{2}},
        DecodeCase{"vendorBytes", "6E400001-B5A3-F393-E0A9-E50E24DCCA9E", Value(Data{0x01}), Case::customValue,
                   Value(Data{0x01})},
        DecodeCase{"vendorArray", "6E400001-B5A3-F393-E0A9-E50E24DCCA9E", Value(Value::Array{Value(1)}),
                   Case::customValue, Value(Value::Array{Value(1)})}),
    [](const auto& info) { return std::string(info.param.name); });

struct RejectCase {
    const char* name;
    const char* uuid;
    Value value;
};

class DescriptorValueRejectTest : public ::testing::TestWithParam<RejectCase> {};

// The error must carry the very descriptor that was passed in, compared by pointer, so a caller
// can tell which one was refused.
TEST_P(DescriptorValueRejectTest, RejectsWithTheDescriptorItself) {
    const auto& param = GetParam();
    auto subject = descriptor(param.uuid, param.value);
    try {
        DescriptorValue decoded(subject);
        FAIL() << "decoded a value of the wrong kind";
    } catch (const BluetoothError& error) {
        EXPECT_EQ(error.kind(), BluetoothError::Case::invalidDescriptorValue);
        EXPECT_EQ(error.descriptor(), subject);
    }
}

// Nothing is converted to fit: the text 1 is not taken as a number for 2902, nor are bytes for
// 2905. A vendor UUID accepts various types but still refuses an absent value.
INSTANTIATE_TEST_SUITE_P(WrongKinds, DescriptorValueRejectTest,
                         ::testing::Values(RejectCase{"absentStandard", "2902", Value()},
                                           RejectCase{"absentCustom", "6E400001-B5A3-F393-E0A9-E50E24DCCA9E", Value()},
                                           RejectCase{"descriptionAsNumber", "2901", Value(7)},
                                           RejectCase{"formatAsText", "2904", Value("x")},
                                           RejectCase{"aggregateAsBytes", "2905", Value(Data{0x01, 0x00})},
                                           RejectCase{"configurationAsText", "2902", Value("1")}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kx
