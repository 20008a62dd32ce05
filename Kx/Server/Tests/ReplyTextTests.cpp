// A reply of the wrong shape shows in error messages and log lines cut after
// 64 KiB with its whole length, its secrets hidden, whatever its size.
#include "Kx/CarrowinFoundation/Tests/KxLogCapture.hpp"
#include "Kx/Server/Operations/DownloadDatabases.hpp"
#include "Kx/Server/Operations/GetPictureOperation.hpp"
#include "Kx/Server/Operations/OLMProfileInfo.hpp"
#include "Kx/Server/Operations/UploadPersistData.hpp"
#include "Kx/Server/ServerText.hpp"
#include "Kx/Server/Tests/OLMCallTestSupport.hpp"
#include "Kx/Server/Tests/Peer/ServicePeer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace kx {
namespace reply_text_tests {
namespace {

using platform::Value;
using testing::OLMCallPeerFixture;
using testing::ServicePeer;

// About 100 KB of text once written, a settings text with a PIN and a pass
// phrase first.
const Value& longReply() {
    // Built on the first call and kept for the whole run, so the reference given out stays valid.
    // The 7,000 entries take 10 to 13 bytes each as JSON, about 90,000 in all, which is past the
    // 64 KiB cut.
    static const Value value = [] {
        // The secrets go in the first item so that they fall inside the part that is shown. Near
        // the end they would be cut away, and the checks that they are absent would pass with no
        // masking at all. The item is a string that holds JSON, not a nested object, so its quotes
        // are escaped once the array is written.
        Value::Array items{Value(R"({"PIN":"975312","Password phrase":"Phr4seValue"})")};
        for (int item = 0; item < 7'000; ++item) items.emplace_back("entry " + std::to_string(item));
        return Value(std::move(items));
    }();
    return value;
}

const std::string& lengthNote() {
    // The length is that of the whole value before it is masked or cut. A length taken from the
    // masked text would not match, as a mask need not be as long as what it hides.
    static const std::string note = "\u2026 (" + std::to_string(longReply().compactJson().size()) + " bytes)";
    return note;
}

constexpr std::string_view kBadResponse = "Bad server response: ";

// A failed ASSERT here returns from this helper alone, and the calling test goes on. That is why
// the caller has nothing to clean up and the prefix is checked first.
void expectBoundedMessage(const std::string& message) {
    ASSERT_TRUE(message.starts_with(kBadResponse)) << message.substr(0, 200);
    // The bound is exact: 21 bytes of prefix, the 64 KiB shown and the note. One more byte of the
    // reply in the message fails it.
    EXPECT_LE(message.size(), kBadResponse.size() + loggedReplyLength + lengthNote().size());
    // The min keeps the start of the excerpt from going below zero: for a message of 50 bytes,
    // size() - 200 would wrap round and substr would throw.
    EXPECT_TRUE(message.ends_with(lengthNote())) << message.substr(message.size() - std::min<size_t>(message.size(), 200));
    EXPECT_EQ(message.find("975312"), std::string::npos);
    EXPECT_EQ(message.find("Phr4seValue"), std::string::npos);
}

using Done = std::function<void(std::optional<platform::Error>)>;

// Turns a completion for one result type into one that passes on just the error, so that calls
// with different results fit one table. The result type must be named at the call, since it cannot
// be deduced from `done`. The value of a successful call is dropped.
template <class Result>
auto reporting(Done done) {
    return [done = std::move(done)](const Result& result) {
        // The second branch names its optional type so that both branches have a common type;
        // nullopt and a bare error have none.
        done(result ? std::nullopt : std::optional<platform::Error>(result.error()));
    };
}

// One row: a server call and the place where its long reply is expected to show, either the
// failure's message or a log line.
struct ReplyTextCase {
    std::string name;
    // Must run the completion it is given whether the call succeeds or fails, as the test waits
    // for that.
    std::function<void(Done)> call;
    // The log line that shows the reply; the failure's message starts with
    // "Bad server response: " when it is not set.
    std::optional<std::string> logLine = {};
};

class ReplyTextTest : public ::testing::TestWithParam<ReplyTextCase> {};

TEST_P(ReplyTextTest, ALongReplyShowsItsFirst64KiBAndItsLength) {
    // Declared before the fixture, so it exists before the peer is set up and is destroyed after
    // it.
    carrowin::testing::KxLogCapture capture;
    OLMCallPeerFixture fixture;
    fixture.peer.replyWith(200, ServicePeer::valueReply(longReply()));
    // The outer optional tells whether the completion has run, the inner one whether it brought an
    // error. A call that succeeds leaves the outer one set and the inner one empty, which a single
    // optional could not tell from a call still under way.
    std::optional<std::optional<platform::Error>> outcome;
    GetParam().call([&](std::optional<platform::Error> error) { outcome = std::move(error); });
    ASSERT_TRUE(fixture.waitFor([&] { return outcome.has_value(); }));
    // The wait ends as soon as the completion has run. The log is read after settling, so that
    // lines written just after it are checked for secrets too.
    platform::testing::settle();
    const auto log = capture.text();
    // Without a log line the call has to fail, because the text is looked for in its error. With
    // one, the outcome is not looked at and the row rests on the log alone.
    if (!GetParam().logLine) {
        ASSERT_TRUE(*outcome);
        expectBoundedMessage((*outcome)->localizedDescription());
    } else {
        // The start of the value is part of what is sought, so another line with the same prefix
        // does not match. The backslashes are in the log itself: the first item is a string, and
        // its quotes are escaped in the array's JSON.
        const auto line = log.find(*GetParam().logLine + "[\"{\\\"PIN\\\":");
        ASSERT_NE(line, std::string::npos);
        // If no newline follows, `end` is npos and the length check below fails, while substr
        // simply takes the rest.
        const auto end = log.find('\n', line);
        EXPECT_NE(log.substr(line, end - line).find(lengthNote()), std::string::npos);
        EXPECT_LE(end - line, 2 * loggedReplyLength);
    }
    EXPECT_EQ(log.find("975312"), std::string::npos);
    EXPECT_EQ(log.find("Phr4seValue"), std::string::npos);
    // The reply line of every operation (its text and its value, 64 KiB
    // each), the one line that shows the value or the failure, and the few
    // short lines of a call.
    EXPECT_LT(log.size(), 3 * loggedReplyLength + 16 * 1024);
}

// The first four rows expect a failure with the bad response message, the last three a log line.
// The names become part of the test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Operations, ReplyTextTest,
    ::testing::Values(
        ReplyTextCase{"ValidUses",
                      [](Done done) {
                          OLMServerManager::checkValidUses("b1", reporting<std::expected<int64_t, platform::Error>>(done));
                      }},
        ReplyTextCase{"ProfileList",
                      [](Done done) {
                          OLMServerManager::downloadProfileList(
                              OLMProfileType::mobileGrid,
                              reporting<std::expected<std::vector<OLMProfileInfo>, platform::Error>>(done));
                      }},
        ReplyTextCase{"DatabaseList",
                      [](Done done) {
                          OLMServerManager::getDatabaseList(
                              "1.0", true, reporting<platform::Result<OLMServerManager::DatabaseList>>(done));
                      }},
        ReplyTextCase{"FileContent",
                      [](Done done) {
                          OLMServerManager::downloadFileContent("a.csv", "csv",
                                                                reporting<platform::Result<ServerText>>(done));
                      }},
        ReplyTextCase{"GridList",
                      [](Done done) {
                          OLMServerManager::getGridList(reporting<platform::Result<OLMServerManager::GridList>>(done));
                      },
                      "[OLM] response: "},
        ReplyTextCase{"EmergencyEvent",
                      [](Done done) {
                          OLMServerManager::createEmergencyEvent(
                              "fire", OLMServerManager::EMAssignedMembers::checkedIn, std::nullopt,
                              reporting<std::expected<ServerText, platform::Error>>(done));
                      },
                      "[OLM] response: "},
        ReplyTextCase{"Checkin",
                      [](Done done) {
                          OLMServerManager::uploadCheckin({{"Badge", "1"}}, "s1", "Badge",
                                                          reporting<platform::Result<UploadCheckinResponse>>(done));
                      },
                      "response: "}),
    [](const auto& info) { return info.param.name; });

// An error text of the server reaches the failure's message, and the log
// line of the failure, only as a reply is shown: cut, with its length, and
// masked.
TEST(ReplyText, ALongErrorTextIsLoggedCutAndMasked) {
    carrowin::testing::KxLogCapture capture;
    testing::KxServerPeerFixture fixture;
    // The secrets follow "Error: " directly, so they are in the part shown. With the 10,000
    // entries after them the text without that prefix is 48 + 108,890 = 108,938 bytes.
    std::string text = R"(Error: {"PIN":"975312","Password phrase":"Phr4seValue"})";
    for (int item = 0; item < 10'000; ++item) text += " entry " + std::to_string(item);
    fixture.peer.replyWith(200, ServicePeer::stringReply(text));
    auto operation = testing::KxServerTestOperation::create();
    OLMServerManager::defaultManager().execute(operation);
    ASSERT_TRUE(fixture.waitFor([&] { return operation->ended(); }));
    platform::testing::settle();
    // This has to stop the test when it fails, since front() on an empty list is undefined.
    ASSERT_EQ(operation->failures.size(), 1u);
    // The 7 bytes left out are "Error: ", which marks the text as an error and is not part of the
    // failure's message.
    EXPECT_EQ(operation->failures.front().localizedDescription(), loggedText(text.substr(7)));
    const auto log = capture.text();
    const auto line = log.find("[OLM] failed: ");
    ASSERT_NE(line, std::string::npos);
    // The search starts at the failure's line, so a note in an earlier line does not count. The
    // length told is that of the text without its prefix, 108938, and the closing quote and data
    // field show that the line goes on after the cut.
    EXPECT_NE(log.find(" (" + std::to_string(text.size() - 7) + " bytes)\", data = ", line), std::string::npos);
    EXPECT_EQ(log.find("975312"), std::string::npos);
    EXPECT_EQ(log.find("Phr4seValue"), std::string::npos);
    EXPECT_LT(log.size(), 3 * loggedReplyLength + 16 * 1024);
}

// A refused reply's header fields are the server's text: its "FAIL" line
// shows them as a long reply is shown. The HTTP client takes at most
// 300 KB of header fields, so four fields of 50 KB stand for a long text.
TEST(ReplyText, AFailedReplysHeaderFieldsAreLoggedCutAndMasked) {
    carrowin::testing::KxLogCapture capture;
    testing::KxServerPeerFixture fixture;
    std::vector<std::pair<std::string, std::string>> fields;
    size_t length = 0;
    for (int field = 0; field < 4; ++field) {
        // The first field alone carries a secret, at its start, where the cut cannot remove it.
        // Each value grows to at least 50,000 bytes, so two of them are already longer than the
        // part shown.
        std::string value = field == 0 ? R"({"PIN":"975312"} )" : "";
        while (value.size() < 50'000) value += "trace " + std::to_string(value.size()) + "; ";
        fields.emplace_back("X-Trace-" + std::to_string(field), value);
    }
    // The handler takes its own copy of the fields, because the originals are still needed below
    // to add up their lengths.
    fixture.peer.respondWith([fields](const ServicePeer::Request&) -> std::optional<ServicePeer::Reply> {
        return ServicePeer::Reply{503, "busy", fields};
    });
    auto operation = testing::KxServerTestOperation::create();
    OLMServerManager::defaultManager().execute(operation);
    ASSERT_TRUE(fixture.waitFor([&] { return operation->ended(); }));
    platform::testing::settle();
    const auto log = capture.text();
    const auto start = log.find("[OLM] FAIL: response: 503");
    ASSERT_NE(start, std::string::npos) << log.substr(0, 2000);
    const auto line = log.substr(start, log.find('\n', start) - start);
    // The fields as the server sent them, in order, with the peer's own
    // fields among them: the line tells a length at least theirs.
    const auto note = line.find("\u2026 (");
    ASSERT_NE(note, std::string::npos) << line.substr(0, 300);
    // A field is counted as its name, two bytes for the colon and space, and its value: for
    // X-Trace-0 that is 9 + 2 and at least 50,000.
    for (const auto& [name, value] : fields) length += name.size() + 2 + value.size();
    // The note begins with 5 bytes before its digits: three for the ellipsis in UTF-8, a space and
    // a parenthesis. stoull then stops by itself at the space after the number.
    EXPECT_GE(std::stoull(line.substr(note + 5)), length);
    // The note's position is the length of all that comes before it: the line's own start, given
    // 256 bytes of room, and the part of the fields that is shown.
    EXPECT_LE(note, loggedReplyLength + 256);
    EXPECT_LE(line.size(), loggedReplyLength + 512);
    // Shows that the field did reach the line and that its name and key are kept. Without this the
    // check below would also pass if the field were missing.
    EXPECT_NE(line.find(R"(X-Trace-0: {"PIN":"*****"})"), std::string::npos) << line.substr(0, 300);
    EXPECT_EQ(log.find("975312"), std::string::npos);
}

// A server text of about 1 MB with a secret first.
const std::string& megabyteText() {
    static const std::string text = [] {
        std::string out = R"({"PIN":"975312"} )";
        // The loop stops at the first piece that reaches 1,000,000 bytes, so the text is never
        // shorter than that. The length check of the log line tests relies on it.
        for (int line = 0; out.size() < 1'000'000; ++line) out += "trace line " + std::to_string(line) + "; ";
        return out;
    }();
    return text;
}

// The long text goes into the XML as it is, which works because it has quotes and braces but no
// "<" or "&". Whoever changes megabyteText must keep it so or escape it here. The fault code 4 is
// what the "fault[4]='" row looks for.
std::string megabyteFault() {
    return "<?xml version=\"1.0\"?><methodResponse><fault><value><struct><member><name>faultCode</name><value>"
           "<int>4</int></value></member><member><name>faultString</name><value><string>" +
           megabyteText() + "</string></value></member></struct></value></fault></methodResponse>";
}

// A file list of about 1 MB whose first entry, "Stock.db", pairs with a
// local file; its md5 or its name is the long text.
std::string megabyteList(bool longMd5) {
    // With `longMd5` the list has one entry and its md5 is the long text. Without it no single
    // text is long: 12,002 short entries make up the length, which tests the cut of a whole list.
    std::vector<Value::Dictionary> entries;
    // Neither md5 given here can equal that of the local file, since an MD5 sum in hex has 32
    // digits.
    entries.push_back({{"fileName", Value("Stock.db")},
                       {"modificationDate", Value("2026-01-02 03:04:05")},
                       {"md5", Value(longMd5 ? megabyteText() : std::string("abc"))}});
    if (!longMd5) {
        // The secret is a file name in the second entry, early enough to fall within the first 64
        // KiB of the list.
        entries.push_back({{"fileName", Value(R"({"PIN":"975312"}.db)")},
                           {"modificationDate", Value("2026-01-02 03:04:05")},
                           {"md5", Value("abc")}});
        // Names, dates and sums with their keys come to at least 89 bytes an entry, so 12,000
        // entries pass 1,000,000 bytes.
        for (int entry = 0; entry < 12'000; ++entry) {
            entries.push_back({{"fileName", Value("Roster-" + std::to_string(entry) + ".db")},
                               {"modificationDate", Value("2026-01-02 03:04:05")},
                               {"md5", Value("0cc175b9c0f1b6a8831399e269772661")}});
        }
    }
    return ServicePeer::fileListReply(entries);
}

// The local copy that the update checks pair "Stock.db" with.
const std::filesystem::path& localFolder() {
    // The process id keeps test processes that run at the same time out of each other's folder.
    // Within one process all cases share the path, and the test body makes the folder and removes
    // it again.
    static const auto folder =
        std::filesystem::temp_directory_path() / ("reply-text-lines-" + std::to_string(::getpid()));
    return folder;
}

// Gives the path alone; the test body writes the file before it starts the call.
std::vector<std::filesystem::path> localStock() { return {localFolder() / "Stock.db"}; }

// One row: the reply to serve, the call that reads it and the start of the log line to examine.
// Several rows share a reply and a call and differ just in the line, as one call logs the server's
// text in more than one place.
struct LogLineCase {
    std::string name;
    std::string reply;
    // Starts the call; what it gives tells when the call is over.
    std::function<std::function<bool()>()> call;
    // Found at its first occurrence in the log, so it must not also begin an earlier, unrelated
    // line.
    std::string line;
};

// GoogleTest finds this through the type's namespace, so it must stay beside the type. Without it
// a failure would print the row's raw bytes in place of its name.
void PrintTo(const LogLineCase& row, std::ostream* out) { *out << row.name; }

class LongServerTextLogLineTest : public ::testing::TestWithParam<LogLineCase> {};

// Each line that shows a text of the server shows its first 64 KiB and its
// whole length, its secrets hidden, whatever the text's length.
TEST_P(LongServerTextLogLineTest, ShowsTheFirst64KiBWithTheLengthAndNoSecret) {
    carrowin::testing::KxLogCapture capture;
    OLMCallPeerFixture fixture;
    std::filesystem::create_directories(localFolder());
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the call starts.
    std::ofstream(localFolder() / "Stock.db") << "local";
    fixture.peer.replyWith(200, GetParam().reply);
    // The call starts here, not when the table is built, since the peer must have its reply first.
    // What comes back is the condition to wait for.
    const auto over = GetParam().call();
    ASSERT_TRUE(fixture.waitFor(over));
    platform::testing::settle();
    // Removed ahead of the checks, because a failed ASSERT below returns at once and would leave
    // the folder behind.
    std::filesystem::remove_all(localFolder());
    const auto log = capture.text();
    const auto start = log.find(GetParam().line);
    ASSERT_NE(start, std::string::npos) << log.substr(0, 2000);
    const auto line = log.substr(start, log.find('\n', start) - start);
    const auto note = line.find("\u2026 (");
    ASSERT_NE(note, std::string::npos) << line.substr(0, 300);
    // The number has to be the length of the whole text, not of the part shown, which would be
    // about 65,536.
    EXPECT_GE(std::stoull(line.substr(note + 5)), 1'000'000u) << line.substr(note, 40);
    // Leaves room for two cut texts in one line, with 4,096 bytes for the words around them.
    EXPECT_LE(line.size(), 2 * loggedReplyLength + 4096);
    // Every text the line shows stops at 64 KiB, where its length is told.
    size_t from = 0;
    // Walks from note to note. The first stretch is measured from the start of the line and later
    // ones from the parenthesis that closes the note before, so two texts in one line are each
    // held to the limit, with 512 bytes for the words between them.
    for (auto cut = line.find("\u2026 ("); cut != std::string::npos; cut = line.find("\u2026 (", cut + 1)) {
        EXPECT_LE(cut - from, loggedReplyLength + 512) << line.substr(cut, 40);
        from = line.find(')', cut);
        ASSERT_NE(from, std::string::npos);
    }
    EXPECT_EQ(log.find("975312"), std::string::npos);
    // Nothing else in the log is long: each text shown is cut.
    size_t cuts = 0;
    // Each ellipsis in the log allows one text of 64 KiB, and 32 KiB are left for all other lines.
    // Three cuts allow 3 x 65,600 + 32,768 = 229,568 bytes; a megabyte logged whole would add its
    // length but no ellipsis, and so go past the limit.
    for (auto at = log.find("\u2026"); at != std::string::npos; at = log.find("\u2026", at + 1)) ++cuts;
    EXPECT_LT(log.size(), cuts * (loggedReplyLength + 64) + 32 * 1024) << cuts;
}

using Over = std::function<bool()>;

// Runs a plain operation through the manager. The condition captures the operation, so it can
// still be asked after this function has returned.
Over operationCall() {
    auto operation = testing::KxServerTestOperation::create();
    OLMServerManager::defaultManager().execute(operation);
    return [operation] { return operation->ended(); };
}

// A completion that tells the call is over.
template <class Result>
std::pair<std::function<void(Result)>, Over> ending() {
    // The completion and the condition share the flag through a shared pointer, so both stay
    // usable after this frame is gone, in whatever order they are dropped. The result is ignored:
    // success and failure both end the call.
    auto over = std::make_shared<bool>(false);
    return {[over](Result) { *over = true; }, [over] { return *over; }};
}

// The awaitable form, started.
template <class T>
Over started(platform::Task<T> made) {
    // std::function needs a target that can be copied, which a shared pointer provides whatever
    // the task allows. It also keeps the task alive for as long as the condition is asked.
    auto task = std::make_shared<platform::Task<T>>(std::move(made));
    task->start();
    return [task] { return task->isDone(); };
}

using ListResult = platform::Result<OLMServerManager::DatabaseList>;
using List = OLMServerManager::DatabaseList;

// The long text is at least 1,000,000 bytes by itself, so the length told still reaches the limit
// once the "Error: " prefix is taken off.
std::string errorReply() { return ServicePeer::stringReply("Error: " + megabyteText()); }

// A check-in reply whose JSON object names a status of about 1 MB.
std::string checkinMembersReply() {
    // dump() escapes the quotes inside the status, so the secret arrives one level deeper than in
    // the other replies, as {\"PIN\":\"975312\"}, and must be hidden in that form too.
    return ServicePeer::stringReply(nlohmann::json{{"status", megabyteText()}, {"count", "1"}}.dump());
}

// Calls that exist both with a completion and as an awaitable have a row for each form with the
// same expected line, so the two must log alike. A change to the wording of such a line has to be
// made in both.
INSTANTIATE_TEST_SUITE_P(
    Lines, LongServerTextLogLineTest,
    ::testing::Values(
        LogLineCase{"FaultInTheReplyLine", megabyteFault(), operationCall, "fault[4]='"},
        LogLineCase{"FaultFailure", megabyteFault(), operationCall, "[OLM] failed: "},
        LogLineCase{"ErrorTextFailure", errorReply(), operationCall, "[OLM] failed: "},
        LogLineCase{"ListVersion1Failure", errorReply(),
                    [] {
                        auto [complete, over] = ending<ListResult>();
                        OLMServerManager::getDatabaseInfo({"1.0"}, std::nullopt, complete);
                        return over;
                    },
                    "failed to get list ver.1: "},
        LogLineCase{"ListVersion3Failure", errorReply(),
                    [] {
                        // The added "3.0" is what makes the expected line speak of ver.3 instead
                        // of ver.1.
                        auto [complete, over] = ending<ListResult>();
                        OLMServerManager::getDatabaseInfo({"1.0", "3.0"}, std::nullopt, complete);
                        return over;
                    },
                    "failed to get list ver.3: "},
        LogLineCase{"AwaitedListVersion1Failure", errorReply(),
                    [] { return started(OLMServerManager::getDatabaseInfo({"1.0"}, std::nullopt)); },
                    "failed to get list ver.1: "},
        LogLineCase{"AwaitedListVersion3Failure", errorReply(),
                    [] { return started(OLMServerManager::getDatabaseInfo({"1.0", "3.0"}, std::nullopt)); },
                    "failed to get list ver.3: "},
        LogLineCase{"CustomListFailure", errorReply(),
                    [] {
                        auto [complete, over] = ending<ListResult>();
                        // No version is passed here, yet the line expected is the one for ver.3.
                        OLMServerManager::checkForServerCustomDBUpdates(localStock(), complete);
                        return over;
                    },
                    "failed to get list ver.3: "},
        LogLineCase{"ListedEntries", megabyteList(false),
                    [] {
                        auto [complete, over] = ending<ListResult>();
                        OLMServerManager::checkForServerUpdates(localStock(), {"1.0"}, std::nullopt, complete);
                        return over;
                    },
                    "UPDATED? infos: "},
        LogLineCase{"KeptEntries", megabyteList(true),
                    [] {
                        // This line shows the entries that were kept, so the length has to come
                        // from the one entry paired with the local file. That is why its md5 is
                        // the long text here.
                        auto [complete, over] = ending<ListResult>();
                        OLMServerManager::checkForServerUpdates(localStock(), {"1.0"}, std::nullopt, complete);
                        return over;
                    },
                    "UPDATED? result: "},
        LogLineCase{"AwaitedListedEntries", megabyteList(false),
                    [] { return started(OLMServerManager::checkForServerUpdates(localStock(), {"1.0"}, std::nullopt)); },
                    "UPDATED? infos: "},
        LogLineCase{"AwaitedKeptEntries", megabyteList(true),
                    [] { return started(OLMServerManager::checkForServerUpdates(localStock(), {"1.0"}, std::nullopt)); },
                    "UPDATED? result: "},
        LogLineCase{"BatchDownloadFailure", errorReply(),
                    [] {
                        // The state and the kind of change are set by hand, as no update check
                        // runs before this download.
                        auto info = OlmDatabaseInfo::create("Stock.db", "2026-01-02 03:04:05");
                        info->state = OlmDatabaseInfo::State::changed;
                        info->changes = OlmDatabaseInfo::ChangesType::full;
                        // The completion of this call takes no argument, so ending(), whose
                        // completion takes a result, does not fit and the flag is made here.
                        auto over = std::make_shared<bool>(false);
                        OLMServerManager::download(List{info}, "2.0", nullptr, [over] { *over = true; });
                        return Over([over] { return *over; });
                    },
                    "[OLM] downloading Stock.db error: "},
        LogLineCase{"CheckinMembers", checkinMembersReply(),
                    [] {
                        auto [complete, over] = ending<platform::Result<UploadCheckinResponse>>();
                        OLMServerManager::uploadCheckin({{"Badge", "1"}}, "s1", "Badge", complete);
                        return over;
                    },
                    "dict: "}),
    [](const auto& info) { return info.param.name; });

// A reply in many pieces logs a line for its first few and one with their
// count, not a line per piece.
TEST(ReplyText, TheReceivedPiecesOfALongReplyLogAFewLines) {
    carrowin::testing::KxLogCapture capture;
    testing::KxServerPeerFixture fixture;
    fixture.peer.replyWith(200, ServicePeer::stringReply(std::string(1'000'000, 'x')));
    auto operation = testing::KxServerTestOperation::create();
    OLMServerManager::defaultManager().execute(operation);
    ASSERT_TRUE(fixture.waitFor([&] { return operation->ended(); }));
    platform::testing::settle();
    const auto log = capture.text();
    size_t lines = 0;
    for (auto at = log.find(") got new data. "); at != std::string::npos; at = log.find(") got new data. ", at + 1)) {
        ++lines;
    }
    // The extra one is the closing line with the count, which contains the same marker as the
    // lines for single pieces.
    EXPECT_EQ(lines, OLMServerRequest::loggedPieces + 1);
    // The total is the 1,000,000 bytes of text plus the XML around them. Just the leading digits
    // are checked, so the test does not depend on the exact size of that XML as long as it stays
    // under 1,000 bytes.
    EXPECT_NE(log.find(" pieces, 1000"), std::string::npos);
    EXPECT_EQ(operation->successes, 1);
}

// Downloads take bytes only; any other value is refused the same way.
TEST(ReplyText, DownloadsRefuseALongValueWithABoundedMessage) {
    // The operations are handed the value directly, with no peer and no request, so what is tested
    // is their refusal alone.
    const std::vector<std::shared_ptr<OLMServerOperation>> operations{
        GetDatabaseOperation::create("2.0", "Stock.db", false, std::nullopt, "/tmp/reply-text-unused/Stock.db"),
        GetPictureOperation::create("p.jpg", "/tmp/reply-text-unused", nullptr)};
    for (const auto& operation : operations) {
        try {
            operation->storeServerResponse(ServerValue(longReply()));
            // Reached when nothing was thrown, which means that the array was accepted as a file.
            ADD_FAILURE() << operation->typeName();
        } catch (const platform::Error& error) {
            expectBoundedMessage(error.localizedDescription());
        }
    }
    // Both operations point into this folder, so its absence shows that neither made it before
    // refusing the value.
    EXPECT_FALSE(std::filesystem::exists("/tmp/reply-text-unused"));
}

} // namespace
} // namespace reply_text_tests
} // namespace kx
