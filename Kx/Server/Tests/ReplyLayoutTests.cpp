/*
 * Checks that operations read a reply the same way whether the XML is on one line or spread out
 * with indentation. Each operation is wrapped in a function that runs it on a fixture and turns
 * its result or error into one string, so results of different types fit in one table. The
 * parameterized test runs every row twice, first with the reply as written and then with the
 * peer's standard layout, and compares the strings. A separate test fixes the exact output of that
 * layout.
 */
#include "Kx/Server/OlmDatabaseInfo.hpp"
#include "Kx/Server/Tests/OLMCallTestSupport.hpp"
#include "Kx/Server/Tests/Peer/ServicePeerReplies.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace reply_layout_tests {
namespace {

using testing::KxServerCallFixture;
using testing::ServicePeer;
using Replies = testing::ServicePeerReplies;

template <class T>
using Outcome = std::expected<T, platform::Error>;

// Callers name T themselves, as in described<ServerText>(...), because it cannot be deduced from a
// lambda passed as std::function.
template <class T>
std::string described(const Outcome<T>& outcome, const std::function<std::string(const T&)>& text) {
    return outcome ? text(*outcome) : "error: " + outcome.error().localizedDescription();
}

// Success without a value has nothing to print, so it becomes "ok".
std::string described(const Outcome<void>& outcome) {
    return outcome ? "ok" : "error: " + outcome.error().localizedDescription();
}

// The comma depends on whether there is output so far, not on the position: "Ann" and "Bo" give
// "Ann,Bo", but an empty first text gets no comma after it.
std::string joined(const std::vector<ServerText>& texts) {
    std::string out;
    for (const auto& text : texts) out += (out.empty() ? "" : ",") + text.wholeUnmasked();
    return out;
}

using Run = std::function<std::string(KxServerCallFixture&)>;

// The Run constants keep no state and take the fixture as an argument, so one row can run the same
// operation twice against the same peer.
const Run kEmergencyEvent = [](KxServerCallFixture& fixture) {
    return described<ServerText>(fixture.completion<Outcome<ServerText>>([](auto done) {
        OLMServerManager::createEmergencyEvent("drill", OLMServerManager::EMAssignedMembers::allMembers, std::nullopt,
                                               done);
    }),
                                 [](const ServerText& name) { return "event " + name.wholeUnmasked(); });
};

// Prints each session in braces as key=value; pairs, so a member with an empty value stays
// visible, as in "{room=;}".
const Run kAttendeeSessions = [](KxServerCallFixture& fixture) {
    using Sessions = std::vector<ServerTextMap>;
    return described<Sessions>(
        fixture.completion<Outcome<Sessions>>([](auto done) { OLMServerManager::getAttendeeSessions(done); }),
        [](const Sessions& sessions) {
            std::string out;
            for (const auto& session : sessions) {
                out += "{";
                for (const auto& [key, value] : session) out += key.wholeUnmasked() + "=" + value.wholeUnmasked() + ";";
                out += "}";
            }
            return out;
        });
};

const Run kSetParameters = [](KxServerCallFixture& fixture) {
    return described(fixture.completion<Outcome<void>>(
        [](auto done) { OLMServerManager::setParameters({{"action_name", "x"}}, done); }));
};

// Both labels are printed even when a list is empty, which shows which of the two was filled.
const Run kGroupMembers = [](KxServerCallFixture& fixture) {
    using Members = OLMServerManager::GroupMembers;
    return described<Members>(fixture.completion<Outcome<Members>>([](auto done) {
        OLMServerManager::downloadGroupMembers("2.1", "3.4", done);
    }),
                              [](const Members& members) {
                                  return "managers " + joined(members.managers) + " members " + joined(members.members);
                              });
};

const Run kSettings = [](KxServerCallFixture& fixture) {
    return described<OLMAccountSettings>(fixture.completion<Outcome<OLMAccountSettings>>([](auto done) {
        OLMServerManager::downloadSettings("2.1", "3.4", done);
    }),
                                         [](const OLMAccountSettings& settings) {
                                             return "pin " + settings.pin;
                                         });
};

// Missing fields show up in the text too: a size that was not sent prints as 0 and an empty
// checksum leaves nothing before the semicolon.
const Run kFilesList = [](KxServerCallFixture& fixture) {
    using List = OLMServerManager::DatabaseList;
    return described<List>(fixture.completion<Outcome<List>>([](auto done) {
        OLMServerManager::getFilesList("roster", done);
    }),
                           [](const List& list) {
                               std::string out;
                               for (const auto& info : list) {
                                   out += info->fileName.wholeUnmasked() + " " + std::to_string(info->fileSize) + " " +
                                          info->modificationDate.wholeUnmasked() + " " + info->md5.wholeUnmasked() + ";";
                               }
                               return out;
                           });
};

// One row of the table: the reply in its one-line form, the operation to run on it and the text
// expected from both layouts. The name becomes the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct ReplyLayoutCase {
    std::string name;
    std::string reply;
    Run run;
    std::string outcome;
};

class ReplyLayoutTest : public ::testing::TestWithParam<ReplyLayoutCase> {
protected:
    KxServerCallFixture fixture;
};

TEST_P(ReplyLayoutTest, StandardLayoutGivesTheResultOfTheOneLineReply) {
    const auto& row = GetParam();
    // standardLayout returns text it cannot read unchanged. Such a row would compare the same
    // reply with itself, so it fails here.
    ASSERT_NE(ServicePeer::standardLayout(row.reply), row.reply);
    fixture.peer.replyWith(200, row.reply);
    const auto oneLine = row.run(fixture);
    EXPECT_EQ(oneLine, row.outcome);
    // Only the layout changes. The reply set above stays in place, so both runs read the same
    // content.
    fixture.peer.setReplyLayout(ServicePeer::ReplyLayout::standard);
    EXPECT_EQ(row.run(fixture), oneLine);
    // One request per run, so the second result was not taken from the first.
    EXPECT_EQ(fixture.peer.requestCount(), 2u);
}

// A fault takes the place of the params element. Its string and code both reach the message,
// giving "Request fault: Too many parameters (4)".
const std::string kFault =
    "<?xml version=\"1.0\"?>\n<methodResponse><fault><value><struct><member><name>faultCode</name><value><int>4</int>"
    "</value></member><member><name>faultString</name><value><string>Too many parameters</string></value></member>"
    "</struct></value></fault></methodResponse>";

// The rows favour replies where added whitespace or a nil could change the reading: a member
// without a value, an empty value, JSON inside a string, and faults or error texts. The room
// member without a value must stay as an empty text, and "Other.zip", sent without a size, must
// report 0. In the two JSON rows the data is in the second array element. A null managers list
// counts as empty, which explains the two spaces in "managers  members Ann,Bo".
INSTANTIATE_TEST_SUITE_P(
    Operations, ReplyLayoutTest,
    ::testing::Values(
        ReplyLayoutCase{"EmergencyEventStruct",
                        Replies::reply(Replies::structure(
                            {{"status", Replies::string("Success")}, {"name", Replies::string("Drill & co")}})),
                        kEmergencyEvent, "event Drill & co"},
        ReplyLayoutCase{"EmergencyEventFault", kFault, kEmergencyEvent, "error: Request fault: Too many parameters (4)"},
        ReplyLayoutCase{"AttendeeSessionsWithAMemberWithoutValue",
                        Replies::reply(Replies::array(
                            {Replies::structure({{"id", Replies::string("7")}, {"name", Replies::string("Morning")}}),
                             "<value><struct><member><name>room</name></member></struct></value>"})),
                        kAttendeeSessions, "{id=7;name=Morning;}{room=;}"},
        ReplyLayoutCase{"AttendeeSessionsNumberFails",
                        Replies::reply(Replies::array({Replies::integer(3)})), kAttendeeSessions,
                        "error: Unexpected server response"},
        ReplyLayoutCase{"SetParametersEmptyValue", Replies::reply("<value></value>"), kSetParameters, "ok"},
        ReplyLayoutCase{"SetParametersServiceError",
                        Replies::reply(Replies::string("Error: Invalid username or password")), kSetParameters,
                        "error: Invalid username or password"},
        ReplyLayoutCase{"GroupMembersJsonWithNull",
                        Replies::reply(Replies::array(
                            {Replies::string("x"),
                             Replies::string(R"({"Group managers":null,"Group members":["Ann","Bo"]})")})),
                        kGroupMembers, "managers  members Ann,Bo"},
        ReplyLayoutCase{"SettingsJson",
                        Replies::reply(Replies::array(
                            {Replies::string("x"), Replies::string("{\n  \"PIN\": \"4711\"\n}")})),
                        kSettings, "pin 4711"},
        ReplyLayoutCase{"FileListOfStructs",
                        Replies::reply(Replies::array(
                            {Replies::structure({{"fileName", Replies::string("Stock.zip")},
                                                 {"fileSize", Replies::integer(2048)},
                                                 {"modificationDate", Replies::string("2026-01-02 03:04:05")},
                                                 {"md5", Replies::string("abc")}}),
                             Replies::structure({{"fileName", Replies::string("Other.zip")},
                                                 {"modificationDate", Replies::string("2026-02-03 04:05:06")},
                                                 {"md5", "<value></value>"}})})),
                        kFilesList, "Stock.zip 2048 2026-01-02 03:04:05 abc;Other.zip 0 2026-02-03 04:05:06 ;"}),
    [](const auto& info) { return info.param.name; });

TEST(ReplyLayout, StandardLayoutPutsEveryElementOnItsLineAndNullAsNil) {
    // The three members cover a plain leaf, an empty value and a nested array whose text needs
    // escaping.
    const auto reply = Replies::reply(Replies::structure(
        {{"a", Replies::integer(5)}, {"b", "<value></value>"}, {"c", Replies::array({Replies::string("x<y")})}}));
    const auto withoutValue = "<?xml version=\"1.0\"?><methodResponse><params><param><value><struct><member><name>d"
                              "</name></member></struct></value></param></params></methodResponse>";
    // Compared character by character, including the final line break. Each level adds one space,
    // an element that holds text stays on one line, the declaration gains an encoding, and "x<y"
    // remains escaped. The empty value of "b" turns into a nil element.
    EXPECT_EQ(ServicePeer::standardLayout(reply), R"(<?xml version="1.0" encoding="UTF-8"?>
<methodResponse>
 <params>
  <param>
   <value>
    <struct>
     <member>
      <name>a</name>
      <value>
       <int>5</int>
      </value>
     </member>
     <member>
      <name>b</name>
      <value>
       <nil/>
      </value>
     </member>
     <member>
      <name>c</name>
      <value>
       <array>
        <data>
         <value>
          <string>x&lt;y</string>
         </value>
        </data>
       </array>
      </value>
     </member>
    </struct>
   </value>
  </param>
 </params>
</methodResponse>
)");
    // A member with no value element at all gains one holding nil, so both kinds of missing value
    // end up in the same form.
    EXPECT_NE(ServicePeer::standardLayout(withoutValue).find("<name>d</name>\n      <value>\n       <nil/>\n"),
              std::string::npos)
        << ServicePeer::standardLayout(withoutValue);
    // Text that is not XML comes back unchanged, which is what the inequality check in the
    // parameterized test relies on.
    EXPECT_EQ(ServicePeer::standardLayout("not xml"), "not xml");
}

} // namespace
} // namespace reply_layout_tests
} // namespace kx
