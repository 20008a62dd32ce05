/*
 * Checks how profile lists and profiles are requested from the service and how the replies are
 * read. The version and struct rules are tested directly, while the download tests go through a
 * peer that returns a prepared reply and records the request. Each download helper waits for its
 * result, so a test can look at the last request right after the call. The peer starts with an
 * empty array as its reply, which lets tests about parameters succeed without setting one up.
 */
#include "Kx/CarrowinFoundation/AppInfo.hpp"
#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/Server/Operations/OLMProfileInfo.hpp"
#include "Kx/Server/Tests/OLMCallTestSupport.hpp"
#include "Kx/Server/Tests/Peer/ServicePeerReplies.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace profile_operations_tests {
namespace {

using testing::KxServerCallFixture;
using Replies = testing::ServicePeerReplies;
using ListResult = std::expected<std::vector<OLMProfileInfo>, platform::Error>;
using TextsResult = std::expected<std::vector<ServerText>, platform::Error>;

// The parameter pairs a version text with the digits expected for it.
class ProfileOperationsVersionTest : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(ProfileOperationsVersionTest, GivesTwoDigitsPerNumber) {
    EXPECT_EQ(OLMServerManager::profileVersionNumber(GetParam().first), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Versions, ProfileOperationsVersionTest,
                         ::testing::Values(std::pair<std::string, std::string>{"2.3.1(45)", "02030145"},
                                           std::pair<std::string, std::string>{"1.10(7)", "01100700"},
                                           std::pair<std::string, std::string>{"3.0", "03000000"},
                                           std::pair<std::string, std::string>{"2.120.1(5)", "02010500"},
                                           std::pair<std::string, std::string>{"1.2.3.4(5)", "0102030405"},
                                           std::pair<std::string, std::string>{"x.1..b(2)", "01020000"}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "2.3.1(45)" becomes "Of_2_3_1_45_". Two versions that
                             // differ only in punctuation would collide, and the names must be
                             // unique.
                             std::string name = "Of_" + info.param.first;
                             for (auto& c : name) {
                                 // The cast matters because std::isalnum is undefined for negative
                                 // char values other than EOF.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

TEST(ProfileOperationsInfo, NeedsAllFourStringMembers) {
    using D = platform::Value::Dictionary;
    const auto info = [](D dictionary) { return OLMProfileInfo::fromValue(ServerValue(platform::Value(std::move(dictionary)))); };
    // The extra member "x" shows that unknown keys are ignored.
    const auto complete = info(D{{"name", "N"}, {"appVersion", "A"}, {"version", "V"}, {"platform", "P"}, {"x", 1}});
    ASSERT_TRUE(complete);
    EXPECT_EQ(*complete, (OLMProfileInfo{ServerText("N"), ServerText("A"), ServerText("V"), ServerText("P")}));
    EXPECT_FALSE(info(D{{"name", "N"}, {"appVersion", "A"}, {"version", "V"}}));
    // A number is not turned into text, so a version of 2 fails just as a missing member does.
    EXPECT_FALSE(info(D{{"name", "N"}, {"appVersion", "A"}, {"version", 2}, {"platform", "P"}}));
    EXPECT_FALSE(OLMProfileInfo::fromValue(ServerValue(platform::Value("N"))));
    // Numbers outside the known types give no type instead of a default: 0 and 4 are refused,
    // while 3 is fernview.
    EXPECT_EQ(OLMProfileInfo::type(0), std::nullopt);
    EXPECT_EQ(OLMProfileInfo::type(4), std::nullopt);
    EXPECT_EQ(OLMProfileInfo::type(3), OLMProfileType::fernview);
}

class ProfileOperationsPeerTest : public ::testing::Test {
protected:
    ProfileOperationsPeerTest() { fixture.peer.replyWith(200, Replies::reply(Replies::array({}))); }

    ListResult list(OLMProfileType type) {
        return fixture.completion<ListResult>(
            [type](auto done) { OLMServerManager::downloadProfileList(type, std::move(done)); });
    }
    // infos is captured by reference, which holds because completion hands back the result before
    // this method returns.
    TextsResult profiles(const std::vector<OLMProfileInfo>& infos) {
        return fixture.completion<TextsResult>([&infos](auto done) {
            OLMServerManager::downloadProfiles(OLMProfileType::mobileOrder, infos, std::move(done));
        });
    }
    std::vector<platform::Value> lastParams() { return fixture.lastParams(); }

    KxServerCallFixture fixture;
};

// The first parameter is the call's version and depends on the type: mobileGrid sends "3.0" and
// five parameters, the other two types send "4.0" and add the app's version number as a sixth. The
// fourth parameter differs for each type.
TEST_F(ProfileOperationsPeerTest, ListParametersFollowTheType) {
    using A = platform::Value::Array;
    ASSERT_TRUE(list(OLMProfileType::mobileGrid));
    EXPECT_EQ(lastParams(), (A{"3.0", "YUBiLmM=", "cHc=", "MQ==", "aU9T"}));
    EXPECT_EQ(Replies::methodName(fixture.peer.requests().back()), "quillbox.getProfilesList");
    // Worked out from the running app's own version, so the expectation stays right when that
    // version changes.
    const platform::Value number(carrowin::base64(
        std::string_view(OLMServerManager::profileVersionNumber(carrowin::AppInfo::appVersion(true)))));
    ASSERT_TRUE(list(OLMProfileType::mobileOrder));
    EXPECT_EQ(lastParams(), (A{"4.0", "YUBiLmM=", "cHc=", "Mg==", "aU9T", number}));
    ASSERT_TRUE(list(OLMProfileType::fernview));
    EXPECT_EQ(lastParams(), (A{"4.0", "YUBiLmM=", "cHc=", "Mw==", "aU9T", number}));
}

// One unusable struct does not spoil the list. The good entry stands between one without a
// platform and one with an integer version, so the reader has to carry on after a bad entry and
// also drop one at the end.
TEST_F(ProfileOperationsPeerTest, IncompleteOrMistypedStructsAreSkipped) {
    const auto complete = Replies::structure({{"name", Replies::string("N")},
                                              {"appVersion", Replies::string("A")},
                                              {"version", Replies::string("V")},
                                              {"platform", Replies::string("P")}});
    const auto noPlatform = Replies::structure({{"name", Replies::string("N")},
                                                {"appVersion", Replies::string("A")},
                                                {"version", Replies::string("V")}});
    const auto intVersion = Replies::structure({{"name", Replies::string("N")},
                                                {"appVersion", Replies::string("A")},
                                                {"version", Replies::integer(3)},
                                                {"platform", Replies::string("P")}});
    fixture.peer.replyWith(200, Replies::reply(Replies::array({noPlatform, complete, intVersion})));
    const auto result = list(OLMProfileType::mobileGrid);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (std::vector<OLMProfileInfo>{{ServerText("N"), ServerText("A"), ServerText("V"), ServerText("P")}}));
}

// A text in place of the array is an error, but "No profiles" has its own code and message, while
// any other text, here "Nope", is reported as a bad server response.
TEST_F(ProfileOperationsPeerTest, NoProfilesAndOtherTexts) {
    fixture.peer.replyWith(200, Replies::reply(Replies::string("No profiles")));
    auto result = list(OLMProfileType::mobileGrid);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().localizedDescription(), "No assigned profile to download");
    EXPECT_TRUE(OLMError::is(result.error(), OLMError::Code::noProfileToDownload));

    fixture.peer.replyWith(200, Replies::reply(Replies::string("Nope")));
    result = list(OLMProfileType::mobileGrid);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().localizedDescription().starts_with("Bad server response: "));

    // An element that is not a struct fails the whole call, unlike an incomplete struct, which is
    // skipped.
    fixture.peer.replyWith(200, Replies::reply(Replies::array({Replies::integer(1)})));
    EXPECT_FALSE(list(OLMProfileType::mobileGrid).has_value());
}

TEST_F(ProfileOperationsPeerTest, ProfilesAreAskedByPlainStructs) {
    // An empty selection still sends a request, with an empty array as the fifth parameter, and
    // gives an empty result, not an error.
    auto result = profiles({});
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->empty());
    EXPECT_EQ(lastParams(), (platform::Value::Array{"2.0", "YUBiLmM=", "cHc=", "Mg==", platform::Value::Array{}}));
    EXPECT_EQ(Replies::methodName(fixture.peer.requests().back()), "quillbox.getProfiles");

    // One profile is asked for and two texts come back: both are kept in reply order, and their
    // number is not compared with the request.
    fixture.peer.replyWith(200, Replies::reply(Replies::array({Replies::string("p1"), Replies::string("p2")})));
    result = profiles({{ServerText("N"), ServerText("A"), ServerText("V"), ServerText("P")}});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (std::vector<ServerText>{ServerText("p1"), ServerText("p2")}));
    const auto params = lastParams();
    // Stops the test here if the count is wrong, since params[4] would otherwise read past the
    // end.
    ASSERT_EQ(params.size(), 5u);
    const platform::Value::Dictionary wanted{{"name", "N"}, {"appVersion", "A"}, {"version", "V"}, {"platform", "P"}};
    // The struct's members travel as plain text, not in Base64 like the app version number in the
    // list call.
    EXPECT_EQ(params[4], platform::Value(platform::Value::Array{wanted}));

    fixture.peer.replyWith(200, Replies::reply(Replies::array({Replies::integer(1)})));
    EXPECT_FALSE(profiles({}).has_value());
}

} // namespace
} // namespace profile_operations_tests
} // namespace kx
