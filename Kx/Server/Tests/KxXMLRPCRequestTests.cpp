/*
 * Checks that KxXMLRPCRequest gives the same POST request however often it is asked, and that a
 * user agent set on the builder wins over the one in the user defaults. The fixture swaps the
 * standard defaults for volatile ones around each test, so settings made here do not leak out.
 */
#include "Kx/Server/xmlrpc/KxXMLRPCRequest.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace kx_xmlrpc_request_tests {
namespace {

class KxXMLRPCRequestTest : public ::testing::Test {
protected:
    KxXMLRPCRequestTest() : saved_(platform::UserDefaults::standard()) {
        platform::UserDefaults::setStandard(platform::UserDefaults::makeVolatile());
    }
    // Runs after a failed assertion too, so later tests get the original defaults back.
    ~KxXMLRPCRequestTest() override { platform::UserDefaults::setStandard(saved_); }

private:
    std::shared_ptr<platform::UserDefaults> saved_;
};

TEST_F(KxXMLRPCRequestTest, ReadingTheRequestTwiceLeavesEachFieldOnce) {
    KxXMLRPCRequest builder("https://example.com/rpc");
    builder.setMethod("a.b");
    builder.setParameters({"x"});
    // The first result is dropped on purpose: the second call would show fields added twice. The
    // vector comparison below also fixes their order.
    builder.request();
    const auto request = builder.request();
    EXPECT_EQ(request.httpMethod, "POST");
    EXPECT_EQ(request.fields, (std::vector<std::pair<std::string, std::string>>{
                                  {"Content-Type", "text/xml"},
                                  {"Content-Length", std::to_string(builder.body().size())},
                                  {"Accept", "text/xml"},
                              }));
    EXPECT_EQ(request.body.utf8String(), builder.body());
}

TEST_F(KxXMLRPCRequestTest, GivenUserAgentIsKeptAndTheSettingOnlyFillsAMissingOne) {
    platform::UserDefaults::standard()->set("UserAgent", platform::Value("FromSettings/1"));
    KxXMLRPCRequest fromSettings("https://example.com/rpc");
    EXPECT_EQ(fromSettings.request().value("user-agent"), "FromSettings/1");

    KxXMLRPCRequest given("https://example.com/rpc");
    given.setUserAgent("Mine/2");
    EXPECT_EQ(given.request().value("User-Agent"), "Mine/2");
    // Clearing the agent makes it missing again, so the setting applies.
    given.setUserAgent(std::nullopt);
    given.set(std::nullopt, "Accept");
    EXPECT_EQ(given.request().value("User-Agent"), "FromSettings/1");
}

} // namespace
} // namespace kx_xmlrpc_request_tests
} // namespace kx
