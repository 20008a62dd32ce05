/*
 * Checks a database entry from the moment it is built out of a server reply to its comparison with
 * the copy on disk. The first tables cover which reply values are accepted, the size estimate,
 * equality, the description and the JSON form. The later tests write small files, give them an md5
 * attribute and a modification time, and ask the entry whether the file is new, changed or the
 * same. The md5-only setting and the TZ variable belong to the whole process, so the fixtures save
 * and restore them.
 */
#include "Kx/CarrowinFoundation/FileManager.hpp"
#include "Kx/CarrowinFoundation/Tests/KxLogCapture.hpp"
#include "Kx/Server/OLMServerManager.hpp"
#include "Kx/Server/OlmDatabaseInfo.hpp"

#include <tuple>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

namespace kx {
namespace olm_database_info_tests {
namespace {

using Dict = platform::Value::Dictionary;
using platform::Value;

// Test names may hold only letters, digits and underscores, so anything else is replaced: "x.zip"
// becomes "x_zip" and "Pacific/Chatham" becomes "Pacific_Chatham".
std::string caseName(std::string name) {
    for (auto& c : name) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

// MARK: building from a reply dictionary

struct OlmDatabaseInfoDictCase {
    std::string name;
    Dict dict;
    // Whether an entry comes out at all. When false, the fields below are not looked at; when
    // true, their defaults are what an entry has for keys that the reply lacks or holds in the
    // wrong type.
    bool yields;
    std::string date = {};
    int64_t size = 0;
    OlmDatabaseInfo::ChangesType changes = OlmDatabaseInfo::ChangesType::unknown;
    std::optional<std::string> type = {};
};

class OlmDatabaseInfoDictTest : public ::testing::TestWithParam<OlmDatabaseInfoDictCase> {};

TEST_P(OlmDatabaseInfoDictTest, BuildsTheEntry) {
    const auto& param = GetParam();
    const auto info = OlmDatabaseInfo::create(ServerValue(platform::Value(param.dict)));
    // Compares presence with the expectation first, so the early return below is reached only by
    // rows that expect no entry.
    ASSERT_EQ(info != nullptr, param.yields);
    if (!info) return;
    EXPECT_EQ(info->modificationDate, param.date);
    EXPECT_EQ(info->fileSize, param.size);
    EXPECT_EQ(info->changes, param.changes);
    EXPECT_EQ(info->fileType, param.type);
    // The state is not taken from the reply; it stays unknown until the entry is compared with a
    // local file.
    EXPECT_EQ(info->state, OlmDatabaseInfo::State::unknown);
}

const Value kName("Stock.db");
const Value kDate("2026-01-02 03:04:05");

// A file name given as text and a date are required, and "uploaded" serves as the date only when
// "modificationDate" is absent. Other values of the wrong kind do not reject the entry but leave
// the default: the text "42" gives size 0, and the change codes 3 and -1 give unknown, while 0
// means full and 1 means changes only.
INSTANTIATE_TEST_SUITE_P(
    Cases, OlmDatabaseInfoDictTest,
    ::testing::Values(
        OlmDatabaseInfoDictCase{"EveryKeyIsRead",
                                {{"fileName", kName}, {"modificationDate", kDate}, {"fileSize", Value(int64_t(42))},
                                 {"md5", Value("abc")}, {"changes", Value(int64_t(1))}, {"fileType", Value("roster")}},
                                true, "2026-01-02 03:04:05", 42, OlmDatabaseInfo::ChangesType::changesOnly,
                                std::string("roster")},
        OlmDatabaseInfoDictCase{"UploadedStandsInForTheDate",
                                {{"fileName", kName}, {"uploaded", Value("2025-12-31 23:59:59")}}, true,
                                "2025-12-31 23:59:59"},
        OlmDatabaseInfoDictCase{"ModificationDateWinsOverUploaded",
                                {{"fileName", kName}, {"modificationDate", kDate}, {"uploaded", Value("x")}}, true,
                                "2026-01-02 03:04:05"},
        OlmDatabaseInfoDictCase{"NoFileNameYieldsNothing", {{"modificationDate", kDate}}, false},
        OlmDatabaseInfoDictCase{"FileNameAsNumberYieldsNothing",
                                {{"fileName", Value(int64_t(7))}, {"modificationDate", kDate}}, false},
        OlmDatabaseInfoDictCase{"NoDateYieldsNothing", {{"fileName", kName}}, false},
        OlmDatabaseInfoDictCase{"SizeAsTextStaysZero",
                                {{"fileName", kName}, {"modificationDate", kDate}, {"fileSize", Value("42")}}, true,
                                "2026-01-02 03:04:05", 0},
        OlmDatabaseInfoDictCase{"ChangesThreeStaysUnknown",
                                {{"fileName", kName}, {"modificationDate", kDate}, {"changes", Value(int64_t(3))}},
                                true, "2026-01-02 03:04:05"},
        OlmDatabaseInfoDictCase{"ChangesMinusOneStaysUnknown",
                                {{"fileName", kName}, {"modificationDate", kDate}, {"changes", Value(int64_t(-1))}},
                                true, "2026-01-02 03:04:05"},
        OlmDatabaseInfoDictCase{"ChangesZeroIsFull",
                                {{"fileName", kName}, {"modificationDate", kDate}, {"changes", Value(int64_t(0))}},
                                true, "2026-01-02 03:04:05", 0, OlmDatabaseInfo::ChangesType::full}),
    [](const auto& info) { return info.param.name; });

// MARK: estimated size

struct OlmDatabaseInfoSizeCase {
    std::string fileName;
    int64_t size;
    int64_t estimated;
};

class OlmDatabaseInfoSizeTest : public ::testing::TestWithParam<OlmDatabaseInfoSizeCase> {};

// A name ending in ".zip" keeps its size as the estimate, and other names get three tenths of it
// as a whole number: 1000 gives 300, and 1001 gives 300.3, which becomes 300.
TEST_P(OlmDatabaseInfoSizeTest, EstimatesTheSize) {
    auto info = OlmDatabaseInfo::create(GetParam().fileName, "2026-01-02 03:04:05");
    info->fileSize = GetParam().size;
    EXPECT_EQ(info->estimatedFileSize(), GetParam().estimated);
}

// The suffix is matched with its dot and in lower case only, so "x.ZIP" and "xzip" are both
// estimated at 300.
INSTANTIATE_TEST_SUITE_P(Cases, OlmDatabaseInfoSizeTest,
                         ::testing::Values(OlmDatabaseInfoSizeCase{"x.zip", 1000, 1000},
                                           OlmDatabaseInfoSizeCase{"x.ZIP", 1000, 300},
                                           OlmDatabaseInfoSizeCase{"x.db", 1000, 300},
                                           OlmDatabaseInfoSizeCase{"x.db", 1001, 300},
                                           OlmDatabaseInfoSizeCase{"xzip", 1000, 300}),
                         [](const auto& info) {
                             return caseName(info.param.fileName) + "_" + std::to_string(info.param.size);
                         });

// MARK: identity, text and coded form

TEST(OlmDatabaseInfo, EqualityAndHashUseNameMd5AndDateOnly) {
    auto a = OlmDatabaseInfo::create("Stock.db", "2026-01-02 03:04:05");
    auto b = OlmDatabaseInfo::create("Stock.db", "2026-01-02 03:04:05");
    a->md5 = b->md5 = ServerText("abc");
    a->fileSize = 1;
    b->fileSize = 2;
    b->state = OlmDatabaseInfo::State::same;
    b->fileType = ServerText("roster");
    b->changes = OlmDatabaseInfo::ChangesType::full;
    EXPECT_NE(a->tempUrl(), b->tempUrl());
    EXPECT_TRUE(*a == *b);
    EXPECT_EQ(std::hash<OlmDatabaseInfo>()(*a), std::hash<OlmDatabaseInfo>()(*b));
    const auto name = a->fileName.wholeUnmasked();
    const auto sameMd5 = a->md5.wholeUnmasked();
    const auto sameDate = a->modificationDate.wholeUnmasked();
    // Each row alters just one of the three compared fields, so a field left out of the comparison
    // would be noticed by its own row.
    for (const auto& [fileName, md5, date] : {std::tuple{name + "x", sameMd5, sameDate},
                                              std::tuple{name, sameMd5 + "x", sameDate},
                                              std::tuple{name, sameMd5, sameDate + "x"}}) {
        auto c = OlmDatabaseInfo::create(fileName, date);
        c->md5 = ServerText(md5);
        EXPECT_FALSE(*a == *c);
    }
}

// The whole line is compared, so a change of order or wording breaks the test. A missing type
// reads "nil", and the state new_, spelled so because new is a keyword, reads "new".
TEST(OlmDatabaseInfo, DescriptionReadsEveryField) {
    auto info = OlmDatabaseInfo::create("Stock.db", "2026-01-02 03:04:05");
    info->fileSize = 1234;
    info->md5 = ServerText("d41d8cd9");
    info->changes = OlmDatabaseInfo::ChangesType::changesOnly;
    info->state = OlmDatabaseInfo::State::same;
    EXPECT_EQ(info->description(),
              "Stock.db: same, changes: changesOnly, size=1234, date=2026-01-02 03:04:05, md5=d41d8cd9, type=nil");
    info->fileType = ServerText("roster");
    info->state = OlmDatabaseInfo::State::new_;
    EXPECT_EQ(info->description(),
              "Stock.db: new, changes: changesOnly, size=1234, date=2026-01-02 03:04:05, md5=d41d8cd9, type=roster");
}

TEST(OlmDatabaseInfo, TempUrlIsAnUpperCaseV4UuidInTheTemporaryFolder) {
    auto info = OlmDatabaseInfo::create("Stock.db", "2026-01-02 03:04:05");
    const auto name = info->tempUrl().filename().string();
    // A UUID has 32 hex digits and four dashes, 36 characters in all. Position 14 holds the
    // version digit, and position 19 the variant, whose top two bits are 10, which leaves 8, 9, A
    // or B.
    ASSERT_EQ(name.size(), 36u);
    EXPECT_EQ(name[8], '-');
    EXPECT_EQ(name[14], '4');
    EXPECT_NE(std::string("89AB").find(name[19]), std::string::npos);
    EXPECT_EQ(name.find_first_of("abcdef"), std::string::npos);
    EXPECT_EQ(info->tempUrl().parent_path(), carrowin::FileManager::temp("x").parent_path());
    // Having a temporary path does not create the file; whoever needs it has to write it.
    EXPECT_FALSE(std::filesystem::exists(info->tempUrl()));
}

// The type and the kind of changes are not part of the coded form, so they come back as absent and
// unknown even though they were set here. The state is stored as a number, 2 for changed, so
// renumbering the enum would alter the meaning of stored data.
TEST(OlmDatabaseInfo, CodedFormKeepsFiveKeysInOrderAndReadsBack) {
    auto info = OlmDatabaseInfo::create("Stock.db", "2026-01-02 03:04:05");
    info->fileSize = 77;
    info->md5 = ServerText("abc");
    info->state = OlmDatabaseInfo::State::changed;
    info->fileType = ServerText("roster");
    info->changes = OlmDatabaseInfo::ChangesType::full;
    const auto text = info->json().dump();
    EXPECT_EQ(text, R"({"fileName":"Stock.db","modificationDate":"2026-01-02 03:04:05","fileSize":77,"md5":"abc","state":2})");
    const auto decoded = OlmDatabaseInfo::fromJson(nlohmann::json::parse(text));
    ASSERT_TRUE(decoded.has_value());
    // The result is an optional that holds a pointer, hence the double dereference.
    EXPECT_TRUE(**decoded == *info);
    EXPECT_EQ((*decoded)->fileSize, 77);
    EXPECT_EQ((*decoded)->state, OlmDatabaseInfo::State::changed);
    EXPECT_EQ((*decoded)->changes, OlmDatabaseInfo::ChangesType::unknown);
    EXPECT_FALSE((*decoded)->fileType.has_value());
    // The temporary path is not stored either: a decoded entry gets a fresh one, so it does not
    // share a file with the entry it came from.
    EXPECT_NE((*decoded)->tempUrl(), info->tempUrl());
}

struct OlmDatabaseInfoDecodeCase {
    std::string name;
    std::string json;
};

class OlmDatabaseInfoDecodeTest : public ::testing::TestWithParam<OlmDatabaseInfoDecodeCase> {};

// Every text here is valid JSON, so parse succeeds and the refusal comes from fromJson, which
// answers with an empty optional.
TEST_P(OlmDatabaseInfoDecodeTest, IsRefused) {
    EXPECT_FALSE(OlmDatabaseInfo::fromJson(nlohmann::json::parse(GetParam().json)).has_value());
}

// Each of the four records has a single flaw: a state outside the enum on either side, a missing
// key, or a size given as text. Nothing is filled in by default here, unlike an entry built from a
// server reply. The last row is an array and not a record.
INSTANTIATE_TEST_SUITE_P(
    Cases, OlmDatabaseInfoDecodeTest,
    ::testing::Values(
        OlmDatabaseInfoDecodeCase{"StateSeven",
                                  R"({"fileName":"a","modificationDate":"d","fileSize":1,"md5":"m","state":7})"},
        OlmDatabaseInfoDecodeCase{"StateMinusOne",
                                  R"({"fileName":"a","modificationDate":"d","fileSize":1,"md5":"m","state":-1})"},
        OlmDatabaseInfoDecodeCase{"MissingMd5", R"({"fileName":"a","modificationDate":"d","fileSize":1,"state":0})"},
        OlmDatabaseInfoDecodeCase{"SizeAsText",
                                  R"({"fileName":"a","modificationDate":"d","fileSize":"1","md5":"m","state":0})"},
        OlmDatabaseInfoDecodeCase{"NotARecord", R"([1,2])"}),
    [](const auto& info) { return info.param.name; });

// MARK: comparing with the local copy

class OlmDatabaseInfoFileTest : public ::testing::Test {
protected:
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
    // literal. Every test gets its own folder, and the md5-only setting is remembered before a
    // test changes it.
    OlmDatabaseInfoFileTest() {
        char pattern[] = "/tmp/olm-info-test-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        savedMd5Only_ = OLMServerManager::defaultManager().useOnlyMd5toCheckDB();
    }
    ~OlmDatabaseInfoFileTest() override {
        OLMServerManager::defaultManager().setUseOnlyMd5toCheckDB(savedMd5Only_);
        // The error_code overload keeps a failed clean-up from throwing out of a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // The stream is a temporary that is closed at the end of its statement. The file is therefore
    // complete before a caller sets its time, which a later write would move again.
    std::filesystem::path write(const std::string& name) {
        const auto path = folder_ / name;
        std::ofstream(path) << "db";
        return path;
    }
    // 2026-01-02 03:04:05 UTC.
    static void setModified(const std::filesystem::path& path, time_t seconds = 1767323045) {
        // The first entry is the access time, which is left alone, and the second the modification
        // time, set to a whole second.
        timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    // Stores the given text as the file's md5. It is not computed from the contents, so a test can
    // make it match the entry or not as it likes.
    static void setMd5(const std::filesystem::path& path, const std::string& md5) {
        carrowin::FileManager::setExtendedAttribute(path, "com.carrowin.md5", platform::Data::fromString(md5));
    }

    std::filesystem::path folder_;
    bool savedMd5Only_ = false;
};

// The situation the local copy is in before the entry judges it. The last four all have a file
// with an md5 attribute and differ only in what the attribute or the time says.
enum class OlmDatabaseInfoLocal { noUrl, otherName, missing, noAttribute, sameStamps, otherDate, otherMd5, upperMd5 };

struct OlmDatabaseInfoStateCase {
    std::string name;
    OlmDatabaseInfoLocal local;
    bool md5Only;
    // What getState returns: false means that no comparison was possible and the state was left as
    // it was.
    bool judged;
    OlmDatabaseInfo::State state;
};

class OlmDatabaseInfoStateTest : public OlmDatabaseInfoFileTest,
                                 public ::testing::WithParamInterface<OlmDatabaseInfoStateCase> {};

// The entry is called Stock.zip and its local copy Stock.db; the two belong together, while
// Other.db is not taken for a copy of it.
TEST_P(OlmDatabaseInfoStateTest, JudgesTheLocalCopy) {
    const auto& param = GetParam();
    OLMServerManager::defaultManager().setUseOnlyMd5toCheckDB(param.md5Only);
    auto info = OlmDatabaseInfo::create("Stock.zip", "2026-01-02 03:04:05");
    info->md5 = ServerText("0cc175b9c0f1b6a8");
    info->state = OlmDatabaseInfo::State::unknown;
    std::optional<std::filesystem::path> url;
    switch (param.local) {
    case OlmDatabaseInfoLocal::noUrl: break;
    case OlmDatabaseInfoLocal::otherName: url = write("Other.db"); break;
    // Only the path is formed and no file is written, so this is a matching name with nothing
    // behind it.
    case OlmDatabaseInfoLocal::missing: url = folder_ / "Stock.db"; break;
    case OlmDatabaseInfoLocal::noAttribute:
        url = write("Stock.db");
        // The date matches the entry's, so only the missing attribute can make the file count as
        // changed.
        setModified(*url);
        break;
    case OlmDatabaseInfoLocal::sameStamps:
    case OlmDatabaseInfoLocal::otherDate:
    case OlmDatabaseInfoLocal::otherMd5:
    case OlmDatabaseInfoLocal::upperMd5:
        url = write("Stock.db");
        // Three variants of the attribute: another hash, the same hash in capitals, or an exact
        // copy of the entry's.
        setMd5(*url, param.local == OlmDatabaseInfoLocal::otherMd5   ? "ffff"
                     : param.local == OlmDatabaseInfoLocal::upperMd5 ? "0CC175B9C0F1B6A8"
                                                                     : info->md5.wholeUnmasked());
        // One second past the entry's date, the smallest difference between whole seconds, is
        // enough to count as another date.
        setModified(*url, param.local == OlmDatabaseInfoLocal::otherDate ? 1767323046 : 1767323045);
        break;
    }
    EXPECT_EQ(info->getState(url), param.judged);
    EXPECT_EQ(info->state, param.state);
}

using Local = OlmDatabaseInfoLocal;
using State = OlmDatabaseInfo::State;
// Normally both the md5 and the date must match for a file to be the same. With the md5-only
// setting a different date is forgiven, but a different md5 still means changed. The md5 is
// compared letter by letter, so the same hash in capitals counts as changed too. A missing file is
// judged as new, whereas no path or another name gives no judgement.
INSTANTIATE_TEST_SUITE_P(
    Cases, OlmDatabaseInfoStateTest,
    ::testing::Values(OlmDatabaseInfoStateCase{"NoUrlKeepsTheState", Local::noUrl, false, false, State::unknown},
                      OlmDatabaseInfoStateCase{"AnotherNameKeepsTheState", Local::otherName, false, false,
                                               State::unknown},
                      OlmDatabaseInfoStateCase{"MissingFileIsNew", Local::missing, false, true, State::new_},
                      OlmDatabaseInfoStateCase{"NoMd5AttributeIsChanged", Local::noAttribute, false, true,
                                               State::changed},
                      OlmDatabaseInfoStateCase{"SameMd5AndDateIsSame", Local::sameStamps, false, true, State::same},
                      OlmDatabaseInfoStateCase{"OtherDateIsChanged", Local::otherDate, false, true, State::changed},
                      OlmDatabaseInfoStateCase{"OtherDateIsSameWithMd5Only", Local::otherDate, true, true,
                                               State::same},
                      OlmDatabaseInfoStateCase{"OtherMd5IsChanged", Local::otherMd5, false, true, State::changed},
                      OlmDatabaseInfoStateCase{"OtherMd5IsChangedWithMd5Only", Local::otherMd5, true, true,
                                               State::changed},
                      OlmDatabaseInfoStateCase{"Md5ComparesCaseSensitively", Local::upperMd5, false, true,
                                               State::changed}),
    [](const auto& info) { return info.param.name; });

class OlmDatabaseInfoZoneTest : public OlmDatabaseInfoFileTest, public ::testing::WithParamInterface<std::string> {
protected:
    // The old value is copied before setenv, which may invalidate the pointer from getenv. The
    // tzset call makes the C library take up the new zone.
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) savedTz_ = tz;
        setenv("TZ", GetParam().c_str(), 1);
        tzset();
    }
    void TearDown() override {
        // A variable that was not set before has to be removed again and not set to something, so
        // that later tests find the environment as it was.
        if (savedTz_) {
            setenv("TZ", savedTz_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    std::optional<std::string> savedTz_;
};

// Stamps a temporary file, moves it into place and expects the entry to find it unchanged, in two
// time zones. This shows that writing the date to the file and reading it back agree with each
// other.
TEST_P(OlmDatabaseInfoZoneTest, StampedFileComparesSame) {
    auto info = OlmDatabaseInfo::create("Stock.zip", "2026-07-02 23:30:59");
    info->md5 = ServerText("0cc175b9c0f1b6a8");
    std::ofstream(info->tempUrl()) << "db";
    info->setTempFileAttributes();
    const auto local = folder_ / "Stock.db";
    // A rename keeps the file's time and attributes, which a copy might not. It needs both paths
    // on the same file system, and otherwise throws.
    std::filesystem::rename(info->tempUrl(), local);
    ASSERT_TRUE(info->getState(local));
    EXPECT_EQ(info->state, OlmDatabaseInfo::State::same);
    struct stat attributes {};
    ASSERT_EQ(::stat(local.c_str(), &attributes), 0);
    // The entry's date read as UTC. If it were read as local time, Chatham, 12 hours and 45
    // minutes ahead in July, would give a value smaller by 45900 seconds. The comparison above
    // could not show that, because the same shift on writing and reading would cancel out.
    EXPECT_EQ(attributes.st_mtim.tv_sec, 1783035059);
}

INSTANTIATE_TEST_SUITE_P(Zones, OlmDatabaseInfoZoneTest, ::testing::Values("UTC", "Pacific/Chatham"),
                         [](const auto& info) { return caseName(info.param); });

struct OlmDatabaseInfoStampCase {
    std::string name;
    std::string md5;
    std::string date;
};

class OlmDatabaseInfoStampTest : public ::testing::TestWithParam<OlmDatabaseInfoStampCase> {};

// When the md5 or the date cannot be used, neither may be written: a file stamped with only one of
// them would be half marked. The refusal shows only in the log, since the call returns nothing
// that is checked here.
TEST_P(OlmDatabaseInfoStampTest, WritesNothingAndSaysSo) {
    // Has to exist before the call below, so that the log line is caught.
    carrowin::testing::KxLogCapture capture;
    auto info = OlmDatabaseInfo::create("Stock.db", GetParam().date);
    info->md5 = ServerText(GetParam().md5);
    // The file really exists, so the missing attributes further down come from the refusal and not
    // from a missing file.
    std::ofstream(info->tempUrl()) << "db";
    struct stat before {};
    ::stat(info->tempUrl().c_str(), &before);
    info->setTempFileAttributes();
    EXPECT_TRUE(capture.contains("[OLM] md5 or data: " + info->description()));
    EXPECT_TRUE(carrowin::FileManager::listExtendedAttributes(info->tempUrl()).empty());
    struct stat after {};
    ::stat(info->tempUrl().c_str(), &after);
    // An unchanged modification time shows that a usable md5 next to a bad date does not lead to a
    // partial stamp.
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    // This test has no folder of its own that is cleared afterwards, so it removes the temporary
    // file itself.
    std::filesystem::remove(info->tempUrl());
}

// A date without a time of day is refused just like one written in words; the stamp needs the full
// form with hours, minutes and seconds.
INSTANTIATE_TEST_SUITE_P(Cases, OlmDatabaseInfoStampTest,
                         ::testing::Values(OlmDatabaseInfoStampCase{"DateWithoutTime", "abc", "2026-01-02"},
                                           OlmDatabaseInfoStampCase{"DateInWords", "abc", "January 2, 2026"},
                                           OlmDatabaseInfoStampCase{"NoMd5", "", "2026-01-02 03:04:05"}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace olm_database_info_tests
} // namespace kx
