/*
 * Checks the in-memory keychain through its public operations, each test with an instance of its
 * own, and then the replacement of the process-wide keychain. ASSERT is used where later lines
 * depend on the result.
 */
#include "Platform/Keychain/MemoryKeychain.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(MemoryKeychain, StoresReadsReplacesAndRemovesBySeviceAndAccount) {
    MemoryKeychain keychain;
    // Zero and high bytes show that a secret is handled as binary, not as text.
    const Data first = Data::fromHex("00 01 FE FF");
    ASSERT_TRUE(keychain.store("svc", "alice", first));
    ASSERT_TRUE(keychain.store("svc", "bob", Data::fromString("other")));
    // This shares only the account with the first item, and bob shares only the service, so a key
    // made of one part alone would mix them up.
    ASSERT_TRUE(keychain.store("other-svc", "alice", Data::fromString("third")));

    EXPECT_EQ(keychain.read("svc", "alice").value(), first);
    ASSERT_TRUE(keychain.store("svc", "alice", Data::fromString("replaced")));
    EXPECT_EQ(keychain.read("svc", "alice").value(), Data::fromString("replaced"));
    // Four stores have run, but one replaced alice's secret, which leaves three items.
    EXPECT_EQ(keychain.itemCount(), 3u);

    ASSERT_TRUE(keychain.remove("svc", "alice"));
    EXPECT_EQ(keychain.read("svc", "alice").value(), std::nullopt);
    EXPECT_EQ(keychain.read("other-svc", "alice").value(), Data::fromString("third"));
    EXPECT_TRUE(keychain.remove("svc", "alice")) << "removing a missing item succeeds";
}

TEST(MemoryKeychain, EmptySecretIsAnItem) {
    MemoryKeychain keychain;
    ASSERT_TRUE(keychain.store("svc", "acct", Data()));
    auto read = keychain.read("svc", "acct");
    ASSERT_TRUE(read);
    // The outer result says the read worked, the optional that the item exists; only then is the
    // emptiness of the secret checked.
    ASSERT_TRUE(read->has_value());
    EXPECT_TRUE((*read)->empty());
}

TEST(MemoryKeychain, FailureSwitchFailsEveryOperationAndKeepsItems) {
    MemoryKeychain keychain;
    ASSERT_TRUE(keychain.store("svc", "acct", Data::fromString("kept")));
    keychain.setFailing(true);
    auto stored = keychain.store("svc", "acct", Data::fromString("lost"));
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().domain(), Keychain::errorDomain);
    EXPECT_EQ(stored.error().code(), Keychain::operationFailed);
    EXPECT_FALSE(keychain.read("svc", "acct"));
    EXPECT_FALSE(keychain.remove("svc", "acct"));
    keychain.setFailing(false);
    // Reading "kept" shows that neither the failed store nor the failed remove touched the item.
    EXPECT_EQ(keychain.read("svc", "acct").value(), Data::fromString("kept"));
}

TEST(Keychain, SharedCanBeReplaced) {
    auto memory = std::make_shared<MemoryKeychain>();
    Keychain::setShared(memory);
    EXPECT_EQ(Keychain::shared(), memory);
    // The shared keychain outlives the test, so it is cleared for whatever runs next.
    Keychain::setShared(nullptr);
}

} // namespace
} // namespace platform
