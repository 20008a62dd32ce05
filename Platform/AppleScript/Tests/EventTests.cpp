/*
 * Checks that an Apple event built from descriptors reaches the matching handler of a script, and
 * that the handler's value or error comes back. Two tests first pin down descriptors alone: list
 * positions and the layout of a handler call. The others use a fixture whose callEvent packs a
 * scan record and a device record into a call of scan_received, except the last, which sends an
 * event of its own. Scripts are executed without an explicit compile call, so syntax errors come
 * out of executeAppleEvent as well.
 */
#include "Platform/AppleScript/AppleScript.hpp"
#include "Platform/AppleScript/Tests/DescriptorText.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(DescriptorTest, ListsCountFromOneAndAppendPastTheEnd) {
    Descriptor list = Descriptor::list();
    // Position 1 is used again for "a", which pushes "b" to 2. 0 means after the last item and 9
    // lies past the end, so "c" and "d" are appended in turn.
    list.insertDescriptor(Descriptor::string("b"), 1);
    list.insertDescriptor(Descriptor::string("a"), 1);
    list.insertDescriptor(Descriptor::string("c"), 0);
    list.insertDescriptor(Descriptor::string("d"), 9);
    EXPECT_EQ(testing::describe(list), "{\"a\", \"b\", \"c\", \"d\"}");
    // 0 appends when inserting but names no item when reading, so it gives null just as 5 does in
    // a list of four.
    EXPECT_EQ(list.descriptorAtIndex(0), nullptr);
    EXPECT_EQ(list.descriptorAtIndex(4)->stringValue(), "d");
    EXPECT_EQ(list.descriptorAtIndex(5), nullptr);
}

TEST(DescriptorTest, SubroutineEventHasTheShapeOfAHandlerCall) {
    auto event = Descriptor::subroutineEvent("scan_received", {Descriptor::string("x")});
    EXPECT_EQ(event.eventClass(), fourCharCode("ascr"));
    EXPECT_EQ(event.eventID(), fourCharCode("psbr"));
    EXPECT_EQ(event.returnID(), -1);
    EXPECT_EQ(event.transactionID(), 0);
    EXPECT_EQ(event.paramDescriptorForKeyword(fourCharCode("snam"))->stringValue(), "scan_received");
    // The arguments travel as one list under this key, so a single argument still arrives as a
    // list of one item.
    EXPECT_EQ(event.paramDescriptorForKeyword(fourCharCode("----"))->numberOfItems(), 1u);
}

class EventTest : public ::testing::Test {
protected:
    Descriptor scanRecord() {
        // Built the long way, as the application builds it.
        Descriptor fields = Descriptor::list();
        // Labels and values alternate in one flat list, so these three pairs become six items.
        // Inserting at numberOfItems() + 1 keeps each value right behind its label.
        const std::pair<const char*, const char*> pairs[] = {{"scan_data", "4006381333931"}, {"scan_label", "Barcode"}, {"any_value", "4006381333931"}};
        for (const auto& [label, value] : pairs) {
            fields.insertDescriptor(Descriptor::string(label), fields.numberOfItems() + 1);
            fields.insertDescriptor(Descriptor::string(value), fields.numberOfItems() + 1);
        }
        Descriptor record = Descriptor::record();
        record.setDescriptor(fields, fourCharCode("usrf"));
        return record;
    }
    Descriptor deviceRecord() { return Descriptor::userRecord({{"device_name", "Pexor 5"}, {"device_type", "Barcode Scanner"}}); }
    Descriptor callEvent() {
        Descriptor event = Descriptor::appleEvent(fourCharCode("ascr"), fourCharCode("psbr"), -1, 0);
        event.setParamDescriptor(Descriptor::string("scan_received"), fourCharCode("snam"));
        Descriptor args = Descriptor::list();
        args.insertDescriptor(scanRecord(), 1);
        args.insertDescriptor(deviceRecord(), 2);
        event.setParamDescriptor(args, fourCharCode("----"));
        return event;
    }
};

TEST_F(EventTest, HandlerReceivesBothRecordsWithTheirLabels) {
    auto script = AppleScript::create(
        "on scan_received(theScan, theDevice)\n"
        "  return {scan_data of theScan, theScan's scan_label, device_name of theDevice, count of theScan}\n"
        "end scan_received");
    auto result = script->executeAppleEvent(callEvent());
    ASSERT_TRUE(result) << result.error().message;
    // Counting the record gives 3, its labelled fields, not the six entries of the flat list it
    // was built from.
    EXPECT_EQ(testing::describe(*result), "{\"4006381333931\", \"Barcode\", \"Pexor 5\", 3}");
}

TEST_F(EventTest, RecordsComeBackAsUserRecords) {
    auto script = AppleScript::create("on scan_received(s, d)\nreturn {seen:scan_data of s, n:2}\nend scan_received");
    auto result = script->executeAppleEvent(callEvent());
    ASSERT_TRUE(result);
    EXPECT_EQ(testing::describe(*result), "{seen:\"4006381333931\", n:2}");
    EXPECT_EQ(result->userField("n")->integerValue(), 2);
}

TEST_F(EventTest, ScriptWithoutTheHandlerFailsWith1708AndNoRange) {
    auto script = AppleScript::create("on something_else(a, b)\nend something_else\ndisplay dialog \"never\"");
    auto result = script->executeAppleEvent(callEvent());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().number, -1708);
    EXPECT_EQ(result.error().message, "«script» doesn’t understand the “scan_received” message.");
    // The call itself failed and no piece of the source is to blame, so the error has no range and
    // description() says so.
    EXPECT_FALSE(result.error().range);
    EXPECT_EQ(result.error().description(), "«script» doesn’t understand the “scan_received” message. @ no range");
}

TEST_F(EventTest, HandlerNamesMatchWithoutRegardToCase) {
    auto script = AppleScript::create("on Scan_Received(a, b)\nreturn \"ok\"\nend Scan_Received");
    auto result = script->executeAppleEvent(callEvent());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stringValue(), "ok");
}

TEST_F(EventTest, MissingRecordKeyIsACantGetErrorWithTheRange) {
    std::string source = "on scan_received(theScan, theDevice)\n  set v to ndef_text of theScan\nend scan_received";
    auto script = AppleScript::create(source);
    auto result = script->executeAppleEvent(callEvent());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().number, -1728);
    ASSERT_TRUE(result.error().range);
    EXPECT_EQ(source.substr(result.error().range->location, result.error().range->length), "ndef_text of theScan");
}

TEST_F(EventTest, SyntaxErrorSurfacesFromTheFirstCall) {
    auto script = AppleScript::create("on scan_received(theScan, theDevice)\n  set x to\nend scan_received");
    auto result = script->executeAppleEvent(callEvent());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().number, -2741);
    // The header line takes offsets 0 to 35 and its line break 36. The second line takes 37 to 46,
    // so the range at 47 is the line break found where the expression after "to" was expected.
    EXPECT_EQ(result.error().range, (TextRange{47, 1}));
}

TEST_F(EventTest, UnknownEventIsNotUnderstood) {
    auto script = AppleScript::create("1");
    auto result = script->executeAppleEvent(Descriptor::appleEvent(fourCharCode("abcd"), fourCharCode("efgh")));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().number, -1708);
}

}  // namespace
}  // namespace platform
