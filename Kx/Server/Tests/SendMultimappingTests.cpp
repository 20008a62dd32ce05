/*
 * Drives the upload of mapping tables through the public manager calls against a scripted peer,
 * then checks both the request that went out and the outcome that came back. The fixture sets a
 * succeeding reply first; a test fills the shared table source, may replace the reply, sends, and
 * only then reads the recorded request. Indexes depend on the view taken: the full parameter list
 * starts with two login values, so position 3 there is position 1 once the login is stripped.
 */
#include "Kx/CarrowinFoundation/AppInfo.hpp"
#include "Kx/Server/Operations/SendMultimapping.hpp"
#include "Kx/Server/Tests/OLMCallTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace kx {
namespace send_multimapping_tests {
namespace {

constexpr auto b64 = &testing::olmCallB64;
using testing::OLMCallPeerFixture;
using testing::ServicePeerAttachment;
using testing::servicePeerPlain;
using testing::servicePeerTable;
using testing::servicePeerValueReply;

// Tables the test fills; counts every read.
class MultimappingTestSource : public SendMultimappingDataSource {
public:
    // Left absent by default, so a test that wants an extra request header has to set it.
    std::optional<HeaderFields> fields;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    int64_t reportedRowCount = -1;  // -1: the size of `rows`
    std::vector<std::string> productColumns;
    std::vector<std::vector<std::string>> products;
    std::vector<std::vector<SendMultimappingAttachment>> attachments;
    // Mutable because the overrides are const, and atomic so that reads made on another thread
    // than the test's are still counted correctly.
    mutable std::atomic<int> reads{0};

    // The comma operator bumps the counter first and then yields the field, so even a read that
    // returns nothing is counted.
    std::optional<HeaderFields> headerFields() const override { return ++reads, fields; }
    std::vector<std::string> columnNames() const override { return ++reads, columns; }
    int64_t rowCount() const override {
        ++reads;
        // Only -1 selects the real size. Another negative number, such as -2, is handed out as it
        // stands, which lets a test report a count that contradicts the rows.
        return reportedRowCount == -1 ? static_cast<int64_t>(rows.size()) : reportedRowCount;
    }
    // The checked access throws for an index outside the rows instead of returning an empty row,
    // so a sender that reads too far does not go unnoticed.
    std::vector<std::string> row(int64_t index) const override { return ++reads, rows.at(index); }
    std::vector<std::string> productColumnNames() const override { return ++reads, productColumns; }
    int64_t productCount() const override { return ++reads, static_cast<int64_t>(products.size()); }
    std::vector<std::string> productRow(int64_t index) const override { return ++reads, products.at(index); }
    std::vector<SendMultimappingAttachment> productAttachments(int64_t index) const override {
        ++reads;
        // A product past the end of the list has no attachments, so tests that don't care about
        // them can leave the list empty while still adding products.
        return index < static_cast<int64_t>(attachments.size()) ? attachments[index]
                                                               : std::vector<SendMultimappingAttachment>{};
    }
};

class SendMultimappingPeerTest : public ::testing::Test {
protected:
    // An integer reply counts as success for the plain upload, so tests that look only at the
    // request need no reply of their own.
    SendMultimappingPeerTest() { fixture.peer.replyWith(200, servicePeerValueReply(1)); }

    std::optional<platform::Result<void>> send(int64_t seqNum = 5, std::optional<std::string> serial = "SN-1",
                                               std::optional<std::string> deviceName = "Desk") {
        // Two layers come back: the optional tells whether an outcome arrived at all, and the
        // result inside it whether the upload succeeded. Tests must check the outer one before
        // they touch the inner one.
        return fixture.outcomeOf<void>([&](OLMCompletion<void> done) {
            OLMServerManager::sendMultimapping("Map A", seqNum, serial, "a@b.c", std::nullopt, deviceName, source,
                                               std::move(done));
        });
    }
    // Parameters of the latest request with the login still in front. With no request the list is
    // empty, so a test that indexes it with at() throws instead of reading out of bounds.
    std::vector<platform::Value> sentParams() {
        const auto requests = fixture.peer.requests();
        return requests.empty() ? std::vector<platform::Value>{} : requests.back().methodCallParams();
    }

    OLMCallPeerFixture fixture;
    std::shared_ptr<MultimappingTestSource> source = std::make_shared<MultimappingTestSource>();
};

TEST_F(SendMultimappingPeerTest, LoginComesFirstAndTheVersionSixthAfterIt) {
    source->columns = {"Bin", "Qty"};
    // The empty cell and the non-ASCII letter must both survive the encoding and come back
    // unchanged from the decoded table.
    source->rows = {{"A1", "3"}, {"", "é"}};
    source->productColumns = {"SKU"};
    source->products = {{"P-1"}};
    source->fields = HeaderFields{{"X-Map", "1"}};
    const auto outcome = send();
    ASSERT_TRUE(outcome && outcome->has_value());
    // Strips the login values, so 9 parameters remain of the 11 sent, and the version stands at
    // index 5.
    const auto params = fixture.paramsWithoutLogin(0);
    ASSERT_EQ(params.size(), 9u);
    EXPECT_EQ(params[0], platform::Value(b64("Map A")));
    EXPECT_EQ(params[2], platform::Value(b64("SN-1")));
    EXPECT_EQ(params[3], platform::Value(b64("5")));
    EXPECT_EQ(params[4], platform::Value(b64(carrowin::AppInfo::uniqueID())));
    // The version travels as plain text, unlike its neighbours, which are Base64.
    EXPECT_EQ(params[5], platform::Value("1.1"));
    EXPECT_EQ(params[6], platform::Value(b64("a@b.c")));
    // The absent argument still takes up its place as an empty string; dropping it would shift the
    // device name after it.
    EXPECT_EQ(params[7], platform::Value(""));
    EXPECT_EQ(params[8], platform::Value(b64("Desk")));
    const auto* tables = params[1].array();
    ASSERT_TRUE(tables && tables->size() == 2);
    const auto first = servicePeerTable((*tables)[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "");
    EXPECT_EQ(first->columns, source->columns);
    EXPECT_EQ(first->rows, source->rows);
    const auto products = servicePeerTable((*tables)[1]);
    ASSERT_TRUE(products);
    EXPECT_EQ(products->name, "products");
    EXPECT_EQ(products->rows, source->products);
    EXPECT_EQ(fixture.peer.requests().front().value("X-Map"), "1");
}

TEST_F(SendMultimappingPeerTest, EmptyTablesSendASemicolonEach) {
    send();
    const auto params = sentParams();
    const auto* tables = params.at(3).array();
    ASSERT_TRUE(tables);
    // "Ow==" is Base64 for a single semicolon. The entries are name, columns and rows, so an empty
    // table has empty columns but still a row text.
    EXPECT_EQ((*tables)[0], platform::Value(platform::Value::Array{"", "", "Ow=="}));
    // The products table carries a fourth entry for the attachments, which is also a lone
    // semicolon when there are no products.
    EXPECT_EQ((*tables)[1], platform::Value(platform::Value::Array{b64("products"), "", "Ow==", "Ow=="}));
}

TEST_F(SendMultimappingPeerTest, AttachmentListKeepsOneSlotPerProduct) {
    source->products = {{"P-1"}, {"P-2"}};
    // The first product has no attachments and the second has one, given with a full path of which
    // only the last component may be sent.
    source->attachments = {{}, {{"/home/lena/scans/photo 1.jpg", "image", platform::Data::fromString("JPEG")}}};
    send();
    const auto products = servicePeerTable(sentParams().at(3).array()->at(1));
    ASSERT_TRUE(products);
    const auto text = b64("photo 1.jpg") + ":" + b64("image") + ":" + b64("JPEG");
    // A semicolon ends each product's slot. The first one closes the empty slot of P-1, and
    // without it the photo would be taken for an attachment of P-1.
    EXPECT_EQ(products->attachmentText, ";" + text + ";");
    ASSERT_EQ(products->attachments.size(), 2u);
    EXPECT_EQ(products->attachments[1],
              (std::vector<ServicePeerAttachment>{{"photo 1.jpg", "image", platform::Data::fromString("JPEG")}}));
}

TEST_F(SendMultimappingPeerTest, AttachmentWithoutNameLeavesAnEmptyText) {
    source->products = {{"P-1"}};
    source->attachments = {{{"", "image", platform::Data::fromString("lost")}, {"b.txt", "text", {}}}};
    send();
    const auto products = servicePeerTable(sentParams().at(3).array()->at(1));
    ASSERT_TRUE(products);
    // The nameless attachment shrinks to nothing, its content included, but its comma stays, so
    // b.txt remains second. The empty data of b.txt leaves nothing after its last colon.
    EXPECT_EQ(products->attachmentText, "," + b64("b.txt") + ":" + b64("text") + ":" + ";");
}

struct MultimappingValueCase {
    std::string name;
    int64_t seqNum;
    std::optional<std::string> serial;
    std::optional<std::string> deviceName;
    // The expected sequence number and serial are written in their encoded form, while the
    // expected device name is plain because the test decodes that parameter before comparing.
    std::string sentSeq;
    std::string sentSerial;
    std::optional<std::string> sentDevice;  // absent: the host name
};

class SendMultimappingValueTest : public SendMultimappingPeerTest,
                                  public ::testing::WithParamInterface<MultimappingValueCase> {};

TEST_P(SendMultimappingValueTest, OptionalValuesAndTheSequenceNumber) {
    const auto& param = GetParam();
    send(param.seqNum, param.serial, param.deviceName);
    const auto params = sentParams();
    // Two login values plus the nine of the call, whichever optional values are absent.
    ASSERT_EQ(params.size(), 11u);
    EXPECT_EQ(params[5], platform::Value(param.sentSeq));
    EXPECT_EQ(params[4], platform::Value(param.sentSerial));
    EXPECT_EQ(servicePeerPlain(params[10]), param.sentDevice.value_or(carrowin::AppInfo::deviceName()));
}

// "LTM=" is -3, "MA==" is 0 and "Uw==" is S, so a sequence number of zero is still sent as a
// digit. For both the serial and the device name, an empty string must act the same as an absent
// one.
INSTANTIATE_TEST_SUITE_P(
    Values, SendMultimappingValueTest,
    ::testing::Values(MultimappingValueCase{"NegativeSequenceKeepsItsSign", -3, "S", "D", "LTM=", "Uw==", "D"},
                      MultimappingValueCase{"AbsentSerialIsEmpty", 0, std::nullopt, "D", "MA==", "", "D"},
                      MultimappingValueCase{"EmptySerialIsEmpty", 0, "", "D", "MA==", "", "D"},
                      MultimappingValueCase{"EmptyDeviceNameIsTheHostName", 0, "S", "", "MA==", "Uw==", std::nullopt},
                      MultimappingValueCase{"AbsentDeviceNameIsTheHostName", 0, "S", std::nullopt, "MA==", "Uw==",
                                            std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(SendMultimappingPeerTest, NegativeCountReadsAsNoRows) {
    source->rows = {{"never"}};
    source->reportedRowCount = -2;
    send();
    // Index 2 of the first table is its row text. A lone semicolon shows that the count of -2 was
    // treated as zero and the existing row was never sent.
    EXPECT_EQ(sentParams().at(3).array()->at(0).array()->at(2), platform::Value("Ow=="));
}

TEST_F(SendMultimappingPeerTest, FailedLoginCheckReadsNoTable) {
    // Has to come before the send, since the login is checked when the call is made.
    OLMServerManager::defaultManager().setLoginInfo(std::nullopt);
    const auto outcome = send();
    ASSERT_TRUE(outcome && !outcome->has_value());
    EXPECT_EQ(outcome->error().localizedDescription(), "Credentials not set. Please fill log in info");
    // Zero reads, header fields and counts included, prove that the login check comes before the
    // source is touched.
    EXPECT_EQ(source->reads.load(), 0);
    EXPECT_EQ(fixture.peer.requestCount(), 0u);
}

// Used by both reply suites, which judge the same reply differently: the integer 1 is a success
// for the plain upload, but the transaction call needs an array.
struct MultimappingReplyCase {
    std::string name;
    KxXMLRPCValue reply;
    std::string error;  // empty: success
};

class SendMultimappingReplyTest : public SendMultimappingPeerTest,
                                  public ::testing::WithParamInterface<MultimappingReplyCase> {};

// The reply's type decides, not its content: even the text "OK" becomes an error with that text as
// its message.
TEST_P(SendMultimappingReplyTest, OnlyAStringReplyFails) {
    fixture.peer.replyWith(200, servicePeerValueReply(GetParam().reply));
    const auto outcome = send();
    ASSERT_TRUE(outcome);
    if (GetParam().error.empty()) {
        EXPECT_TRUE(outcome->has_value());
    } else {
        ASSERT_FALSE(outcome->has_value());
        EXPECT_TRUE(OLMError::is(outcome->error(), OLMError::Code::otherError));
        EXPECT_EQ(outcome->error().localizedDescription(), GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, SendMultimappingReplyTest,
                         ::testing::Values(MultimappingReplyCase{"TextOKIsAnError", "OK", "OK"},
                                           MultimappingReplyCase{"IntegerSucceeds", 1, ""},
                                           MultimappingReplyCase{"BooleanSucceeds", true, ""},
                                           MultimappingReplyCase{"StructSucceeds", KxXMLRPCValue::Members{{"a", 1}},
                                                                 ""}),
                         [](const auto& info) { return info.param.name; });

class SendMultimappingHalvexReplyTest : public SendMultimappingPeerTest,
                                        public ::testing::WithParamInterface<MultimappingReplyCase> {};

// Success needs an array of exactly two elements, the exact word "Success" and then a string. A
// bare string becomes the error message itself, and the other shapes tried here give one general
// message.
TEST_P(SendMultimappingHalvexReplyTest, OnlySuccessAndAnIdGiveTheTransaction) {
    fixture.peer.replyWith(200, servicePeerValueReply(GetParam().reply));
    const auto outcome = fixture.outcomeOf<ServerText>([&](OLMCompletion<ServerText> done) {
        OLMServerManager::sendHalvexTransaction("Map A", source, std::move(done));
    });
    ASSERT_TRUE(outcome);
    if (GetParam().error.empty()) {
        ASSERT_TRUE(outcome->has_value());
        // The first dereference opens the optional and the second the result, which leaves the
        // transaction's text.
        EXPECT_EQ(**outcome, "T-1");
    } else {
        ASSERT_FALSE(outcome->has_value());
        EXPECT_EQ(outcome->error().localizedDescription(), GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SendMultimappingHalvexReplyTest,
    ::testing::Values(MultimappingReplyCase{"SuccessAndAnId", KxXMLRPCValue::Array{"Success", "T-1"}, ""},
                      MultimappingReplyCase{"LowerCaseSuccess", KxXMLRPCValue::Array{"success", "T-1"},
                                            "Uploading response failure"},
                      MultimappingReplyCase{"OneElement", KxXMLRPCValue::Array{"Success"},
                                            "Uploading response failure"},
                      MultimappingReplyCase{"ThreeElements", KxXMLRPCValue::Array{"Success", "T-1", "x"},
                                            "Uploading response failure"},
                      MultimappingReplyCase{"NumericId", KxXMLRPCValue::Array{"Success", 1},
                                            "Uploading response failure"},
                      MultimappingReplyCase{"StringIsItsOwnError", "Busy", "Busy"}),
    [](const auto& info) { return info.param.name; });

// This call takes no serial, sequence number or device name, yet it sends the same nine parameters
// in the same order.
TEST_F(SendMultimappingPeerTest, HalvexLeavesTheOptionalValuesEmpty) {
    fixture.peer.replyWith(200, servicePeerValueReply(KxXMLRPCValue::Array{"Success", "T-1"}));
    fixture.outcomeOf<ServerText>([&](OLMCompletion<ServerText> done) {
        OLMServerManager::sendHalvexTransaction("Map A", source, std::move(done));
    });
    const auto params = fixture.paramsWithoutLogin(0);
    ASSERT_EQ(params.size(), 9u);
    EXPECT_EQ(params[2], platform::Value(""));
    // The sequence number is left empty here, not sent as an encoded 0, so the two cases can be
    // told apart in the request.
    EXPECT_EQ(params[3], platform::Value(""));
    EXPECT_EQ(params[5], platform::Value("1.1"));
    EXPECT_EQ(params[6], platform::Value(""));
    EXPECT_EQ(params[7], platform::Value(""));
    // The device name is the one optional value that is still filled in, with the same fallback as
    // in the plain upload.
    EXPECT_EQ(servicePeerPlain(params[8]), carrowin::AppInfo::deviceName());
}

} // namespace
} // namespace send_multimapping_tests
} // namespace kx
