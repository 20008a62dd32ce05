#include "Tovo/Tests/Manager/ManagerFixture.hpp"

#include "Tovo/Sources/Scans/NDEFMessage.hpp"
#include "Tovo/Sources/TovoError.hpp"

#include <fstream>
#include <limits>
#include <sstream>

namespace tovo::testing {
namespace {

class DeviceOperationsTest : public ManagerFixture {};

TEST_F(DeviceOperationsTest, UnsupportedReadCompletesWithTheDevicesError) {
    auto device = makeDevice();
    bool called = false;
    manager->readEPC(device, ScanDataFormat::hex, [&](const std::shared_ptr<Scan>& scan, const std::optional<platform::Error>& error) {
        called = true;
        EXPECT_EQ(scan, nullptr);
        ASSERT_TRUE(error);
        EXPECT_TRUE(TovoError::is(*error, TovoErrorCode::notSupported));
    });
    EXPECT_TRUE(called);
    called = false;
    manager->write(device, std::string("3000"), [&](const std::optional<platform::Error>& error) {
        called = true;
        EXPECT_TRUE(error && TovoError::is(*error, TovoErrorCode::notSupported));
    });
    EXPECT_TRUE(called);
}

TEST_F(DeviceOperationsTest, SendingWithoutTransportReportsAnErrorToTheCompletion) {
    auto device = makeDevice();
    device->setTransport(nullptr);
    manager->send(platform::Data{1}, device);
    std::optional<platform::Error> plainError;
    manager->send(platform::Data{1}, device, [&](const std::optional<platform::Error>& error) { plainError = error; });
    ASSERT_TRUE(plainError);
    EXPECT_TRUE(TovoError::is(*plainError, TovoErrorCode::deviceNotConnected));
    bool checked = false;
    manager->send(platform::Data{1}, device, [](const platform::Data&) { return true; },
                  [&](const std::optional<platform::Data>& data, const std::optional<platform::Error>& error) {
                      checked = true;
                      EXPECT_FALSE(data);
                      EXPECT_TRUE(error);
                  });
    EXPECT_TRUE(checked);
}

// Every operation on a device that is not there fails with
// deviceNotConnected, through its completion.
struct NullDeviceCase {
    const char* label;
    std::function<void(CarrowinDeviceManager&, const std::function<void(const std::optional<platform::Error>&)>&)> call;
};

class NullDeviceOperations : public ManagerFixture, public ::testing::WithParamInterface<NullDeviceCase> {};

TEST_P(NullDeviceOperations, completeWithDeviceNotConnected) {
    std::optional<platform::Error> reported;
    int calls = 0;
    GetParam().call(*manager, [&](const std::optional<platform::Error>& error) {
        ++calls;
        reported = error;
    });
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(reported);
    EXPECT_TRUE(TovoError::is(*reported, TovoErrorCode::deviceNotConnected));
}

using ErrorSink = std::function<void(const std::optional<platform::Error>&)>;
CarrowinDeviceManager::ScanCompletion scanSink(const ErrorSink& sink) {
    return [sink](const std::shared_ptr<Scan>& scan, const std::optional<platform::Error>& error) {
        EXPECT_EQ(scan, nullptr);
        sink(error);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Operations, NullDeviceOperations,
    ::testing::Values(
        NullDeviceCase{"readEPC",
                       [](CarrowinDeviceManager& m, const ErrorSink& sink) {
                           m.readEPC(nullptr, ScanDataFormat::hex, scanSink(sink));
                       }},
        NullDeviceCase{"readTagID",
                       [](CarrowinDeviceManager& m, const ErrorSink& sink) {
                           m.readTagID(nullptr, ScanDataFormat::hex, scanSink(sink));
                       }},
        NullDeviceCase{"readUserdata",
                       [](CarrowinDeviceManager& m, const ErrorSink& sink) {
                           m.readUserdata(nullptr, ScanDataFormat::hex, 0, 4, scanSink(sink));
                       }},
        NullDeviceCase{"writeEPC",
                       [](CarrowinDeviceManager& m, const ErrorSink& sink) { m.write(nullptr, std::string("3000"), sink); }},
        NullDeviceCase{"writeUserdata",
                       [](CarrowinDeviceManager& m, const ErrorSink& sink) {
                           m.write(nullptr, std::string("00"), ScanDataFormat::hex, 0, sink);
                       }},
        NullDeviceCase{"writeNdef",
                       [](CarrowinDeviceManager& m, const ErrorSink& sink) {
                           m.write(nullptr, std::shared_ptr<NDEFMessage>(), sink);
                       }},
        NullDeviceCase{"enableConstantMode",
                       [](CarrowinDeviceManager& m, const ErrorSink& sink) { m.enableConstantMode(nullptr, true, sink); }},
        NullDeviceCase{"applyUserOptions",
                       [](CarrowinDeviceManager& m, const ErrorSink& sink) { m.applyUserOptions(nullptr, sink); }}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(DeviceOperationsTest, CreatedDeviceIsPlainAndInNoList) {
    auto device = manager->createDevice("TestRun Device", DeviceType::unknown);
    EXPECT_EQ(device->name(), "TestRun Device");
    EXPECT_EQ(device->deviceName, "TestRun Device");
    EXPECT_EQ(device->deviceType(), DeviceType::unknown);
    EXPECT_TRUE(device->transport());
    EXPECT_TRUE(manager->connectedDevices().empty());
}

TEST_F(DeviceOperationsTest, CreatedScanAlwaysHasTextAndUriRecords) {
    auto empty = manager->createScan(ScanDataType::barcode, "", TagType::unknown, "", "", "");
    ASSERT_TRUE(empty->ndef());
    ASSERT_EQ(empty->ndef()->records.size(), 2u);
    EXPECT_EQ(empty->ndef()->records[0].textFromPayload(), "");
    EXPECT_EQ(empty->ndef()->records[1].payload, (platform::Data{0x00}));

    auto full = manager->createScan(ScanDataType::barcode, "DATA", TagType::iso15693, "user", "hello",
                                    "https://www.example.com");
    EXPECT_EQ(full->tagType(), TagType::iso15693);
    EXPECT_EQ(full->userdata(), "user");
    EXPECT_EQ(full->getText(), "DATA");
    EXPECT_EQ(full->ndef()->records[0].textFromPayload(), "hello");
    EXPECT_EQ(full->ndef()->records[1].payload.subdata(0, 1), (platform::Data{0x02}));
    EXPECT_EQ(full->ndef()->records[1].urlFromPayload(), "https://www.example.com");
}

TEST_F(DeviceOperationsTest, AllowedTypesFromNumbers) {
    manager->setAllowedDeviceTypes(
        platform::Value::Array{int64_t{5}, int64_t{99}, int64_t{5}, platform::Value("6"), platform::Value(-1)});
    EXPECT_EQ(manager->allowedDeviceTypes(), std::set<DeviceType>{DeviceType::pexorGQ3});
    EXPECT_EQ(manager->allowedDeviceType(), DeviceType::pexorGQ3);
    manager->setAllowedDeviceTypes(platform::Value::Array{});
    EXPECT_TRUE(manager->getAllowedDeviceTypes().empty());
    EXPECT_EQ(manager->allowedDeviceType(), DeviceType::unknown);
    manager->setAllowedDeviceType(DeviceType::allflex);
    EXPECT_EQ(manager->allowedDeviceTypes(), std::set<DeviceType>{DeviceType::allflex});
    EXPECT_EQ(manager->getAllowedDeviceTypes(), platform::Value::Array{int64_t{27}});
}

TEST_F(DeviceOperationsTest, KeepAwakeSecondsRoundTrip) {
    constexpr double always = 3.4028234663852886e38;
    const struct {
        double written;
        double read;
    } cases[] = {{0.05, 0}, {0.1, 0}, {59.9, 0}, {90, 60}, {100000, 99960}, {100001, always}, {always, always}, {-3, 0},
                 {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& step : cases) {
        manager->setKeepAwakeTimeInterval(step.written);
        EXPECT_EQ(manager->keepAwakeTimeInterval(), step.read) << step.written;
    }
    manager->setStoreOnlyRecentDevices(true);
    manager->setKeepAwakeTimeInterval(120);
    EXPECT_EQ(manager->keepAwakeTimeInterval(), 120);
    EXPECT_EQ(store->value<int64_t>("Tovo.keepiOSAwakeMinutes", 7), 0);
}

class AccountTest : public ManagerFixture {
protected:
    void SetUp() override {
        ManagerFixture::SetUp();
        persistent = platform::UserDefaults::persistent("AccountTest", folder);
    }

    std::string fileText() {
        EXPECT_TRUE(persistent->synchronize());
        std::ifstream file(*persistent->file());
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::shared_ptr<platform::UserDefaults> persistent;
};

TEST_F(AccountTest, PasswordGoesToTheKeychainNeverToTheSettingsFile) {
    auto managed = CarrowinDeviceManager::create({persistent, keychain, soundManager, deviceList});
    managed->setOlmUserAccount("me@example.com", "s3cret-pass");
    const auto account = managed->olmUserAccount();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->email, "me@example.com");
    EXPECT_EQ(managed->olmUserAccountPassword(), "s3cret-pass");
    const auto text = fileText();
    EXPECT_NE(text.find("me@example.com"), std::string::npos);
    EXPECT_EQ(text.find("s3cret-pass"), std::string::npos);

    managed->setOlmUserAccount(std::nullopt);
    EXPECT_FALSE(managed->olmUserAccount());
    EXPECT_EQ(keychain->itemCount(), 0u);
}

TEST_F(AccountTest, LegacyClearTextPasswordMovesToTheKeychainAtStartUp) {
    persistent->set("Tovo.olmUserAccountEmail", platform::Value("me@example.com"));
    persistent->set("Tovo.olmUserAccountPassword", platform::Value("legacy-pass"));
    ASSERT_NE(fileText().find("legacy-pass"), std::string::npos);

    auto managed = CarrowinDeviceManager::create({persistent, keychain, soundManager, deviceList});
    EXPECT_EQ(fileText().find("legacy-pass"), std::string::npos);
    EXPECT_EQ(keychain->itemCount(), 1u);
    EXPECT_EQ(managed->olmUserAccountPassword(), "legacy-pass");
}

TEST_F(AccountTest, RefusingKeychainKeepsTheLegacyPasswordUntilItCanMove) {
    persistent->set("Tovo.olmUserAccountPassword", platform::Value("legacy-pass"));
    keychain->setFailing(true);
    auto managed = CarrowinDeviceManager::create({persistent, keychain, soundManager, deviceList});
    EXPECT_TRUE(persistent->object("Tovo.olmUserAccountPassword"));
    managed->setOlmUserAccount("me@example.com", "new-pass");
    EXPECT_EQ(fileText().find("new-pass"), std::string::npos);
    EXPECT_FALSE(managed->olmUserAccount());
}

TEST_F(AccountTest, EmailAloneIsNoAccount) {
    store->set("Tovo.olmUserAccountEmail", platform::Value("me@example.com"));
    EXPECT_FALSE(manager->olmUserAccount());
    EXPECT_FALSE(manager->olmUserAccountEmail());
}

// A reader that searches for a chosen set of credential types: notes what
// it is given and answers the apply with a chosen result.
class CredentialReader final : public Device {
public:
    CredentialReader() : Device("Reader", std::nullopt, Transport::create()) {}

    bool setScanningCredentialsTypes(const platform::Value::Array& rawValues) override {
        journal.push_back("types");
        received = rawValues;
        return true;
    }
    void applyUserOptions(Completion complete) override {
        journal.push_back("apply");
        complete(applyResult);
    }

    std::vector<std::string> journal;
    platform::Value::Array received;
    platform::Result<void> applyResult;
};

TEST_F(DeviceOperationsTest, CredentialTypesReachTheReaderBeforeItsOptionsAreApplied) {
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing);
        auto reader = Device::make<CredentialReader>();
        if (failing) {
            reader->applyResult = std::unexpected(TovoError::deviceNotConnected().error());
        }
        std::vector<std::optional<platform::Error>> answers;
        const platform::Value::Array types{int64_t{64}, int64_t{999}, platform::Value("65")};
        manager->setKn2CredentialsTypes(types, reader,
                                        [&](const std::optional<platform::Error>& error) { answers.push_back(error); });
        EXPECT_EQ(reader->journal, (std::vector<std::string>{"types", "apply"}));
        EXPECT_EQ(reader->received, types);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].has_value(), failing);
        if (failing) {
            EXPECT_TRUE(TovoError::is(*answers[0], TovoErrorCode::deviceNotConnected));
        }
    }
}

TEST_F(DeviceOperationsTest, CredentialTypesForAnyOtherDeviceChangeNothing) {
    auto device = makeDevice();
    device->scanPrefix = "unsaved";
    std::vector<std::optional<platform::Error>> answers;
    manager->setKn2CredentialsTypes(platform::Value::Array{int64_t{64}}, device,
                                    [&](const std::optional<platform::Error>& error) { answers.push_back(error); });
    platform::testing::drainMainQueue();
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0]);
    EXPECT_TRUE(TovoError::is(*answers[0], TovoErrorCode::notSupported));
    // Applying would have saved the device's options.
    EXPECT_TRUE(manager->getRecentDeviceOptions().empty());
}

}  // namespace
}  // namespace tovo::testing
