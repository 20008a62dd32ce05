/*
 * Runs XML-RPC calls through the shared OLMServerManager against a local HTTPS peer and checks
 * both ends: what the peer received and what the operation's handlers recorded. Each test scripts
 * the peer, executes an operation and then runs the main queue until the operation has ended. Time
 * limits are tested on a manual clock, so thirty or sixty seconds pass in steps that the test
 * chooses. The manager, the reply bound and the reachability state are shared by the whole
 * process, so whatever a test changes there has to be put back before the next one.
 */
#include "Kx/Server/Tests/OLMServerTestSupport.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace kx {
namespace olm_server_request_tests {
namespace {

using testing::KxServerPeerFixture;
using testing::KxServerTestOperation;
using testing::ServicePeer;

class OLMServerRequestPeerTest : public ::testing::Test {
protected:
    // Hands the operation back so that a test can create and start it in one expression. The
    // caller must keep the pointer, because the results are read from the operation afterwards.
    std::shared_ptr<KxServerTestOperation> run(std::shared_ptr<KxServerTestOperation> operation) {
        OLMServerManager::defaultManager().execute(operation);
        return operation;
    }
    KxServerPeerFixture fixture;
};

// The extra fields hold a second content type under a lower-case name. It has to be joined to the
// request's own value with a comma instead of going out as a field of its own, which shows that
// field names are matched without regard to case.
TEST_F(OLMServerRequestPeerTest, FieldsGoOutOnceInOrderWithAnExtraContentTypeJoined) {
    fixture.peer.replyWith(200, ServicePeer::stringReply("done"));
    auto operation = KxServerTestOperation::create("olm.deviceStatus");
    // Text, a number and a default-constructed value, so the body check further down also covers a
    // parameter that carries nothing.
    operation->params = {"1.0", 5, KxXMLRPCValue()};
    operation->extraFields = HeaderFields{{"X-Kind", "a"}, {"content-type", "application/extra"}};
    run(operation);
    ASSERT_TRUE(fixture.waitFor([&] { return operation->ended(); }));

    ASSERT_EQ(fixture.peer.requestCount(), 1u);
    const auto request = fixture.peer.requests().front();
    EXPECT_EQ(request.requestLine, "POST /api/upload_quillsheet.php HTTP/1.1");
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& field : request.fields) {
        // Host depends on the peer's address, so it is left out along with Accept. What remains is
        // compared as an ordered list of pairs, so a repeated, missing or misplaced field fails
        // the test.
        if (field.first != "Host" && field.first != "Accept") ours.push_back(field);
    }
    const auto length = std::to_string(request.body.size());
    EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{
                        {"Content-Length", length},
                        {"Content-Type", "text/xml; charset=utf-8,application/extra"},
                        {"Accept-Charset", "UTF-8,ISO-8859-1,US-ASCII"},
                        {"X-Kind", "a"},
                    }));
    EXPECT_EQ(request.methodCallParams(), (std::vector<platform::Value>{"1.0", 5, platform::Value()}));
    EXPECT_EQ(operation->successes, 1);
    EXPECT_EQ(operation->parsedValue, platform::Value("done"));
}

// A carriage return and line feed inside a value would end that header line and start another one,
// here "Injected: yes". The call has to fail in the request's own error domain, with the peer
// seeing no request at all.
TEST_F(OLMServerRequestPeerTest, LineBreakInAFieldFailsTheCallBeforeAnythingIsSent) {
    auto operation = KxServerTestOperation::create();
    operation->extraFields = HeaderFields{{"X-Evil", "a\r\nInjected: yes"}};
    run(operation);
    ASSERT_TRUE(fixture.waitFor([&] { return operation->ended(); }));
    ASSERT_EQ(operation->failures.size(), 1u);
    EXPECT_EQ(operation->failures.front().domain(), "OLMServerRequest");
    EXPECT_EQ(fixture.peer.requestCount(), 0u);
}

// The body is a well-formed reply that the operation could read. The parse count of zero therefore
// shows that the status is judged first and that the text in the body has no say in the error.
TEST_F(OLMServerRequestPeerTest, Status500IsAFailureServerResponseAndNoReplyMappingRuns) {
    fixture.peer.replyWith(500, ServicePeer::stringReply("Error: whatever"));
    auto operation = run(KxServerTestOperation::create());
    ASSERT_TRUE(fixture.waitFor([&] { return operation->ended(); }));
    ASSERT_EQ(operation->failures.size(), 1u);
    EXPECT_TRUE(OLMError::is(operation->failures.front(), OLMError::Code::failureServerResponse));
    EXPECT_EQ(operation->failures.front().localizedDescription(), "internal server error");
    EXPECT_EQ(operation->parseCalls, 0);
}

// A 302 without a Location gives nothing to follow, so the status itself becomes the failure. The
// number travels in the error's userInfo under "httpStatusCode", and no second request is made.
TEST_F(OLMServerRequestPeerTest, RedirectWithoutLocationIsARefusedStatus) {
    fixture.peer.replyWith(302, "");
    auto operation = run(KxServerTestOperation::create());
    ASSERT_TRUE(fixture.waitFor([&] { return operation->ended(); }));
    ASSERT_EQ(operation->failures.size(), 1u);
    EXPECT_EQ(operation->failures.front().userInfo().at("httpStatusCode"), platform::Value(302));
    EXPECT_EQ(fixture.peer.requestCount(), 1u);
}

// The form of the Location that the peer sends: an absolute https address, a bare path to be
// resolved against the current address, or an absolute http address on the same host and port.
enum class RedirectTarget { https, relative, http };

struct RedirectCase {
    std::string name;
    int status;
    // How many redirects the peer answers with before it gives the real reply.
    int hops;
    RedirectTarget target;
    // The method of the last request when the call succeeds; empty when the
    // redirect is refused with its status.
    std::string method;
    // Requests the peer must have seen in the end. A chain that is followed to its end takes one
    // more than its hops; a refused redirect adds none.
    size_t requests;
};

class OLMServerRequestRedirectTest : public OLMServerRequestPeerTest,
                                     public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(OLMServerRequestRedirectTest, FollowsHttpsRedirectsUpToTheLimit) {
    const auto& row = GetParam();
    const auto origin = "127.0.0.1:" + std::to_string(fixture.peer.port());
    // The handler holds references to the row and the origin, which live in this test body. The
    // call must therefore have ended before the body returns, which the wait below ensures.
    fixture.peer.respondWith([&](const ServicePeer::Request&) -> std::optional<ServicePeer::Reply> {
        const auto index = static_cast<int>(fixture.peer.requestCount());
        // The count is still 0 while the first request is answered. With two hops, requests 0 and
        // 1 are redirected to hop0 and hop1, and request 2, which asks for hop1, gets the 200.
        if (index >= row.hops) return ServicePeer::Reply{200, ServicePeer::stringReply("moved")};
        const auto path = "/api/hop" + std::to_string(index) + ".php";
        const auto location = row.target == RedirectTarget::https      ? "https://" + origin + path
                              : row.target == RedirectTarget::relative ? path
                                                                       : "http://" + origin + path;
        // A body of its own that must not become the reply.
        return ServicePeer::Reply{row.status, "<html>elsewhere</html>", {{"Location", location}}};
    });
    auto operation = KxServerTestOperation::create();
    // Gives the POST a recognisable body, so that a repeated POST can be compared with the first
    // one byte for byte.
    operation->params = {"1.0", "payload"};
    run(operation);
    ASSERT_TRUE(fixture.waitFor([&] { return operation->ended(); }));
    const auto requests = fixture.peer.requests();
    ASSERT_EQ(requests.size(), row.requests);
    // A refused redirect ends like any other bad status: the failure carries the redirect's own
    // code, and the html body is not handed to the operation.
    if (row.method.empty()) {
        ASSERT_EQ(operation->failures.size(), 1u);
        EXPECT_TRUE(OLMError::is(operation->failures.front(), OLMError::Code::failureServerResponse));
        EXPECT_EQ(operation->failures.front().userInfo().at("httpStatusCode"), platform::Value(row.status));
        EXPECT_EQ(operation->parseCalls, 0);
        return;
    }
    ASSERT_EQ(operation->successes, 1);
    EXPECT_EQ(operation->parsedValue, platform::Value("moved"));
    const auto& last = requests.back();
    // The last request asks for the path named by the last redirect, so five hops end at
    // /api/hop4.php.
    EXPECT_EQ(last.requestLine, row.method + " /api/hop" + std::to_string(row.hops - 1) + ".php HTTP/1.1");
    // A redirect that turns the POST into a GET must drop the body together with the two fields
    // that describe it. A leftover Content-Length would announce bytes that never come.
    if (row.method == "GET") {
        EXPECT_TRUE(last.body.empty());
        EXPECT_FALSE(last.value("Content-Length").has_value());
        EXPECT_FALSE(last.value("Content-Type").has_value());
    } else {
        EXPECT_EQ(last.body, requests.front().body);
        EXPECT_EQ(last.value("Content-Length"), std::to_string(requests.front().body.size()));
    }
    // Fields that do not describe the body must survive the redirect in both cases.
    EXPECT_EQ(last.value("Accept-Charset"), "UTF-8,ISO-8859-1,US-ASCII");
}

// Statuses 301, 302 and 303 switch to GET, while 307 and 308 repeat the POST. The limit lies
// between the two long rows: five hops succeed with six requests, and in the next row the sixth
// redirect is the answer to request six and is refused, so no seventh request follows. A redirect
// to plain http is refused at once.
INSTANTIATE_TEST_SUITE_P(
    Cases, OLMServerRequestRedirectTest,
    ::testing::Values(RedirectCase{"MovedPermanentlyTurnsIntoGet", 301, 1, RedirectTarget::https, "GET", 2},
                      RedirectCase{"FoundTurnsIntoGet", 302, 1, RedirectTarget::https, "GET", 2},
                      RedirectCase{"SeeOtherTurnsIntoGet", 303, 1, RedirectTarget::relative, "GET", 2},
                      RedirectCase{"TemporaryRedirectPostsAgain", 307, 1, RedirectTarget::https, "POST", 2},
                      RedirectCase{"PermanentRedirectPostsAgain", 308, 2, RedirectTarget::relative, "POST", 3},
                      RedirectCase{"FiveHopsAreFollowed", 302, 5, RedirectTarget::https, "GET", 6},
                      RedirectCase{"SixthHopIsRefused", 307, 6, RedirectTarget::https, "", 6},
                      RedirectCase{"PlainHttpIsRefused", 302, 1, RedirectTarget::http, "", 1}),
    [](const auto& info) { return info.param.name; });

// A chunked reply announces no total length, so progress reports -1 as the expected size. The call
// must succeed all the same.
TEST_F(OLMServerRequestPeerTest, ChunkedReplyReportsProgressWithUnknownExpectedLength) {
    fixture.peer.replyWith(200, ServicePeer::stringReply("OK"), true);
    auto operation = run(KxServerTestOperation::create());
    ASSERT_TRUE(fixture.waitFor([&] { return operation->ended(); }));
    ASSERT_FALSE(operation->progress.empty());
    EXPECT_EQ(operation->progress.back().second, -1);
    EXPECT_EQ(operation->successes, 1);
}

// Lowers the bound on a reply's length for one test.
class ReplyBound {
public:
    // The bound is one setting for every request, so only one of these objects should be alive at
    // a time. The destructor puts back the default, not whatever was set before, and copying is
    // ruled out because a copy would reset the bound early.
    explicit ReplyBound(size_t bytes) { OLMServerRequest::setMaximumReplySize(bytes); }
    ~ReplyBound() { OLMServerRequest::setMaximumReplySize(OLMServerRequest::defaultMaximumReplySize); }
    ReplyBound(const ReplyBound&) = delete;
    ReplyBound& operator=(const ReplyBound&) = delete;
};

// A reply past the bound is refused, whether its length was announced or
// not; one at the bound is read.
TEST_F(OLMServerRequestPeerTest, ReplyLongerThanTheBoundIsRefused) {
    // The XML around the text makes the body longer than 8000 bytes, so the bounds below are taken
    // from the finished body and not from the text.
    const auto body = ServicePeer::stringReply(std::string(8000, 'x'));
    for (const bool chunked : {false, true}) {
        {
            // One byte less than the body needs. The inner block ends this bound before the next
            // one is set.
            ReplyBound bound(body.size() - 1);
            fixture.peer.replyWith(200, body, chunked);
            auto operation = run(KxServerTestOperation::create());
            ASSERT_TRUE(fixture.waitFor([&] { return operation->ended(); }));
            ASSERT_EQ(operation->failures.size(), 1u) << chunked;
            EXPECT_TRUE(OLMError::is(operation->failures.front(), OLMError::Code::otherError));
            // The message names the bound and not the reply's length, which for a chunked reply is
            // not announced.
            EXPECT_EQ(operation->failures.front().localizedDescription(),
                      "The server's reply is longer than " + std::to_string(body.size() - 1) + " bytes.");
            EXPECT_EQ(operation->parseCalls, 0);
            // Waits until the manager has let go of the request, so that the bound does not change
            // under a request that is still running.
            ASSERT_TRUE(fixture.waitFor([] { return OLMServerManager::defaultManager().runningRequestCount() == 0; }));
        }
        // Exactly the body's size: the comparison has to let a reply through that just fits.
        ReplyBound bound(body.size());
        fixture.peer.replyWith(200, body, chunked);
        auto operation = run(KxServerTestOperation::create());
        ASSERT_TRUE(fixture.waitFor([&] { return operation->ended(); }));
        EXPECT_EQ(operation->successes, 1) << chunked;
        ASSERT_TRUE(fixture.waitFor([] { return OLMServerManager::defaultManager().runningRequestCount() == 0; }));
    }
}

// The reply is read off the main queue; what the operation makes of it
// comes back there.
TEST_F(OLMServerRequestPeerTest, ReplyIsReadOffTheMainQueue) {
    fixture.peer.replyWith(200, ServicePeer::stringReply("done"));
    auto operation = run(KxServerTestOperation::create());
    ASSERT_TRUE(fixture.waitFor([&] { return operation->ended(); }));
    EXPECT_EQ(operation->successes, 1);
    EXPECT_FALSE(operation->readOnMainThread);
    EXPECT_TRUE(operation->parsedOnMainThread);
}

// The head announces 100 bytes, and the pieces of 5 and 95 bytes complete them. The second piece
// goes out only after the cancel, so a full reply is there to be delivered, and it must not become
// a success or a second failure.
TEST_F(OLMServerRequestPeerTest, CancelMidTransferDeliversOneRequestCancelled) {
    fixture.peer.replyManually();
    auto operation = run(KxServerTestOperation::create());
    ASSERT_TRUE(fixture.waitFor([&] { return fixture.peer.requestCount() == 1; }));
    fixture.peer.sendHead(200, 100);
    fixture.peer.sendPiece("<?xml");
    // Progress proves that the transfer has begun, so the cancel hits a reply half read and not a
    // request still waiting for its head.
    ASSERT_TRUE(fixture.waitFor([&] { return !operation->progress.empty(); }));
    // The request is looked up by the operation's uid and used without a check, so this has to run
    // while the manager still holds it.
    OLMServerManager::defaultManager().request(operation->uid())->cancel();
    fixture.peer.sendPiece(std::string(95, ' '));
    fixture.peer.hangUp();
    ASSERT_TRUE(fixture.waitFor([&] { return OLMServerManager::defaultManager().runningRequestCount() == 0; }));
    // Gives a late success or a second failure time to arrive before the counts are checked;
    // without it the test could pass too early.
    platform::testing::settle();
    ASSERT_EQ(operation->failures.size(), 1u);
    EXPECT_TRUE(OLMError::is(operation->failures.front(), OLMError::Code::requestCancelled));
    EXPECT_EQ(operation->successes, 0);
}

// With no byte of reply, the limit is thirty seconds: at 29.9 the call is still open, and the last
// 0.1 ends it with a time-out. Waiting for the request to reach the peer first makes the silence
// the server's and not the connection's.
TEST_F(OLMServerRequestPeerTest, SilentServerFailsAfterThirtySecondsNotBefore) {
    fixture.peer.replyManually();
    auto operation = run(KxServerTestOperation::create());
    ASSERT_TRUE(fixture.waitFor([&] { return fixture.peer.requestCount() == 1; }));
    platform::testing::settle();
    fixture.clock.advance(29.9);
    platform::testing::settle();
    EXPECT_FALSE(operation->ended());
    fixture.clock.advance(0.1);
    ASSERT_TRUE(fixture.waitFor([&] { return operation->ended(); }));
    ASSERT_EQ(operation->failures.size(), 1u);
    EXPECT_TRUE(OLMError::is(operation->failures.front(), OLMError::Code::requestTimedOut));
    fixture.peer.hangUp();
}

TEST_F(OLMServerRequestPeerTest, APieceEveryTwentySecondsRunsUntilTheSixtySecondBound) {
    fixture.peer.replyManually();
    auto operation = run(KxServerTestOperation::create());
    ASSERT_TRUE(fixture.waitFor([&] { return fixture.peer.requestCount() == 1; }));
    fixture.peer.sendHead(200, 1000);
    for (size_t piece = 1; piece <= 3; ++piece) {
        fixture.peer.sendPiece("x");
        // The piece must have reached the operation before the clock moves, otherwise the silence
        // would be measured from the piece before it.
        ASSERT_TRUE(fixture.waitFor([&] { return operation->progress.size() == piece; }));
        platform::testing::settle();
        fixture.clock.advance(piece < 3 ? 20 : 19.9);
        platform::testing::settle();
        EXPECT_FALSE(operation->ended()) << "after piece " << piece;
    }
    fixture.clock.advance(0.1);
    ASSERT_TRUE(fixture.waitFor([&] { return operation->ended(); }));
    ASSERT_EQ(operation->failures.size(), 1u);
    EXPECT_TRUE(OLMError::is(operation->failures.front(), OLMError::Code::requestTimedOut));
    fixture.peer.hangUp();
}

// While offline, the request counts as running but waits without sending. The thirty-second limit
// on silence does not end it, since it is still open at 59.9 seconds; only the sixty-second bound
// does. The peer has a good reply ready, so a request that did go out would show up as a success.
TEST_F(OLMServerRequestPeerTest, OfflineNothingIsSentAndTheCallFailsAtSixtySeconds) {
    NetworkReachability::shared().setSimulatedOnline(false);
    fixture.peer.replyWith(200, ServicePeer::stringReply("OK"));
    auto operation = run(KxServerTestOperation::create());
    ASSERT_TRUE(fixture.waitFor([&] { return OLMServerManager::defaultManager().runningRequestCount() == 1; }));
    platform::testing::settle();
    fixture.clock.advance(59.9);
    platform::testing::settle();
    EXPECT_FALSE(operation->ended());
    fixture.clock.advance(0.1);
    ASSERT_TRUE(fixture.waitFor([&] { return operation->ended(); }));
    ASSERT_EQ(operation->failures.size(), 1u);
    EXPECT_TRUE(OLMError::is(operation->failures.front(), OLMError::Code::requestTimedOut));
    EXPECT_EQ(fixture.peer.requestCount(), 0u);
}

struct TlsCase {
    std::string name;
    ServicePeer::Identity identity;
};

// Builds its fixture inside the test and not as a member, because the peer's certificate is chosen
// by the parameter and must be known when the fixture is constructed.
class OLMServerRequestTlsTest : public ::testing::TestWithParam<TlsCase> {};

// The handshake fails before any HTTP is sent, so the peer counts no request. The error keeps
// curl's domain and code, while text quoted from the certificate has to be masked in the message.
TEST_P(OLMServerRequestTlsTest, UnverifiedServerFailsWithCurlsErrorItsQuotesMasked) {
    KxServerPeerFixture fixture(GetParam().identity);
    fixture.peer.replyWith(200, ServicePeer::stringReply("OK"));
    auto operation = KxServerTestOperation::create();
    OLMServerManager::defaultManager().execute(operation);
    ASSERT_TRUE(fixture.waitFor([&] { return operation->ended(); }));
    ASSERT_EQ(operation->failures.size(), 1u);
    EXPECT_EQ(operation->failures.front().domain(), "libcurl");
    EXPECT_EQ(operation->failures.front().code(), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(fixture.peer.requestCount(), 0u);
    // The details quote the certificate's name, which is the server's text.
    const auto message = operation->failures.front().localizedDescription();
    EXPECT_EQ(message.find("9753"), std::string::npos) << message;
    // Only the name mismatch is expected to quote the certificate's name. The quote stays
    // recognisable, with the value of its PIN replaced by five asterisks.
    if (GetParam().identity == ServicePeer::Identity::wrongHost) {
        EXPECT_NE(message.find(R"({"PIN":"*****"})"), std::string::npos) << message;
    }
}

// One certificate fails because its issuer is not trusted, the other because it was issued for
// another host. Both must give the same curl code.
INSTANTIATE_TEST_SUITE_P(Certificates, OLMServerRequestTlsTest,
                         ::testing::Values(TlsCase{"CertificateOfAnUntrustedCa", ServicePeer::Identity::untrustedCa},
                                           TlsCase{"CertificateForAnotherHost", ServicePeer::Identity::wrongHost}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace olm_server_request_tests
} // namespace kx
