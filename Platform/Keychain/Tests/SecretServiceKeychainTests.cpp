// Runs against a real Secret Service; started by run-with-keyring.sh.
#include "Platform/Keychain/SecretServiceKeychain.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include <string>

namespace platform {
namespace {

// Gives each test a connected keychain and a service name of its own, and removes the two accounts
// that the tests use. A failed connection fails the test in SetUp, before its body runs.
class SecretService : public ::testing::Test {
protected:
    void SetUp() override {
        auto connected = SecretServiceKeychain::connect();
        ASSERT_TRUE(connected) << connected.error().message();
        keychain_ = *connected;
        // Items of another run of this test must not be seen.
        service_ = "brindle-test-" + std::to_string(getpid());
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, where keychain_ is still
        // null. Removing an account that was not stored is harmless, so both are removed whatever
        // the test did.
        if (keychain_) {
            (void)keychain_->remove(service_, "alice");
            (void)keychain_->remove(service_, "bob");
        }
    }

    std::shared_ptr<SecretServiceKeychain> keychain_;
    std::string service_;
};

TEST_F(SecretService, StoreReadReplaceRemove) {
    auto missing = keychain_->read(service_, "alice");
    ASSERT_TRUE(missing) << missing.error().message();
    EXPECT_EQ(*missing, std::nullopt);

    // The first byte is zero, so code that treated the secret as a C string would read back
    // nothing.
    const Data binary = Data::fromHex("00 FF 10 00 7F 80");
    auto stored = keychain_->store(service_, "alice", binary);
    ASSERT_TRUE(stored) << stored.error().message();
    ASSERT_TRUE(keychain_->store(service_, "bob", Data::fromString("bob's")));
    EXPECT_EQ(keychain_->read(service_, "alice").value(), binary) << "binary secrets keep their zero bytes";

    ASSERT_TRUE(keychain_->store(service_, "alice", Data::fromString("second")));
    EXPECT_EQ(keychain_->read(service_, "alice").value(), Data::fromString("second")) << "store replaces";

    ASSERT_TRUE(keychain_->remove(service_, "alice"));
    EXPECT_EQ(keychain_->read(service_, "alice").value(), std::nullopt);
    EXPECT_EQ(keychain_->read(service_, "bob").value(), Data::fromString("bob's")) << "other accounts stay";
    EXPECT_TRUE(keychain_->remove(service_, "alice")) << "removing a missing item succeeds";
}

TEST_F(SecretService, AnItemPlacedWithSecretToolIsFoundAndRemovedByServiceAndAccount) {
    // printf %s adds no newline, which would otherwise become part of the secret. service_ holds
    // only letters, digits and hyphens, so it needs no shell quoting.
    const std::string command = "printf %s from-the-shell | secret-tool store --label=brindle-test service " +
                                service_ + " account alice";
    // The status of a pipeline is that of its last command, so zero means that secret-tool itself
    // succeeded.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(keychain_->read(service_, "alice").value(), Data::fromString("from-the-shell"));
    ASSERT_TRUE(keychain_->remove(service_, "alice"));
    EXPECT_EQ(keychain_->read(service_, "alice").value(), std::nullopt);
}

TEST_F(SecretService, SharedKeychainUsesTheSecretService) {
    // Drops a choice made earlier in the process, so that shared() has to connect now.
    Keychain::setShared(nullptr);
    auto shared = Keychain::shared();
    EXPECT_NE(std::dynamic_pointer_cast<SecretServiceKeychain>(shared), nullptr);
    ASSERT_TRUE(shared->store(service_, "alice", Data::fromString("via shared")));
    // keychain_ is a separate instance, so finding the secret through it shows that the item went
    // to the service and was not merely held by the shared object.
    EXPECT_EQ(keychain_->read(service_, "alice").value(), Data::fromString("via shared"));
    Keychain::setShared(nullptr);
}

} // namespace
} // namespace platform
