/*
 * Exercises the facts an app knows about itself: values read from a bundle-info table, a device
 * identifier read from a machine-id file, and a unique identifier kept in the keychain. AppInfo
 * holds the table, the file path and the identifiers for the whole process, so what one test sets
 * would be seen by the next. The fixture therefore installs an empty in-memory keychain before
 * each test and puts the shared state back afterwards. The keychain tests look at the stored items
 * directly and switch failures on and off to see which identifier wins.
 */
#include "Kx/CarrowinFoundation/AppInfo.hpp"

#include "Platform/Keychain/MemoryKeychain.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace carrowin {
namespace {

using platform::Value;

// Gives each test its own keychain and undoes the process-wide settings. A test that changes
// further shared state has to restore it itself or have it added to TearDown.
class AppInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        keychain_ = std::make_shared<platform::MemoryKeychain>();
        platform::Keychain::setShared(keychain_);
    }
    void TearDown() override {
        AppInfo::setMainBundleInfo(AppInfo::defaultMainBundleInfo());
        AppInfo::setMachineIdPath("/etc/machine-id");
        // The resets run while the memory keychain is still the shared one, so they act on it.
        // They also drop identifiers AppInfo holds in the process, which would otherwise reach the
        // next test.
        AppInfo::resetUniqueID();
        // These are the categories used in this file; a test with a new one must add it here. The
        // empty text is a real category, not the same as passing none.
        for (auto category : {"a", "b", ""}) {
            AppInfo::resetUniqueID(category);
        }
        platform::Keychain::setShared(nullptr);
    }

    // Kept so that tests can read and store items behind AppInfo's back and make the keychain
    // fail.
    std::shared_ptr<platform::MemoryKeychain> keychain_;
};

TEST_F(AppInfoTest, BuildMetadataIsTheDefaultTable) {
    EXPECT_EQ(AppInfo::name(), "Brindle");
    // The project's version, major.minor.patch.
    const std::string version = AppInfo::appVersion(false);
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
    // "0.0" is what appVersion() gives when the table has no usable version, so this shows that
    // the default table has one.
    EXPECT_NE(version, "0.0");
    EXPECT_FALSE(AppInfo::bundleId().empty());
}

TEST_F(AppInfoTest, VersionWithAndWithoutBuild) {
    struct Case {
        Value::Dictionary info;
        std::string withBuild;
        std::string withoutBuild;
    };
    // The build is added in brackets only when there is one. A version that is missing or is a
    // number instead of text gives "0.0", and the build is then left out even if present: build
    // "112" alone does not become "0.0(112)".
    const Case cases[] = {
        {{{"CFBundleShortVersionString", Value("1.4")}, {"CFBundleVersion", Value("112")}}, "1.4(112)", "1.4"},
        {{{"CFBundleShortVersionString", Value("2.1")}}, "2.1", "2.1"},
        {{{"CFBundleVersion", Value("112")}}, "0.0", "0.0"},
        {{{"CFBundleShortVersionString", Value(14)}}, "0.0", "0.0"},
    };
    for (const auto& c : cases) {
        AppInfo::setMainBundleInfo(c.info);
        EXPECT_EQ(AppInfo::appVersion(true), c.withBuild);
        // Called without an argument, the build is included.
        EXPECT_EQ(AppInfo::appVersion(), c.withBuild);
        EXPECT_EQ(AppInfo::appVersion(false), c.withoutBuild);
    }
}

TEST_F(AppInfoTest, LocalizedTableWins) {
    AppInfo::setMainBundleInfo({{"CFBundleExecutable", Value("Plain")}, {"CFBundleIdentifier", Value("id")}},
                               Value::Dictionary{{"CFBundleExecutable", Value("Localised")}});
    EXPECT_EQ(AppInfo::name(), "Localised");
    // The localised table has no identifier, so the lookup falls back to the main table for that
    // key.
    EXPECT_EQ(AppInfo::bundleId(), "id");
    // Setting the table without a localised one also drops the earlier localised one, else the
    // name would still be "Localised". A number is not text and gives an empty name.
    AppInfo::setMainBundleInfo({{"CFBundleExecutable", Value(3)}});
    EXPECT_EQ(AppInfo::name(), "");
}

TEST_F(AppInfoTest, BackgroundModesAndFlags) {
    AppInfo::setMainBundleInfo({
        {"UIBackgroundModes", Value(Value::Array{Value("bluetooth-central"), Value("newsstand-content"), Value("audio")})},
        {"UIFileSharingEnabled", Value("YES")},
        {"LSSupportsOpeningDocumentsInPlace", Value(true)},
        {"DEBUG_SIMULATION", Value(true)},
    });
    // The unknown "newsstand-content" is skipped, and the other modes keep their order in the
    // table.
    EXPECT_EQ(AppInfo::backgroundModes(),
              (std::vector{AppInfo::BackgroundMode::bluetoothCentral, AppInfo::BackgroundMode::audio}));
    EXPECT_TRUE(AppInfo::isEnabled(AppInfo::BackgroundMode::audio));
    EXPECT_FALSE(AppInfo::isEnabled(AppInfo::BackgroundMode::voip));
    EXPECT_TRUE(AppInfo::isFileSharingEnabled());
    EXPECT_FALSE(AppInfo::isSupportOpeningDocumentsInPlace()) << "a Boolean entry is not text";
    // Unlike the two flags above, this one accepts a Boolean entry.
    EXPECT_TRUE(AppInfo::isDebugSimulation());
    EXPECT_EQ(AppInfo::backgroundMode("external-accessory"), AppInfo::BackgroundMode::externalAccessory);
    EXPECT_EQ(AppInfo::backgroundMode("newsstand-content"), std::nullopt);

    AppInfo::setMainBundleInfo({});
    EXPECT_FALSE(AppInfo::isFileSharingEnabled());
    EXPECT_TRUE(AppInfo::backgroundModes().empty());
}

TEST_F(AppInfoTest, TextFlagsReadLikeTheirBooleanValue) {
    // Leading spaces, a sign and leading zeros do not decide the value: "  +007" is true because
    // of the 7, while "000" has nothing but zeros. In "x1" the first character already makes it
    // false, whatever follows.
    const std::pair<const char*, bool> cases[] = {
        {"YES", true}, {"yes", true}, {"true", true}, {"  +007", true}, {"-1", true},
        {"NO", false}, {"0", false},  {"", false},    {"000", false},   {"x1", false},
    };
    for (const auto& [text, expected] : cases) {
        AppInfo::setMainBundleInfo({{"UIFileSharingEnabled", Value(text)}});
        EXPECT_EQ(AppInfo::isFileSharingEnabled(), expected) << '"' << text << '"';
    }
}

TEST_F(AppInfoTest, DeviceIdFromMachineId) {
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/appinfo-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // AppInfo reads it.
    std::ofstream(folder / "machine-id") << "0123456789abcdef0123456789abcdef\n";
    AppInfo::setMachineIdPath(folder / "machine-id");
    // The 32 hex digits are grouped 8-4-4-4-12 and put in upper case, and the trailing newline is
    // ignored.
    EXPECT_EQ(AppInfo::deviceId(), "01234567-89AB-CDEF-0123-456789ABCDEF");
    std::ofstream(folder / "machine-id") << "not an id\n";
    // The file is read again on each call: the identifier found a moment ago is not reused once
    // the content is bad.
    EXPECT_EQ(AppInfo::deviceId(), std::nullopt);
    AppInfo::setMachineIdPath(folder / "missing");
    EXPECT_EQ(AppInfo::deviceId(), std::nullopt);
    std::filesystem::remove_all(folder);
    EXPECT_FALSE(AppInfo::deviceName().empty());
}

// Four groups of four upper-case hex digits joined by dashes, 4 * 4 + 3 = 19 characters, with the
// dashes at 4, 9 and 14.
bool hasIdentifierShape(const std::string& id) {
    if (id.size() != 19) {
        return false;
    }
    for (size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 4 || i == 9 || i == 14;
        // The cast matters because isdigit is undefined for a negative char.
        if (dash ? id[i] != '-' : !(std::isdigit(static_cast<unsigned char>(id[i])) || (id[i] >= 'A' && id[i] <= 'F'))) {
            return false;
        }
    }
    return true;
}

TEST_F(AppInfoTest, UniqueIdIsMadeOnceAndKeptInTheKeychain) {
    EXPECT_FALSE(AppInfo::hasSavedUniqueID());
    const std::string id = AppInfo::uniqueID();
    EXPECT_TRUE(hasIdentifierShape(id)) << id;
    EXPECT_EQ(id[15], '4') << "the fourth group begins with the version digit";
    EXPECT_EQ(AppInfo::uniqueID(), id);
    EXPECT_TRUE(AppInfo::hasSavedUniqueID());
    // The item holds the bare text of the identifier as bytes, under the plain name "uniqueID".
    EXPECT_EQ(keychain_->read(AppInfo::keychainService, "uniqueID").value(), platform::Data::fromString(id));

    AppInfo::resetUniqueID();
    EXPECT_FALSE(AppInfo::hasSavedUniqueID());
    EXPECT_NE(AppInfo::uniqueID(), id);
}

TEST_F(AppInfoTest, CategoriesAreSeparate) {
    const std::string a = AppInfo::uniqueID("a");
    const std::string b = AppInfo::uniqueID("b");
    EXPECT_FALSE(AppInfo::hasSavedUniqueID()) << "categorised identifiers do not count";
    EXPECT_NE(a, b);
    // value() unwraps the outcome of the read, and the optional inside tells whether the item
    // exists. The empty category has its own item, "uniqueID.", which using "a" and "b" must not
    // create.
    EXPECT_TRUE(keychain_->read(AppInfo::keychainService, "uniqueID.").value() == std::nullopt);
    const std::string empty = AppInfo::uniqueID("");
    EXPECT_TRUE(keychain_->read(AppInfo::keychainService, "uniqueID.").value().has_value());
    const std::string plain = AppInfo::uniqueID();
    EXPECT_NE(empty, plain);
    EXPECT_NE(a, plain);
    // Resetting one category leaves the others and the uncategorised identifier as they were.
    AppInfo::resetUniqueID("a");
    EXPECT_NE(AppInfo::uniqueID("a"), a);
    EXPECT_EQ(AppInfo::uniqueID("b"), b);
    EXPECT_EQ(AppInfo::uniqueID(), plain);
}

TEST_F(AppInfoTest, StoredTextIsReturnedUnchecked) {
    // The text has neither the length nor the groups of a generated identifier. Checking its shape
    // on reading would replace an identifier already in use.
    ASSERT_TRUE(keychain_->store(AppInfo::keychainService, "uniqueID",
                                 platform::Data::fromString("written-by-an-older-version-1234567890")));
    EXPECT_EQ(AppInfo::uniqueID(), "written-by-an-older-version-1234567890");
}

TEST_F(AppInfoTest, IdentifierStaysStableWhenTheKeychainCannotKeepIt) {
    keychain_->setFailing(true);
    const std::string id = AppInfo::uniqueID();
    EXPECT_TRUE(hasIdentifierShape(id));
    // With nothing stored, the second call can only match because AppInfo holds the identifier in
    // the process.
    EXPECT_EQ(AppInfo::uniqueID(), id);
    EXPECT_FALSE(AppInfo::hasSavedUniqueID());

    // Once the keychain works again the held identifier is the one kept.
    keychain_->setFailing(false);
    EXPECT_EQ(AppInfo::uniqueID(), id);
    EXPECT_EQ(keychain_->read(AppInfo::keychainService, "uniqueID").value(), platform::Data::fromString(id));
}

// Here only reads fail, so a write would go through. Treating the failed read as "no item" would
// overwrite the stored identifier, so the substitute must stay in memory.
TEST_F(AppInfoTest, UnreadableKeychainKeepsTheStoredIdentifierAndUsesOneForThisRun) {
    const std::string kept = "1A2B-3C4D-5E6F-4A7B";
    ASSERT_TRUE(keychain_->store(AppInfo::keychainService, "uniqueID", platform::Data::fromString(kept)));
    keychain_->setFailingReads(true);
    const std::string runOnly = AppInfo::uniqueID();
    EXPECT_TRUE(hasIdentifierShape(runOnly)) << runOnly;
    EXPECT_NE(runOnly, kept);
    EXPECT_EQ(AppInfo::uniqueID(), runOnly) << "the same for the whole run";

    keychain_->setFailingReads(false);
    EXPECT_EQ(keychain_->read(AppInfo::keychainService, "uniqueID").value(), platform::Data::fromString(kept))
        << "a read error never replaces the stored identifier";
    // Once reads work, the stored identifier wins over the one used in between, unlike in the test
    // above, where nothing had been stored.
    EXPECT_EQ(AppInfo::uniqueID(), kept);
}

TEST_F(AppInfoTest, LogUnsatisfiableLayoutLivesInTheStandardStore) {
    auto store = platform::UserDefaults::makeVolatile();
    platform::UserDefaults::setStandard(store);
    EXPECT_FALSE(AppInfo::logUnsatisfiableLayout());
    AppInfo::setLogUnsatisfiableLayout(true);
    EXPECT_EQ(store->object("_UIConstraintBasedLayoutLogUnsatisfiable"), Value(true));
    EXPECT_TRUE(AppInfo::logUnsatisfiableLayout());
    // The fixture does not restore the standard store, so it is put back here; the checks above
    // are EXPECTs, which do not leave the test early.
    platform::UserDefaults::setStandard(nullptr);
}

} // namespace
} // namespace carrowin
