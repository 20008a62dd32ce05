/*
 * Checks that differently written UUIDs compare as one value, that attribute paths make stable
 * keys, that lookups split asked UUIDs into found and missing, and that setNotify reaches the
 * peripheral only when the characteristic allows it. Lookup tests build attributes by hand and put
 * them in a FakePeripheral's knownServices in place of discovery. The notify tests share a fixture
 * that installs a logger on a temporary folder and captures standard output, so they can check
 * both the recorded calls and the logged text.
 */
#include "Kx/Bluetooth/CBExtensions.hpp"
#include "Kx/Bluetooth/CBUUIDConvertible.hpp"
#include "Kx/Bluetooth/CBUUIDPath.hpp"
#include "Kx/Bluetooth/Tests/FakePeripheral.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/BleStack/BleCharacteristic.hpp"
#include "Platform/BleStack/BleDescriptor.hpp"
#include "Platform/BleStack/BleService.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace kx {
namespace {

using platform::BleCharacteristic;
using platform::BleDescriptor;
using platform::BleService;
using platform::BleUuid;
namespace BleProperty = platform::BleProperty;

// Unwraps the parse result unchecked, so pass only well-formed text; malformed text is tested
// through CBUUIDConvertible, which throws.
BleUuid uuid(const char* text) {
    return *BleUuid::fromString(text);
}

TEST(CBUUIDConvertibleTest, EveryFormGivesTheSameUuid) {
    const auto heartRate = BleUuid::from16(0x180D);
    auto service = BleService::create(heartRate);
    // The long string is the Bluetooth base UUID with 180D in its first group, so it must equal
    // the 16-bit form and also print as the short "180D".
    const std::vector<CBUUIDConvertible> forms{"180D", "180d", std::string("0000180D-0000-1000-8000-00805F9B34FB"),
                                               heartRate, service};
    for (const auto& form : forms) {
        EXPECT_EQ(form.CBUUIDRepresentation(), heartRate);
        EXPECT_EQ(form.CBUUIDRepresentation().uuidString(), "180D");
    }
    // Eight digits stay a 32-bit UUID, and a full UUID outside the Bluetooth base keeps its long
    // form, only in upper case.
    EXPECT_EQ(CBUUIDConvertible("12345678").CBUUIDRepresentation().uuidString(), "12345678");
    EXPECT_EQ(CBUUIDConvertible("6e400001-b5a3-f393-e0a9-e50e24dcca9e").CBUUIDRepresentation().uuidString(),
              "6E400001-B5A3-F393-E0A9-E50E24DCCA9E");
}

TEST(CBUUIDConvertibleTest, MalformedTextIsRejected) {
    // Covers wrong lengths (0, 3 and 5 digits), a non-hex digit in "180G", and 32 valid digits
    // that lack the hyphens.
    for (const char* text : {"", "180", "180G", "12345", "6E400001B5A3F393E0A9E50E24DCCA9E", "not a uuid"}) {
        EXPECT_THROW(CBUUIDConvertible{text}, std::invalid_argument) << text;
    }
}

TEST(CBUUIDConvertibleTest, EmptyAndAbsentListsMeanNoFilter) {
    EXPECT_EQ(CBUUIDRepresentations(std::nullopt), std::nullopt);
    EXPECT_EQ(CBUUIDRepresentations(CBUUIDConvertibles{}), std::nullopt);
    // The given order is kept: 180F stays ahead of 180D instead of being sorted.
    EXPECT_EQ(CBUUIDRepresentations(CBUUIDConvertibles{"180F", "180D"}),
              (std::vector<BleUuid>{BleUuid::from16(0x180F), BleUuid::from16(0x180D)}));
}

TEST(CBUUIDPathTest, TextIsTheChainOfUuidTexts) {
    auto service = BleService::create(uuid("180D"));
    auto characteristic = BleCharacteristic::create(uuid("2A37"), BleProperty::notify, service);
    auto descriptor = BleDescriptor::create(uuid("2902"), characteristic);
    // The path climbs from the attribute through its parents and joins their texts from the
    // service down: 180D, then 2A37, then 2902.
    EXPECT_EQ(CBUUIDPath(*characteristic).text(), "180D2A37");
    EXPECT_EQ(CBUUIDPath(*descriptor).text(), "180D2A372902");

    // Without a parent the chain starts at the attribute itself, so no placeholder stands for the
    // absent service.
    auto orphan = BleCharacteristic::create(uuid("2A37"), BleProperty::notify);
    EXPECT_EQ(CBUUIDPath(*orphan).text(), "2A37");
    auto orphanDescriptor = BleDescriptor::create(uuid("2902"));
    EXPECT_EQ(CBUUIDPath(*orphanDescriptor).text(), "2902");
}

TEST(CBUUIDPathTest, TwoInstancesOfOneServiceShareAKeyAndOtherChainsDoNot) {
    auto first = BleService::create(uuid("180D"));
    auto second = BleService::create(uuid("180D"));
    auto a = BleCharacteristic::create(uuid("2A37"), 0, first);
    auto b = BleCharacteristic::create(uuid("2A37"), 0, second);
    // The key depends on UUIDs and not on object identity, and equal keys must hash alike or
    // unordered containers would miss them.
    EXPECT_EQ(CBUUIDPath(*a), CBUUIDPath(*b));
    EXPECT_EQ(std::hash<CBUUIDPath>{}(CBUUIDPath(*a)), std::hash<CBUUIDPath>{}(CBUUIDPath(*b)));

    // Same concatenated length, different chain.
    auto other = BleCharacteristic::create(uuid("2A38"), 0, first);
    EXPECT_NE(CBUUIDPath(*a), CBUUIDPath(*other));
}

// One row of the lookup table. An absent discovered list means discovery never ran, which differs
// from an empty one; foundIndexes are positions in discovered, so a row can tell two services with
// the same UUID apart.
struct LookupCase {
    const char* name;
    std::optional<std::vector<const char*>> discovered;
    std::vector<const char*> asked;
    std::vector<size_t> foundIndexes;
    std::vector<const char*> missing;
};

class ServiceLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ServiceLookupTest, SplitsFoundAndMissing) {
    const auto& param = GetParam();
    testing::FakePeripheral peripheral;
    std::vector<std::shared_ptr<BleService>> services;
    // For an absent list knownServices stays untouched, which is how the fake shows that nothing
    // was discovered yet.
    if (param.discovered) {
        for (const char* text : *param.discovered) {
            services.push_back(BleService::create(uuid(text)));
        }
        peripheral.knownServices = services;
    }
    std::vector<BleUuid> asked;
    for (const char* text : param.asked) {
        asked.push_back(uuid(text));
    }
    const auto result = servicesWithUUIDs(peripheral, asked);
    std::vector<std::shared_ptr<BleService>> expectedFound;
    for (size_t index : param.foundIndexes) {
        expectedFound.push_back(services.at(index));
    }
    // Shared pointers compare by address, so this checks the exact instances and their order, not
    // just matching UUIDs.
    EXPECT_EQ(result.found, expectedFound);
    std::vector<BleUuid> expectedMissing;
    for (const char* text : param.missing) {
        expectedMissing.push_back(uuid(text));
    }
    EXPECT_EQ(result.missing, expectedMissing);
}

// In duplicatesDiscovered, asking for 180D and 180F among 180A, 180D, 180D finds indexes 1 and 2
// and misses 180F. Repeated questions collapse once services are known (missingOnce reports 180F
// once), but before discovery the asked list comes back unchanged, duplicates included.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceLookupTest,
    ::testing::Values(
        LookupCase{"neverDiscovered", std::nullopt, {"180D", "180D", "180F"}, {}, {"180D", "180D", "180F"}},
        LookupCase{"discoveredEmpty", std::vector<const char*>{}, {"180D"}, {}, {"180D"}},
        LookupCase{"duplicatesDiscovered", std::vector<const char*>{"180A", "180D", "180D"}, {"180D", "180F"}, {1, 2},
                   {"180F"}},
        LookupCase{"duplicatesAsked", std::vector<const char*>{"180D"}, {"180D", "180D"}, {0}, {}},
        LookupCase{"missingOnce", std::vector<const char*>{"180D"}, {"180F", "180F"}, {}, {"180F"}},
        LookupCase{"nothingAsked", std::vector<const char*>{"180D"}, {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AttributeLookupTest, SingleLookupsWalkLevelByLevel) {
    testing::FakePeripheral peripheral;
    EXPECT_EQ(serviceWithUUID(peripheral, uuid("180D")), nullptr);

    auto service = BleService::create(uuid("180D"));
    auto first = BleCharacteristic::create(uuid("2A37"), 0, service);
    auto second = BleCharacteristic::create(uuid("2A37"), 0, service);
    // Lookups go downward through these lists, while the parent passed to create is the upward
    // link that CBUUIDPath follows.
    service->setCharacteristics(std::vector{first, second});
    auto descriptor = BleDescriptor::create(uuid("2902"), first);
    first->setDescriptors(std::vector{descriptor});
    peripheral.knownServices = std::vector{service};

    EXPECT_EQ(serviceWithUUID(peripheral, uuid("180D")), service);
    // With two characteristics of the same UUID the single lookup gives the first in list order;
    // the plural lookup at the end gives both.
    EXPECT_EQ(characteristicWithUUID(*service, uuid("2A37")), first);
    EXPECT_EQ(characteristicWithUUID(*service, uuid("2A38")), nullptr);
    EXPECT_EQ(descriptorWithUUID(*first, uuid("2902")), descriptor);
    // The second characteristic never had descriptors set, and the lookup must answer null without
    // borrowing those of its twin.
    EXPECT_EQ(descriptorWithUUID(*second, uuid("2902")), nullptr);
    EXPECT_EQ(characteristicsWithUUIDs(*service, {uuid("2A37")}).found, (std::vector{first, second}));
}

class SetNotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/kx_bluetooth_log_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        setSharedLogger(std::make_shared<SimpleLogger>(folder_));
    }
    void TearDown() override {
        // The shared logger is global: it is taken away before its folder is deleted, and so that
        // later tests don't inherit it.
        setSharedLogger(nullptr);
        std::filesystem::remove_all(folder_);
    }

    // Capturing starts before setNotify and ends after the logger is flushed, so the returned text
    // holds what the call logged. The result is checked with EXPECT because ASSERT cannot be used
    // in a function that returns a value.
    std::string notifyAndCapture(const std::shared_ptr<BleCharacteristic>& characteristic,
                                 std::optional<platform::BleCharacteristicProperties> type, bool expected) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(setNotify(peripheral_, characteristic, type), expected);
        sharedLogger()->flushCurrentFile();
        return ::testing::internal::GetCapturedStdout();
    }

    testing::FakePeripheral peripheral_;
    std::filesystem::path folder_;
};

TEST_F(SetNotifyTest, IndicateOnlyTurnsNotificationOn) {
    auto characteristic = BleCharacteristic::create(uuid("2A35"), BleProperty::indicate);
    // With no type given, indicate alone is enough for notification to be turned on.
    const auto output = notifyAndCapture(characteristic, std::nullopt, true);
    ASSERT_EQ(peripheral_.notifyCalls.size(), 1u);
    EXPECT_TRUE(peripheral_.notifyCalls[0].first);
    EXPECT_EQ(output.find("ERR:"), std::string::npos);
}

TEST_F(SetNotifyTest, ATypeTheCharacteristicLacksIsLoggedAndNothingIsAsked) {
    auto characteristic = BleCharacteristic::create(uuid("2A35"), BleProperty::indicate);
    const auto output = notifyAndCapture(characteristic, BleProperty::notify, false);
    EXPECT_TRUE(peripheral_.notifyCalls.empty());
    EXPECT_NE(output.find("ERR: 2A35 has no [notify] property"), std::string::npos) << output;
    EXPECT_NE(output.find("setNotify(forCharacteristic:type:)"), std::string::npos) << output;
}

TEST_F(SetNotifyTest, ACharacteristicThatNeitherNotifiesNorIndicatesIsLogged) {
    auto characteristic = BleCharacteristic::create(uuid("2A38"), BleProperty::read);
    // The characteristic does have the requested read property, yet the call is refused because
    // read cannot deliver notifications.
    const auto output = notifyAndCapture(characteristic, BleProperty::read, false);
    EXPECT_TRUE(peripheral_.notifyCalls.empty());
    EXPECT_NE(output.find("ERR: 2A38 doesn't have NOTIFY or INDICATE"), std::string::npos) << output;
}

} // namespace
} // namespace kx
