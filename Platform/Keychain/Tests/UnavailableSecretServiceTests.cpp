/*
 * Checks what callers see when the session bus cannot be reached: connecting fails as unavailable,
 * and the shared keychain becomes one that refuses access. The fixture changes environment
 * variables of the whole process, so these tests must not run beside other threads that use them.
 */
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/Keychain/SecretServiceKeychain.hpp"
#include "Platform/Keychain/UnavailableKeychain.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace platform {
namespace {

// Points the process at a session bus that does not exist for the test's
// lifetime; the variables are put back afterwards.
class NoSessionBus : public ::testing::Test {
protected:
    void SetUp() override {
        save("DBUS_SESSION_BUS_ADDRESS", savedAddress_);
        save("XDG_RUNTIME_DIR", savedRuntimeDir_);
        // The address is not empty, so connect() passes its configuration check and fails only
        // when it tries to reach the bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brindle-test-bus", 1);
        unsetenv("XDG_RUNTIME_DIR");
        // A keychain chosen earlier would otherwise be returned without looking at the new
        // environment.
        Keychain::setShared(nullptr);
    }
    void TearDown() override {
        restore("DBUS_SESSION_BUS_ADDRESS", savedAddress_);
        restore("XDG_RUNTIME_DIR", savedRuntimeDir_);
        Keychain::setShared(nullptr);
    }

private:
    static void save(const char* name, std::optional<std::string>& into) {
        if (const char* value = std::getenv(name)) {
            // Copied, because the pointer from getenv may become invalid once the variable is
            // changed. An unset variable leaves the optional empty, and restore() then unsets it
            // again.
            into = value;
        }
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

    std::optional<std::string> savedAddress_;
    std::optional<std::string> savedRuntimeDir_;
};

TEST_F(NoSessionBus, ConnectReportsUnavailable) {
    auto keychain = SecretServiceKeychain::connect();
    ASSERT_FALSE(keychain);
    EXPECT_EQ(keychain.error().domain(), Keychain::errorDomain);
    EXPECT_EQ(keychain.error().code(), Keychain::unavailable);
}

TEST_F(NoSessionBus, SharedKeychainRefusesToStoreWithAClearError) {
    auto keychain = Keychain::shared();
    ASSERT_NE(std::dynamic_pointer_cast<UnavailableKeychain>(keychain), nullptr);
    auto stored = keychain->store("svc", "acct", Data::fromString("secret"));
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().code(), Keychain::unavailable);
    // This text comes from the fixed opening of the refusing keychain's message, not from the
    // connection failure that follows it.
    EXPECT_NE(stored.error().message().find("secret store"), std::string::npos) << stored.error().message();
    EXPECT_FALSE(keychain->read("svc", "acct"));
}

} // namespace
} // namespace platform
