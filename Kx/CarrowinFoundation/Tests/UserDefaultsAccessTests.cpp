#include "Kx/CarrowinFoundation/UserDefaultsAccess.hpp"

#include "Kx/CarrowinFoundation/Tests/KxLogCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace carrowin {
namespace {

using platform::Data;
using platform::UserDefaults;
using platform::Value;
using Point = UserDefaultsAccess::Point;
using Size = UserDefaultsAccess::Size;

// A test key, not a product secret: pass keys always come from the caller.
const Data passKey = Data::fromString("0123456789abcdef");

TEST(UserDefaultsPoints, WholeNumbersUnderDerivedKeys) {
    auto store = UserDefaults::makeVolatile();
    ASSERT_TRUE(UserDefaultsAccess::setPoint(*store, Point{10.9, -3.2}, "pos"));
    EXPECT_EQ(store->object("posX"), Value(10));
    EXPECT_EQ(store->object("posY"), Value(-3));
    EXPECT_EQ(UserDefaultsAccess::point(*store, "pos"), (Point{10.0, -3.0}));

    store->removeObject("posY");
    EXPECT_EQ(UserDefaultsAccess::point(*store, "pos"), std::nullopt);
    store->set("posY", Value("4"));
    EXPECT_EQ(UserDefaultsAccess::point(*store, "pos"), std::nullopt) << "text is no number";
    store->set("posY", Value(4.7));
    EXPECT_EQ(UserDefaultsAccess::point(*store, "pos"), (Point{10.0, 4.0})) << "fraction dropped";
}

TEST(UserDefaultsPoints, SizesAndRemoval) {
    auto store = UserDefaults::makeVolatile();
    ASSERT_TRUE(UserDefaultsAccess::setSize(*store, Size{640.5, 480}, "win"));
    EXPECT_EQ(store->object("winWidth"), Value(640));
    EXPECT_EQ(store->object("winHeight"), Value(480));
    EXPECT_EQ(UserDefaultsAccess::size(*store, "win"), (Size{640, 480}));
    ASSERT_TRUE(UserDefaultsAccess::setSize(*store, std::nullopt, "win"));
    EXPECT_TRUE(store->dictionaryRepresentation().empty());
}

TEST(UserDefaultsPoints, UnstorableCoordinateWritesNothing) {
    auto store = UserDefaults::makeVolatile();
    ASSERT_TRUE(UserDefaultsAccess::setPoint(*store, Point{1, 2}, "pos"));
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e19, -1e19}) {
        EXPECT_FALSE(UserDefaultsAccess::setPoint(*store, Point{5, bad}, "pos")) << bad;
        EXPECT_EQ(UserDefaultsAccess::point(*store, "pos"), (Point{1, 2})) << "no half-written pair";
    }
}

struct Settings {
    std::string name;
    std::vector<int> ids;
    friend bool operator==(const Settings&, const Settings&) = default;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Settings, name, ids)

TEST(UserDefaultsJson, RoundTripAsText) {
    auto store = UserDefaults::makeVolatile();
    const Settings settings{"reader", {1, 2}};
    UserDefaultsAccess::setObject(*store, std::optional(settings), "settings");
    EXPECT_EQ(store->string("settings"), R"({"ids":[1,2],"name":"reader"})");
    EXPECT_EQ(UserDefaultsAccess::object<Settings>(*store, "settings"), settings);

    store->set("settings", Value("{not json"));
    EXPECT_EQ(UserDefaultsAccess::object<Settings>(*store, "settings"), std::nullopt);
    store->set("settings", Value(42));
    EXPECT_EQ(UserDefaultsAccess::object<int>(*store, "settings"), 42) << "a number reads as its text";
    UserDefaultsAccess::setObject<Settings>(*store, std::nullopt, "settings");
    EXPECT_EQ(store->object("settings"), std::nullopt);
}

TEST(UserDefaultsJson, UnencodableValueRemovesTheKey) {
    auto store = UserDefaults::makeVolatile();
    store->set("text", Value("old"));
    // Invalid UTF-8 has no JSON form.
    UserDefaultsAccess::setObject(*store, std::optional<std::string>("\xff\xfe"), "text");
    EXPECT_EQ(store->object("text"), std::nullopt);
}

TEST(UserDefaultsEncrypted, StoredFormMatchesOpenSsl) {
    auto store = UserDefaults::makeVolatile();
    ASSERT_TRUE(UserDefaultsAccess::setEncryptedString(*store, "abc", "secret", passKey));
    // openssl enc -aes-128-cbc, key "0123456789abcdef", zero vector, over
    // "abc" and 13 zero bytes.
    EXPECT_EQ(store->data("secret"),
              Data::fromHex("d78dc68424782137e00c4cfb9025b473a31a64df69d851e3de021256b055d355"));
    EXPECT_EQ(UserDefaultsAccess::encryptedString(*store, "secret", passKey), "abc");
}

TEST(UserDefaultsEncrypted, RoundTripsAndSizes) {
    struct Case {
        std::string text;
        size_t storedSize;
        std::string readBack;
    };
    const Case cases[] = {
        {"abc", 32, "abc"},
        {"0123456789ABCDEF", 32, "0123456789ABCDEF"},
        {"", 16, ""},
        {"Grüße, 東京", 32, "Grüße, 東京"},
        {std::string("ab\0cd", 5), 32, "ab"},
    };
    auto store = UserDefaults::makeVolatile();
    for (const auto& c : cases) {
        ASSERT_TRUE(UserDefaultsAccess::setEncryptedString(*store, c.text, "secret", passKey));
        EXPECT_EQ(store->data("secret")->size(), c.storedSize) << c.text;
        EXPECT_EQ(UserDefaultsAccess::encryptedString(*store, "secret", passKey), c.readBack) << c.text;
    }
    ASSERT_TRUE(UserDefaultsAccess::setEncryptedString(*store, std::nullopt, "secret", passKey));
    EXPECT_EQ(store->object("secret"), std::nullopt);
}

TEST(UserDefaultsEncrypted, FailedEncryptionKeepsThePreviousValueAndReports) {
    testing::KxLogCapture log;
    auto store = UserDefaults::makeVolatile();
    ASSERT_TRUE(UserDefaultsAccess::setEncryptedString(*store, "kept", "secret", passKey));
    const Data shortKey = Data::fromString("0123456789");
    EXPECT_FALSE(UserDefaultsAccess::setEncryptedString(*store, "lost", "secret", shortKey));
    EXPECT_TRUE(log.contains("encrypt failed: Bad key length")) << log.text();
    EXPECT_EQ(UserDefaultsAccess::encryptedString(*store, "secret", passKey), "kept");

    EXPECT_EQ(UserDefaultsAccess::encryptedString(*store, "secret", shortKey), std::nullopt);
    EXPECT_TRUE(log.contains("decrypt failed: Bad key length")) << log.text();
}

TEST(UserDefaultsEncrypted, TextUnderTheKeyIsAbsentWithoutALogLine) {
    testing::KxLogCapture log;
    auto store = UserDefaults::makeVolatile();
    store->set("secret", Value("plain"));
    EXPECT_EQ(UserDefaultsAccess::encryptedString(*store, "secret", passKey), std::nullopt);
    EXPECT_FALSE(log.contains("failed")) << log.text();
}

} // namespace
} // namespace carrowin
