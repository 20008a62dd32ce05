// What reading a long reply holds and where it lets go of it, counted by
// AddressSanitizer's allocator (the tests' build); without it the tests skip.
#include "Kx/Server/Operations/DownloadDatabases.hpp"
#include "Kx/Server/Tests/OLMServerTestSupport.hpp"
#include "Kx/Server/Tests/Peer/ServicePeerReplies.hpp"
#include "Kx/Server/xmlrpc/KxXMLRPCResponse.hpp"
#include "Platform/Core/Tests/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kx {
namespace reply_memory_tests {
namespace {

using testing::KxServerPeerFixture;
using testing::KxServerTestOperation;
using testing::ServicePeerReplies;

#if defined(__SANITIZE_ADDRESS__)

using platform::testing::AllocationCounter;

// A reply read by the reader alone while its allocations are counted: what
// it gave, the most it held at once and what it still held once read.
struct CountedParse {
    KxXMLRPCParseResult result;
    int64_t peak = 0;
    int64_t held = 0;
};

CountedParse countedParse(const platform::Data& data) {
    CountedParse counted;
    AllocationCounter counter;
    KxXMLRPCParser parser(std::span<const uint8_t>(data.data(), data.size()));
    counted.result = parser.parse();
    counted.peak = counter.peak();
    counted.held = counter.current();
    return counted;
}

// A file list of about `bytes` bytes: many small structs.
std::string fileList(size_t bytes) {
    std::string values;
    for (size_t index = 0; values.size() < bytes; ++index) {
        values += "<value><struct><member><name>fileName</name><value><string>Roster-" + std::to_string(index) +
                  ".zip</string></value></member><member><name>modificationDate</name><value><string>"
                  "2026-01-02 03:04:05</string></value></member><member><name>md5</name><value><string>"
                  "0cc175b9c0f1b6a8831399e269772661</string></value></member></struct></value>";
    }
    return ServicePeerReplies::reply("<value><array><data>" + values + "</data></array></value>");
}

// What a response holds once read is the value; the reply's text stays in
// the caller's bytes.
TEST(ReplyMemory, AResponseKeepsNoCopyOfTheReply) {
    for (const auto& body : {ServicePeerReplies::reply(ServicePeerReplies::base64(std::string(750'000, 'z'))),
                             ServicePeerReplies::reply(ServicePeerReplies::string(std::string(1'000'000, 'x')))}) {
        const auto data = platform::Data::fromString(body);
        std::optional<KxXMLRPCResponse> response;
        int64_t held = 0;
        {
            AllocationCounter counter;
            response.emplace(data);
            held = counter.current();
        }
        ASSERT_TRUE(response->parsed() && *response->parsed());
        EXPECT_EQ(response->xml(), body);
        // The value and a little beside it.
        const auto& value = (*response->parsed())->wholeUnmasked();
        const size_t valueSize = value.data() ? value.data()->size() : value.string()->size();
        EXPECT_LT(held, static_cast<int64_t>(valueSize * 5 / 4)) << body.size();
    }
}

// A batch download's file comes as base64 as long as the reply: its bytes
// are decoded from the reply's text, with no copy of that text beside them.
TEST(ReplyMemory, ABase64ValueIsDecodedWithoutACopyOfItsText) {
    const std::string bytes(600'000, 'z');
    const auto data = platform::Data::fromString(ServicePeerReplies::reply(ServicePeerReplies::base64(bytes)));
    const auto [result, peak, held] = countedParse(data);
    ASSERT_TRUE(result && *result && (*result)->data());
    EXPECT_EQ((*result)->data()->size(), bytes.size());
    EXPECT_LT(peak, static_cast<int64_t>(bytes.size() * 5 / 4));
}

// The name of an encoding is the server's and can be as long as the reply;
// refusing it takes no copy of it.
TEST(ReplyMemory, ALongEncodingNameIsRefusedWithoutACopyOfIt) {
    const std::string declaration = "<?xml version=\"1.0\"?>";
    const auto data = platform::Data::fromString(
        "<?xml version=\"1.0\" encoding=\"" + std::string(2'000'000, 'e') + "\"?>" +
        ServicePeerReplies::reply(ServicePeerReplies::string("OK")).substr(declaration.size()));
    const auto [result, peak, held] = countedParse(data);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), KxXMLRPCParser::unsupportedEncoding);
    EXPECT_LT(peak, 64 * 1024);
}

// A reply that the one-pass reading leaves to the reading in events (an
// element XML-RPC does not name) gives the same value, and it takes the
// same memory: names and texts are made at their length there too.
TEST(ReplyMemory, AValueReadInEventsHoldsWhatTheOnePassReadingHolds) {
    std::vector<std::pair<std::string, std::string>> members;
    for (int index = 10'000; index < 12'000; ++index) {
        members.emplace_back("modificationDate" + std::to_string(index),
                             ServicePeerReplies::string("2026-01-02 03:04:05"));
    }
    const auto plain = ServicePeerReplies::reply(ServicePeerReplies::structure(members));
    auto withNote = plain;
    withNote.insert(withNote.find("<struct>") + 8, "<note>n</note>");
    std::vector<ServerValue> values;
    std::vector<int64_t> held;
    for (const auto& text : {plain, withNote}) {
        auto counted = countedParse(platform::Data::fromString(text));
        held.push_back(counted.held);
        ASSERT_TRUE(counted.result && *counted.result);
        values.push_back(std::move(**counted.result));
    }
    ASSERT_EQ(values[0], values[1]);
    ASSERT_EQ(values[0].count(), members.size());
    EXPECT_LT(held[1], held[0] * 101 / 100) << "one pass " << held[0];
}

// The log line of a long list shows its first 64 KiB and its whole length:
// finding that length keeps no list of its elements, and no piece of the
// line is grown to twice its length.
TEST(ReplyMemory, TheLoggedDescriptionOfALongListTakesAFewTimesWhatItShows) {
    const std::vector<std::string> values(20'000, ServicePeerReplies::integer(1'000'000));
    const auto data = platform::Data::fromString(ServicePeerReplies::reply(ServicePeerReplies::array(values)));
    const KxXMLRPCResponse response(data);
    ASSERT_TRUE(response.parsed() && *response.parsed());
    std::string text;
    int64_t peak = 0;
    {
        AllocationCounter counter;
        text = response.loggedDescription();
        peak = counter.peak();
    }
    const auto length = (*response.parsed())->wholeUnmasked().compactJsonLength();
    EXPECT_TRUE(text.ends_with("\u2026 (" + std::to_string(length) + " bytes)]")) << text.substr(text.size() - 40);
    EXPECT_LT(peak, static_cast<int64_t>(5 * loggedReplyLength)) << "for a line of " << text.size();
}

TEST(ReplyMemory, ReadingHoldsOneCopyOfTheValue) {
    const auto data = platform::Data::fromString(fileList(2'000'000));
    auto operation = KxServerTestOperation::create();
    OLMServerOperation::ResponseOutcome outcome;
    int64_t held = 0;
    int64_t peak = 0;
    {
        AllocationCounter counter;
        outcome = operation->readResponse(data);
        held = counter.current();
        peak = counter.peak();
    }
    ASSERT_TRUE(outcome && *outcome && (*outcome)->type() == ServerValue::Type::array);
    EXPECT_GT((*outcome)->count(), 5'000u);
    // The value being built, its array's last growth and the log line's
    // 64 KiB pieces; a copy of the value would double it.
    EXPECT_LT(peak, held * 3 / 2) << "held " << held;
}

// Valid replies in shapes that a reader in one pass must know too, or their
// document tree takes several times their size.
TEST(ReplyMemory, RepliesWithCommentsCdataAttributesAndDeepValuesAreReadWithoutATree) {
    std::string deep = "<value><int>1</int></value>";
    for (int level = 0; level < 100; ++level) deep = "<value><array><data>" + deep + "</data></array></value>";
    const std::string list = fileList(2'000'000);
    const auto insertAfter = [&](std::string_view marker, const std::string& piece) {
        auto text = list;
        text.insert(text.find(marker) + marker.size(), piece);
        return text;
    };
    struct Shape {
        std::string name;
        std::string text;
    };
    const std::vector<Shape> shapes = {
        {"TrailingComment", list + "<!-- served by the test peer -->\n"},
        {"CommentInsideTheList", insertAfter("<data>", "<!-- page 1 -->")},
        {"Cdata", insertAfter("<data>", "<value><string><![CDATA[Roster <1>.zip]]></string></value>")},
        {"Attribute", insertAfter("<params", " index=\"1\"")},
        {"NestedPast64", insertAfter("<data>", deep)},
        {"ByteOrderMark", "\xEF\xBB\xBF" + list},
        {"ProcessingInstructions", insertAfter("?>", "<?page 1?>") + "<?served by=\"peer\"?>"},
        {"UnknownElementsInTheArray", insertAfter("<data>", "<page n=\"1\"/><group><value>1</value></group>")},
        {"UnknownElementInAStruct", insertAfter("<struct>", "<note>n</note>")},
        {"CarriageReturnInCdata", insertAfter("<data>", "<value><string><![CDATA[a\r\nb]]></string></value>")},
        {"ReferenceInAnAttribute", insertAfter("<params", " note=\"a &amp; b\"")},
        {"LoneValue", list.substr(list.find("<value>"), list.rfind("</value>") + 8 - list.find("<value>"))},
        {"I8", insertAfter("<data>", "<value><i8>9000000000</i8></value>")},
    };
    for (const auto& shape : shapes) {
        const auto [result, peak, held] = countedParse(platform::Data::fromString(shape.text));
        ASSERT_TRUE(result && *result && (*result)->type() == ServerValue::Type::array) << shape.name;
        EXPECT_GT((*result)->count(), 5'000u) << shape.name;
        // The value and its array's last growth, as for a reply without
        // these shapes; the tree alone would take more than the value.
        EXPECT_LT(peak, held * 3 / 2) << shape.name << ": held " << held;
    }
    // A document type refuses the reply once it is read: that takes no tree
    // either, only the value read.
    const auto typed = platform::Data::fromString(insertAfter("?>", "<!DOCTYPE methodResponse>"));
    int64_t peak = 0;
    {
        AllocationCounter counter;
        KxXMLRPCParser parser(std::span<const uint8_t>(typed.data(), typed.size()));
        EXPECT_FALSE(parser.parse().has_value());
        peak = counter.peak();
    }
    EXPECT_LT(peak, static_cast<int64_t>(typed.size() * 2));
}

TEST(ReplyMemory, TheReplyAndItsValueAreFreedOffTheMainQueue) {
    KxServerPeerFixture fixture;
    fixture.peer.replyWith(200, ServicePeerReplies::reply(ServicePeerReplies::base64(std::string(1'500'000, 'z'))));
    auto operation = KxServerTestOperation::create();
    size_t largeFreedOnMain = 0;
    {
        AllocationCounter counter(512 * 1024);
        OLMServerManager::defaultManager().execute(operation);
        ASSERT_TRUE(fixture.waitFor([&] { return operation->ended(); }));
        platform::testing::settle();
        largeFreedOnMain = counter.largeFreedHere();
    }
    EXPECT_EQ(operation->successes, 1);
    ASSERT_TRUE(operation->parsedValue && operation->parsedValue->data());
    EXPECT_EQ(operation->parsedValue->data()->size(), 1'500'000u);
    EXPECT_EQ(largeFreedOnMain, 0u);
}

// A proxy's error page in place of the reply holds no value: telling the
// reader's error takes neither a copy of it nor a document tree, which
// would take several times its size.
TEST(ReplyMemory, APageThatIsNoReplyIsRefusedWithoutATree) {
    std::string page = "<html><head><title>502 Bad Gateway</title></head><body>\n";
    while (page.size() < 2'000'000) page += "<p>upstream sent an invalid header while reading the response</p>\n";
    const auto data = platform::Data::fromString(page);
    const auto expected = [&] {
        KxXMLRPCParser tree(std::span<const uint8_t>(data.data(), data.size()));
        return tree.parseThroughTree();
    }();
    ASSERT_FALSE(expected.has_value());
    auto operation = KxServerTestOperation::create();
    OLMServerOperation::ResponseOutcome outcome;
    int64_t peak = 0;
    {
        AllocationCounter counter;
        outcome = operation->readResponse(data);
        peak = counter.peak();
    }
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().description(), expected.error().description());
    // The log line's 64 KiB pieces and little else.
    EXPECT_LT(peak, static_cast<int64_t>(page.size() / 4)) << "of " << page.size();
}

// A downloaded file is taken from the reply and written off the main queue:
// no copy of its bytes is made or freed there.
TEST(ReplyMemory, ADownloadedFileIsWrittenWithoutACopyOnTheMainQueue) {
    KxServerPeerFixture fixture;
    const auto saved = OLMServerManager::defaultManager().loginInfo();
    OLMServerManager::defaultManager().setLoginInfo(OLMServerManager::LoginInfo::olmAccount("a@b.c", "pw"));
    char pattern[] = "/tmp/reply-memory-test-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    fixture.peer.replyWith(200, "\xff\xfe" + std::string(1'500'000, 'q'));
    std::optional<platform::Result<void>> outcome;
    size_t largeFreedOnMain = 0;
    {
        AllocationCounter counter(512 * 1024);
        OLMServerManager::download("Stock.db", "2.0", false, std::nullopt, folder / "Stock.db", nullptr,
                                   [&](auto result) { outcome = std::move(result); });
        ASSERT_TRUE(fixture.waitFor([&] { return outcome.has_value(); }));
        platform::testing::settle();
        largeFreedOnMain = counter.largeFreedHere();
    }
    OLMServerManager::defaultManager().setLoginInfo(saved);
    EXPECT_TRUE(outcome->has_value());
    EXPECT_EQ(std::filesystem::file_size(folder / "Stock.db"), 1'500'002u);
    EXPECT_EQ(largeFreedOnMain, 0u);
    std::filesystem::remove_all(folder);
}

// A log line shows the first 64 KiB of a value: a long string or file
// inside it is not written whole first.
TEST(ReplyMemory, ALogLineOfALongValueWritesOnlyWhatItShows) {
    const platform::Value value(platform::Value::Array{
        platform::Value::Dictionary{{"name", "Roster.zip"}, {"data", platform::Data(std::vector<uint8_t>(2'000'000, 1))}},
        std::string(2'000'000, 's')});
    for (const size_t shown : {size_t{100}, size_t{64 * 1024}}) {
        int64_t peak = 0;
        std::string text;
        {
            AllocationCounter counter;
            text = kxXmlRpcDebugText(value, shown);
            peak = counter.peak();
        }
        EXPECT_LE(text.size(), shown + 3);
        EXPECT_LT(peak, static_cast<int64_t>(8 * shown + 4096)) << shown;
    }
}

#else

TEST(ReplyMemory, CountedByAddressSanitizer) { GTEST_SKIP() << "counted by AddressSanitizer's allocator"; }

#endif

} // namespace
} // namespace reply_memory_tests
} // namespace kx
