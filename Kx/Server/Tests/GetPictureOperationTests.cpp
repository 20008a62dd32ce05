/*
 * Downloads pictures through OLMServerManager::downloadImage against a scripted peer, then checks
 * the returned status, the file on disk and the requests sent. Each successful run asks for the
 * picture's size, date and md5 first and fetches the bytes only when the local copy doesn't match.
 * The md5 is kept as an extended attribute on the file and the server's date as its modification
 * time, and the next call relies on both. Replies must be set before download() is called. The
 * last test covers the JSON form of the picture info without any peer.
 */
#include "Kx/CarrowinFoundation/DateHelpers.hpp"
#include "Kx/CarrowinFoundation/FileManager.hpp"
#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/CarrowinFoundation/TimeZone.hpp"
#include "Kx/CarrowinFoundation/Tests/KxLogCapture.hpp"
#include "Kx/Server/Operations/GetPictureOperation.hpp"
#include "Kx/Server/Operations/OLMPictureInfo.hpp"
#include "Kx/Server/Tests/OLMCallTestSupport.hpp"
#include "Kx/Server/Tests/Peer/ServicePeerReplies.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace kx {
namespace get_picture_operation_tests {
namespace {

using testing::KxServerCallFixture;
using testing::ServicePeerReplies;
using Status = OLMServerManager::DownloadImageStatus;
using Outcome = std::expected<Status, platform::Error>;

// Not UTF-8, so the reply cannot be taken for a message of the service.
const std::string kPicture = std::string("\x89PNG\r\n\x1a\n\xff\xfe", 10) + "pixels";

// Gives each test its own temporary folder and a peer that already answers picture requests, so
// that a test mostly has to script only the info reply.
class GetPictureOperationPeerTest : public ::testing::Test {
protected:
    // mkdtemp replaces the X characters in the buffer it is given, so the pattern has to be a
    // writable array and not a string literal.
    GetPictureOperationPeerTest() {
        char pattern[] = "/tmp/kx-picture-XXXXXX";
        folder_ = mkdtemp(pattern);
        pictureReply(kPicture);
    }
    // The error_code overload reports a failed removal without a filesystem_error, which would end
    // the process if it left a destructor.
    ~GetPictureOperationPeerTest() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // The JSON is put together without escaping, so the arguments must not hold quotes or
    // backslashes. One call serves repeated downloads, and a later call replaces the earlier
    // reply.
    void infoReply(const std::string& size, const std::string& date, const std::string& md5) {
        const auto json = R"({"size":")" + size + R"(","date":")" + date + R"(","md5":")" + md5 + "\"}";
        fixture.peer.replyToMethod("olm.getPictureInfo", 200,
                                   ServicePeerReplies::reply(ServicePeerReplies::string(json)));
    }
    // The bytes go out as the raw body, unlike the info JSON, which is wrapped in a service reply.
    void pictureReply(const std::string& bytes) { fixture.peer.replyToMethod("olm.getPicture", 200, bytes); }

    // Returns the outcome of one download and also requires that the callback does not run before
    // downloadImage returns. EXPECT is used because gtest's ASSERT macros cannot stand in a
    // function that returns a value.
    Outcome download(const std::string& name = "face.png") {
        std::optional<Outcome> outcome;
        OLMServerManager::downloadImage(name, folder_, [&](Outcome result) { outcome = result; });
        EXPECT_FALSE(outcome.has_value()) << "answered synchronously";
        fixture.waitFor([&] { return outcome.has_value(); });
        // If no answer came, this yields an error named "none", so the caller's own assertion
        // fails and no empty optional is read.
        return outcome.value_or(std::unexpected(platform::Error("none", 0)));
    }
    size_t pictureRequests() { return ServicePeerReplies::count(fixture.peer, "olm.getPicture"); }
    // A file that cannot be opened reads as an empty string. Binary mode keeps the picture's \r\n
    // bytes as they are.
    std::string fileText(const std::string& name = "face.png") {
        std::ifstream in(folder_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Constructed before the constructor body runs, which already needs the peer for
    // pictureReply().
    KxServerCallFixture fixture;
    std::filesystem::path folder_;
};

TEST_F(GetPictureOperationPeerTest, DownloadedThenSkippedWithoutARequestThenUpdatedOnANewMd5) {
    infoReply(std::to_string(kPicture.size()), "2025-03-04 05:06:07", "00ff10ab");
    auto outcome = download();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().description();
    EXPECT_EQ(*outcome, Status::downloaded);
    EXPECT_EQ(fileText(), kPicture);
    // The attribute holds the digest's bytes, not its text: the eight hex digits 00ff10ab become
    // the four bytes 00 ff 10 ab.
    EXPECT_EQ(carrowin::FileManager::extendedAttribute(folder_ / "face.png", "com.carrowin.md5"),
              platform::Data::fromHex("00ff10ab"));
    EXPECT_EQ(pictureRequests(), 1u);

    // Nothing changed on the server, so the info is asked for again (two info requests by now) but
    // the picture is not (still one).
    outcome = download();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, Status::skipped);
    EXPECT_EQ(pictureRequests(), 1u);
    EXPECT_EQ(ServicePeerReplies::count(fixture.peer, "olm.getPictureInfo"), 2u);

    // Only the last md5 digit differs, while size and date stay the same, so the md5 alone is
    // enough to cause a new fetch. The status is updated and not downloaded because a file was
    // already there.
    infoReply(std::to_string(kPicture.size()), "2025-03-04 05:06:07", "00ff10ac");
    outcome = download();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, Status::updated);
    EXPECT_EQ(pictureRequests(), 2u);
    EXPECT_EQ(OLMServerManager::description(Status::updated), "Updated");
}

// The digits match those of the test above except for their case, and that is enough to prevent a
// skip. The first call finds no file and gives downloaded, the next two give updated, which makes
// three picture requests.
TEST_F(GetPictureOperationPeerTest, UpperCaseMd5IsFetchedEveryTime) {
    infoReply(std::to_string(kPicture.size()), "2025-03-04 05:06:07", "00FF10AB");
    ASSERT_EQ(download(), Outcome(Status::downloaded));
    EXPECT_EQ(download(), Outcome(Status::updated));
    EXPECT_EQ(download(), Outcome(Status::updated));
    EXPECT_EQ(pictureRequests(), 3u);
}

TEST_F(GetPictureOperationPeerTest, FileWithoutTheAttributeIsLoggedAndUpdated) {
    carrowin::testing::KxLogCapture capture;
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the download looks at the file.
    std::ofstream(folder_ / "face.png") << "copied by hand";
    infoReply(std::to_string(kPicture.size()), "2025-03-04 05:06:07", "ab");
    EXPECT_EQ(download(), Outcome(Status::updated));
    EXPECT_EQ(fileText(), kPicture);
    EXPECT_NE(capture.text().find("error: "), std::string::npos);
}

// A date in another format is no failure: the file is saved and stamped with the fixture clock's
// time. Such a picture is not skipped later, as the second call gives updated although the md5 is
// the same.
TEST_F(GetPictureOperationPeerTest, UnparsableDateStampsTheClocksNow) {
    infoReply(std::to_string(kPicture.size()), "4 March 2025", "ab");
    ASSERT_EQ(download(), Outcome(Status::downloaded));
    struct stat status{};
    ASSERT_EQ(::stat((folder_ / "face.png").c_str(), &status), 0);
    // tv_sec carries whole seconds, so this exact comparison needs the fixture's clock to stand on
    // a whole second.
    EXPECT_EQ(static_cast<double>(status.st_mtim.tv_sec), fixture.clock.clock().wallNow());
    EXPECT_EQ(download(), Outcome(Status::updated));
}

// The server's date names no zone and is read as local time. Formatting the stamp back in the
// current zone must therefore give the same text, whichever zone the machine uses.
TEST_F(GetPictureOperationPeerTest, ServerDateBecomesTheModificationTimeInTheCurrentZone) {
    infoReply(std::to_string(kPicture.size()), "2025-03-04 05:06:07", "ab");
    ASSERT_EQ(download(), Outcome(Status::downloaded));
    struct stat status{};
    ASSERT_EQ(::stat((folder_ / "face.png").c_str(), &status), 0);
    EXPECT_EQ(carrowin::dateString(platform::Date(static_cast<double>(status.st_mtim.tv_sec)), "yyyy-MM-dd HH:mm:ss",
                                   carrowin::TimeZone::current()),
              "2025-03-04 05:06:07");
}

TEST_F(GetPictureOperationPeerTest, InfoReplyThatIsANumberFails) {
    fixture.peer.replyToMethod("olm.getPictureInfo", 200, ServicePeerReplies::reply(ServicePeerReplies::integer(4)));
    const auto outcome = download();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().localizedDescription(), "Server response is bad");
    EXPECT_EQ(pictureRequests(), 0u);
}

// The date "x" cannot be parsed either, but that alone is no failure, so the error comes from the
// missing md5.
TEST_F(GetPictureOperationPeerTest, InfoWithoutMd5FailsWithTheJsonReadersError) {
    fixture.peer.replyToMethod("olm.getPictureInfo", 200,
                               ServicePeerReplies::reply(ServicePeerReplies::string(R"({"size":"1","date":"x"})")));
    const auto outcome = download();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().domain(), "JSONDecodingError");
}

TEST_F(GetPictureOperationPeerTest, RosterLoginSendsTwoZeroInBothCalls) {
    fixture.roster();
    infoReply(std::to_string(kPicture.size()), "2025-03-04 05:06:07", "ab");
    ASSERT_EQ(download("p q.png"), Outcome(Status::downloaded));
    // The info request comes first and the picture request last, so back() below is the picture
    // request.
    const auto requests = fixture.peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        const auto params = request.methodCallParams();
        ASSERT_EQ(params.size(), 5u);
        EXPECT_EQ(params.front().asString(), "2.0");
        EXPECT_EQ(params.back().asString(), carrowin::base64(std::string_view("p q.png")));
    }
    EXPECT_EQ(requests.back().value("Connection"), "keep-alive");
}

// The blocking folder must have exactly the temporary name that the write uses, process id
// included: process 4242 would need ".face.png.part4242". With another name the write would
// succeed and the test would fail.
TEST_F(GetPictureOperationPeerTest, FailedWriteKeepsTheOlderFile) {
    std::ofstream(folder_ / "face.png") << "older";
    // The write goes to a file beside the picture first; a folder in its
    // place makes that write fail.
    std::filesystem::create_directory(folder_ / (".face.png.part" + std::to_string(::getpid())));
    infoReply(std::to_string(kPicture.size()), "2025-03-04 05:06:07", "ab");
    const auto outcome = download();
    EXPECT_FALSE(outcome.has_value());
    EXPECT_EQ(fileText(), "older");
}

// The first text of the pair names the test case, the second is the picture name to download.
class GetPictureOperationNameTest : public GetPictureOperationPeerTest,
                                    public ::testing::WithParamInterface<std::pair<std::string, std::string>> {};

// The name is refused before even the info request. The folder lies directly in /tmp, so
// "../escaped.png" and "/tmp/escaped.png" would both end up at the one path checked at the end.
TEST_P(GetPictureOperationNameTest, FailsWithoutARequestOrAFileOutsideTheFolder) {
    infoReply("1", "2025-03-04 05:06:07", "ab");
    const auto outcome = download(GetParam().second);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().localizedDescription(), "Bad picture name");
    EXPECT_EQ(fixture.peer.requestCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(folder_.parent_path() / "escaped.png"));
}

// gtest accepts only letters, digits and underscores in a case name, so names such as ".." need a
// separate label.
INSTANTIATE_TEST_SUITE_P(Names, GetPictureOperationNameTest,
                         ::testing::Values(std::pair<std::string, std::string>{"Empty", ""},
                                           std::pair<std::string, std::string>{"Dot", "."},
                                           std::pair<std::string, std::string>{"DotDot", ".."},
                                           std::pair<std::string, std::string>{"ParentPath", "../escaped.png"},
                                           std::pair<std::string, std::string>{"SubFolder", "a/b.png"},
                                           std::pair<std::string, std::string>{"Absolute", "/tmp/escaped.png"}),
                         [](const auto& info) { return info.param.first; });

TEST(OLMPictureInfoCoding, EncodesSizeDateMd5InThatOrderAndReadsItBack) {
    const OLMPictureInfo info{ServerText("2048"), ServerText("2026-01-02 03:04:05"), ServerText("0cc175b9c0f1b6a8")};
    EXPECT_EQ(info.encode(), R"({"size":"2048","date":"2026-01-02 03:04:05","md5":"0cc175b9c0f1b6a8"})");
    EXPECT_EQ(OLMPictureInfo::decode(ServerText(info.encode())), info);
    // A quote and a lone backslash both need escaping in JSON, so this round trip fails if either
    // encode() or decode() mishandles them.
    const OLMPictureInfo quoted{ServerText("1"), ServerText("a\"b"), ServerText("\\")};
    EXPECT_EQ(OLMPictureInfo::decode(ServerText(quoted.encode())), quoted);
}

} // namespace
} // namespace get_picture_operation_tests
} // namespace kx
