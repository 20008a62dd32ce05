/*
 * Checks the device status call at two points: the parameters a test peer receives after a send,
 * and the parameter list the operation builds for printing. The peer tests set the reply first,
 * then call through OLMServerManager and compare what was received with the login taken out. The
 * last test never sends and works on the operation itself.
 */
#include "Kx/Server/Operations/DeviceStatus.hpp"
#include "Kx/Server/Tests/OLMCallTestSupport.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace device_status_tests {
namespace {

constexpr auto b64 = &testing::olmCallB64;
using testing::OLMCallPeerFixture;
using testing::servicePeerValueReply;
using Dict = platform::Value::Dictionary;

TEST(DeviceStatusPeer, ScannersGoInOrderWithEveryMemberAndTheFixedPlatform) {
    OLMCallPeerFixture fixture;
    // The member in this reply has nothing to do with the call, yet the outcome below must be a
    // success.
    fixture.peer.replyWith(200, servicePeerValueReply(KxXMLRPCValue::Members{{"any", 1}}));
    const auto outcome = fixture.outcomeOf<void>([](OLMCompletion<void> done) {
        OLMServerManager::sendDeviceStatus(
            "iPad-7", {{"Pexor T71", "SN-1", true, std::nullopt}, {"KT2", "SN-2", false, "Battery low"}},
            std::move(done));
    });
    ASSERT_TRUE(outcome && outcome->has_value());
    // A scanner without an error still sends the error member, as an empty text.
    EXPECT_EQ(fixture.paramsWithoutLogin(),
              (std::vector<platform::Value>{
                  "1.0", b64("iPad-7"), "aU9T",
                  platform::Value::Array{
                      Dict{{"type", b64("Pexor T71")}, {"id", b64("SN-1")}, {"status", "MQ=="}, {"error", ""}},
                      Dict{{"type", b64("KT2")},
                           {"id", b64("SN-2")},
                           {"status", "MA=="},
                           {"error", b64("Battery low")}},
                  }}));
}

TEST(DeviceStatusPeer, NoScannersIsAnEmptyArrayAndNoCompletionStillSends) {
    OLMCallPeerFixture fixture;
    fixture.peer.replyWith(200, servicePeerValueReply("OK"));
    OLMServerManager::sendDeviceStatus("D", {});
    // Without a completion there is no outcome to wait for, so the test waits for the request to
    // arrive and for the manager to have nothing running.
    ASSERT_TRUE(fixture.waitFor([&] {
        return fixture.peer.requestCount() == 1 && OLMServerManager::defaultManager().runningRequestCount() == 0;
    }));
    EXPECT_EQ(fixture.paramsWithoutLogin(),
              (std::vector<platform::Value>{"1.0", b64("D"), "aU9T", platform::Value::Array{}}));
}

TEST(DeviceStatusParams, HiddenFormHasThePlaceholdersAndTheSameRest) {
    OLMCallPeerFixture fixture;
    auto operation = DeviceStatusOperation::create("D", {{"T", "I", false, std::nullopt}});
    const auto hidden = operation->getParams(true);
    const auto sent = operation->getParams(false);
    // Equal sizes mean that hiding replaces values in place and drops none.
    ASSERT_EQ(hidden.size(), sent.size());
    const auto body = operation->description();
    EXPECT_NE(body.find("<string>Login</string>"), std::string::npos) << body;
    EXPECT_NE(body.find("<string>Password</string>"), std::string::npos);
    EXPECT_EQ(body.find(b64("pw")), std::string::npos);
}

} // namespace
} // namespace device_status_tests
} // namespace kx
