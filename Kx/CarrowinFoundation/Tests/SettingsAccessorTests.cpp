/*
 * Tests the accessors that bind a typed setting to one key of a store, for plain values, for enums
 * by raw value and for structs as JSON, optionally encrypted. Each test makes its own store,
 * writes through an accessor, then compares the raw entry, the value read back and what the
 * publisher sent to a Recorder. The tests with a bad key also read the log, so they set up the
 * capture before anything can fail.
 */
#include "Kx/CarrowinFoundation/UserDefault.hpp"
#include "Kx/CarrowinFoundation/UserDefaultCodable.hpp"
#include "Kx/CarrowinFoundation/UserDefaultEnum.hpp"

#include "Kx/CarrowinFoundation/Tests/KxLogCapture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace carrowin::accessortests {

enum class Sound { none = 0, beep = 1, chime = 2 };

} // namespace carrowin::accessortests

// Has to be declared before UserDefaultEnum<Sound> is first used, and outside the carrowin
// namespace, which is why that namespace is closed and opened again around it.
template <>
struct platform::RawRepresentable<carrowin::accessortests::Sound> {
    using RawValue = int64_t;
    static std::optional<carrowin::accessortests::Sound> fromRawValue(const RawValue& raw) {
        // The bounds must follow the enum: without them the cast would turn a stored 9 into a
        // Sound that matches no enumerator.
        if (raw >= 0 && raw <= 2) {
            return static_cast<carrowin::accessortests::Sound>(raw);
        }
        return std::nullopt;
    }
    static RawValue rawValue(carrowin::accessortests::Sound sound) { return static_cast<RawValue>(sound); }
};

namespace carrowin::accessortests {
namespace {

using platform::Data;
using platform::UserDefaults;
using platform::Value;

struct Account {
    std::string email;
    int retries = 0;
    friend bool operator==(const Account&, const Account&) = default;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Account, email, retries)

template <class T>
struct Recorder {
    // Must stay above subscription. Subscribing delivers the current value at once, while the
    // constructor is still running, and the callback appends to this vector.
    std::vector<T> values;
    typename SettingPublisher<T>::Subscription subscription;
    // The callback captures this, so a Recorder has to stay where it was built and must not be
    // copied or moved.
    explicit Recorder(const std::shared_ptr<SettingPublisher<T>>& publisher)
        : subscription(publisher->subscribe([this](const T& value) { values.push_back(value); })) {}
};

TEST(UserDefaultAccessor, ReadsDefaultThenPublishesWrites) {
    auto store = UserDefaults::makeVolatile();
    UserDefault<int> count("count", 8, store);
    EXPECT_EQ(count.wrappedValue(), 8);
    Recorder<int> early(count.projectedValue());
    EXPECT_EQ(early.values, std::vector<int>{8});

    count.setWrappedValue(3);
    EXPECT_EQ(store->object("count"), Value(3));
    EXPECT_EQ(early.values, (std::vector<int>{8, 3}));
    Recorder<int> late(count.projectedValue());
    // A late subscriber gets the current value only, not the earlier 8.
    EXPECT_EQ(late.values, std::vector<int>{3});

    UserDefault<int> copy = count;
    copy.setWrappedValue(4);
    EXPECT_EQ(early.values.back(), 4) << "copies share the publisher";
}

TEST(UserDefaultAccessor, DirectStoreWritesAreReadButNotPublished) {
    auto store = UserDefaults::makeVolatile();
    UserDefault<int> count("count", 8, store);
    Recorder<int> recorder(count.projectedValue());
    // Goes past the accessor. Reading consults the store each time and finds 11, but the publisher
    // is not told, so the recorder keeps just its first 8.
    store->set("count", Value(11));
    EXPECT_EQ(count.wrappedValue(), 11);
    EXPECT_EQ(recorder.values, std::vector<int>{8});
}

TEST(UserDefaultAccessor, OptionalAbsentRemovesTheKey) {
    auto store = UserDefaults::makeVolatile();
    UserDefault<std::optional<std::string>> name("name", std::string("fallback"), store);
    EXPECT_EQ(name.wrappedValue(), std::nullopt) << "a missing key reads absent even with a default";
    name.setWrappedValue(std::string("Ada"));
    EXPECT_EQ(store->object("name"), Value("Ada"));
    Recorder<std::optional<std::string>> recorder(name.projectedValue());
    // Writing absent deletes the key, and subscribers then hear absent, not "fallback".
    name.setWrappedValue(std::nullopt);
    EXPECT_EQ(store->object("name"), std::nullopt);
    EXPECT_EQ(recorder.values.back(), std::nullopt);
}

TEST(UserDefaultAccessor, Description) {
    auto store = UserDefaults::makeVolatile();
    UserDefault<int> count("count", 0, store);
    count.setWrappedValue(5);
    EXPECT_EQ(count.description(), "count: 5");
    // Nothing was written for this key, so the description shows the default.
    UserDefault<bool> flag("flag", true, store);
    EXPECT_EQ(flag.description(), "flag: true");
}

TEST(UserDefaultEnumAccessor, StoresRawValuesAndFallsBackOnUnknownOnes) {
    auto store = UserDefaults::makeVolatile();
    UserDefaultEnum<Sound> sound("sound", Sound::beep, store);
    // 9 is outside the raw values 0 to 2, so fromRawValue gives nullopt and the accessor reads its
    // default.
    store->set("sound", Value(9));
    EXPECT_EQ(sound.wrappedValue(), Sound::beep);
    sound.setWrappedValue(Sound::chime);
    EXPECT_EQ(store->object("sound"), Value(2));
    EXPECT_EQ(sound.projectedValue()->value(), Sound::chime);
}

TEST(UserDefaultCodableAccessor, PlainJsonText) {
    auto store = UserDefaults::makeVolatile();
    UserDefaultCodable<Account> account("account", Account{}, std::nullopt, store);
    account.setWrappedValue(Account{"a@b.c", 2});
    EXPECT_EQ(store->string("account"), R"({"email":"a@b.c","retries":2})");
    EXPECT_EQ(account.wrappedValue(), (Account{"a@b.c", 2}));
    // The email has the wrong type and retries is missing. The reader falls back to the whole
    // default and does not return a partly filled Account.
    store->set("account", Value(R"({"email":5})"));
    EXPECT_EQ(account.wrappedValue(), Account{});
}

TEST(UserDefaultCodableAccessor, EncryptedWithTheCallersKey) {
    auto store = UserDefaults::makeVolatile();
    // Test key; real callers take theirs from a setting or the keychain.
    const std::string key = "0123456789abcdef";
    UserDefaultCodable<Account> account("account", Account{}, key, store);
    const Account value{"someone@example.org", 3};
    account.setWrappedValue(value);
    const size_t jsonLength = nlohmann::json(value).dump().size();
    ASSERT_TRUE(store->data("account"));
    // Padding adds 1 to 16 bytes, so the size is the next multiple of 16 above the JSON length.
    // The JSON here has 43 bytes: 43 / 16 + 1 is 3 blocks, or 48 bytes. A length of 32 would also
    // give 48, since a full block is then added.
    EXPECT_EQ(store->data("account")->size(), (jsonLength / 16 + 1) * 16);
    EXPECT_EQ(account.wrappedValue(), value);

    UserDefaultCodable<std::map<std::string, int>> small("small", {}, key, store);
    // The seven bytes of {"a":1} pad to a single block of 16, the 32 hex digits below. A change to
    // the cipher, the padding or the use of the key would show here, and would leave values stored
    // earlier unreadable.
    small.setWrappedValue({{"a", 1}});
    // openssl enc -aes-128-cbc over {"a":1} with the same key, zero vector.
    EXPECT_EQ(store->data("small"), Data::fromHex("e01bb6c8e8a431461f164868744b2fef"));
}

TEST(UserDefaultCodableAccessor, FailedEncryptionKeepsTheStoredValueAndPublishesIt) {
    testing::KxLogCapture log;
    auto store = UserDefaults::makeVolatile();
    UserDefaultCodable<Account> good("account", Account{}, std::string("0123456789abcdef"), store);
    good.setWrappedValue(Account{"kept@example.org", 1});
    // Taken from the raw store, so the later comparison covers the stored bytes themselves and not
    // just what they decode to.
    const auto before = store->object("account");

    // Uses the same key in the same store as good, but a five-character encryption key, so neither
    // its writes nor its reads can succeed.
    UserDefaultCodable<Account> badKey("account", Account{"default", 0}, std::string("short"), store);
    Recorder<Account> recorder(badKey.projectedValue());
    badKey.setWrappedValue(Account{"lost@example.org", 9});
    EXPECT_TRUE(log.contains("encrypt failed: Bad key length")) << log.text();
    EXPECT_EQ(store->object("account"), before) << "the stored value stays";
    EXPECT_EQ(good.wrappedValue(), (Account{"kept@example.org", 1}));
    // The bad key cannot read what is stored: subscribers hear the value the
    // setting really reads, never the one that was not stored.
    EXPECT_EQ(recorder.values.back(), (Account{"default", 0}));
    EXPECT_TRUE(log.contains("decrypt failed: Bad key length")) << log.text();
}

TEST(UserDefaultCodableAccessor, BadKeyOnEmptyKeyLogsOnlyTheEncryption) {
    testing::KxLogCapture log;
    auto store = UserDefaults::makeVolatile();
    UserDefaultCodable<int> value("n", 7, std::string("short"), store);
    value.setWrappedValue(3);
    // With no entry under "n" the read returns the default 7 before any decryption, so the log
    // holds only the encryption failure.
    EXPECT_EQ(value.wrappedValue(), 7);
    EXPECT_EQ(store->object("n"), std::nullopt);
    EXPECT_TRUE(log.contains("encrypt failed: Bad key length"));
    EXPECT_FALSE(log.contains("decrypt failed")) << "nothing stored, nothing to decrypt";
}

} // namespace
} // namespace carrowin::accessortests
