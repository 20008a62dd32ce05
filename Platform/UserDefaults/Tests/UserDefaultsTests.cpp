/*
 * Exercises the store from outside: what reaches the property list file, what happens to
 * unreadable and unwritable files, sharing between stores and threads, the default folder, reports
 * and observers. The file tests use a fixture that gives each a temporary folder and collects
 * reports through the process-wide reporter. The log test stays outside that fixture because an
 * installed reporter would take the message before the log sink could. The observer tests use
 * volatile stores.
 */
#include "Platform/UserDefaults/UserDefaults.hpp"

#include "Platform/Core/LogSink.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `EXPECT_TRUE` is used because the fatal `ASSERT` macros need a function returning void. After a
// failed parse the caller gets an empty dictionary; a list whose root is of another kind gives the
// same without a failure here.
Value::Dictionary fileContents(const fs::path& path) {
    auto parsed = Value::fromPlistXml(readFile(path));
    EXPECT_TRUE(parsed) << "the file is no property list";
    return parsed ? parsed->asDictionary().value_or(Value::Dictionary{}) : Value::Dictionary{};
}

// A fresh folder per test, and the reports the store makes meanwhile.
class UserDefaultsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // `mkdtemp` writes the chosen name over the X's, so the pattern must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/userdefaults-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        UserDefaults::setReporter([this](const std::string& message) {
            // Stores may be used from several threads, as in the concurrent writers test, so the
            // list of reports needs a lock.
            std::lock_guard lock(mutex_);
            reports_.push_back(message);
        });
    }
    void TearDown() override {
        // The reporter captures `this`, so it has to be removed before the fixture is destroyed.
        UserDefaults::setReporter(nullptr);
        fs::remove_all(folder_);
    }
    std::vector<std::string> reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }

    fs::path folder_;
    std::mutex mutex_;
    std::vector<std::string> reports_;
};

TEST_F(UserDefaultsFiles, EveryWriteLandsInThePropertyListFile) {
    auto store = UserDefaults::persistent("Test", folder_);
    ASSERT_EQ(store->file(), folder_ / "Test.plist");
    store->set("count", Value(5));
    store->set("name", Value("Brindle"));
    store->set("blob", Value(Data{0, 1, 2}));
    ASSERT_TRUE(store->synchronize());
    auto contents = fileContents(folder_ / "Test.plist");
    EXPECT_EQ(contents.size(), 3u);
    EXPECT_EQ(contents["count"], Value(5));
    EXPECT_EQ(contents["blob"], Value(Data{0, 1, 2}));

    store->removeObject("name");
    // There is no `synchronize()` in between: the removal must be in the file by the time
    // `removeObject` returns.
    EXPECT_EQ(fileContents(folder_ / "Test.plist").count("name"), 0u);
    EXPECT_TRUE(reports().empty());
}

TEST_F(UserDefaultsFiles, ReopenedStoreReadsWhatWasWritten) {
    {
        auto store = UserDefaults::persistent("Test", folder_);
        store->set("count", Value(5));
    }
    // Every store of the domain is gone, so this one loads the file anew.
    auto reopened = UserDefaults::persistent("Test", folder_);
    EXPECT_EQ(reopened->value<int>("count", 0), 5);
}

TEST_F(UserDefaultsFiles, StoresOfOneDomainShareTheirContents) {
    auto first = UserDefaults::persistent("Test", folder_);
    // The folder is normalised before the lookup, so the trailing "." leads to the same file path
    // and both stores get one domain.
    auto second = UserDefaults::persistent("Test", folder_ / "." );
    first->set("a", Value(1));
    EXPECT_EQ(second->value<int>("a", 0), 1);
}

TEST_F(UserDefaultsFiles, DamagedFileIsKeptAsideAndReported) {
    const fs::path file = folder_ / "Test.plist";
    // The text breaks off inside the dictionary, so it cannot be parsed as a property list.
    const std::string damaged = "<?xml version=\"1.0\"?><plist><dict><key>a</key>";
    std::ofstream(file) << damaged;

    auto store = UserDefaults::persistent("Test", folder_);
    EXPECT_TRUE(store->dictionaryRepresentation().empty());

    std::vector<fs::path> aside;
    // The part of the name after "damaged-" is not known to the test, so it searches the folder by
    // prefix.
    for (const auto& entry : fs::directory_iterator(folder_)) {
        if (entry.path().filename().string().starts_with("Test.plist.damaged-")) {
            aside.push_back(entry.path());
        }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), damaged) << "the damaged bytes are kept as they were";
    auto messages = reports();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(aside[0].string()), std::string::npos) << messages[0];

    // Moving the damaged file away frees its name. The new write must create a readable file there
    // and leave the copy untouched.
    store->set("fresh", Value(true));
    EXPECT_EQ(fileContents(file)["fresh"], Value(true));
    EXPECT_EQ(readFile(aside[0]), damaged);
}

TEST_F(UserDefaultsFiles, FileWithoutADictionaryIsKeptAsideToo) {
    const fs::path file = folder_ / "Test.plist";
    // This file is a well-formed property list, but its root is an array, which cannot hold keys.
    auto xml = Value(Value::Array{Value(1)}).toPlistXml();
    ASSERT_TRUE(xml);
    std::ofstream(file) << *xml;
    auto store = UserDefaults::persistent("Test", folder_);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(reports().size(), 1u);
}

TEST_F(UserDefaultsFiles, ConcurrentWritersKeepBothUpdates) {
    constexpr int perWriter = 60;
    // Each thread opens its own store, so the lookup of the shared domain is raced as well as the
    // writes. The prefixes keep the keys apart: 2 times 60 gives 120 entries, and a lost update
    // would leave fewer.
    auto writer = [this](std::string prefix) {
        auto store = UserDefaults::persistent("Shared", folder_);
        for (int i = 0; i < perWriter; ++i) {
            store->set(prefix + std::to_string(i), Value(i));
        }
    };
    std::thread a(writer, "a");
    std::thread b(writer, "b");
    a.join();
    b.join();

    auto contents = fileContents(folder_ / "Shared.plist");
    EXPECT_EQ(contents.size(), 2u * perWriter);
    EXPECT_EQ(contents["a59"], Value(59));
    EXPECT_EQ(contents["b59"], Value(59));
}

TEST_F(UserDefaultsFiles, FailedWriteIsReportedAndTheValueStaysInMemory) {
    // A folder that cannot exist: its parent is a file.
    std::ofstream(folder_ / "plain") << "x";
    // A regular file in the path makes creating the folder fail even for root, which a test based
    // on permissions would not.
    auto store = UserDefaults::persistent("Test", folder_ / "plain" / "sub");
    store->set("k", Value(1));
    EXPECT_EQ(store->value<int>("k", 0), 1);
    auto synced = store->synchronize();
    ASSERT_FALSE(synced);
    ASSERT_FALSE(reports().empty());
    EXPECT_NE(reports()[0].find("could not be written"), std::string::npos) << reports()[0];
}

TEST_F(UserDefaultsFiles, DefaultFolderFollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // The text is copied at once because the pointer from `getenv` may stop being valid when
    // `setenv` changes the variable.
    const std::string savedValue = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    EXPECT_EQ(UserDefaults::defaultFolder(), folder_ / "Brindle");
    // A relative path does not count, so the folder falls back to the one under the home
    // directory. Only its last two parts are checked, as the home directory differs between
    // machines.
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(UserDefaults::defaultFolder().filename(), "Brindle");
    EXPECT_EQ(UserDefaults::defaultFolder().parent_path().filename(), ".config");
    if (saved) {
        setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

TEST(UserDefaultsReports, GoToThePlatformLogByDefault) {
    char pattern[] = "/tmp/userdefaults-log-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    std::string log;
    setLogSink([&](std::string_view message, std::string_view, std::string_view function, uint64_t) {
        log += std::string(function) + ": " + std::string(message) + "\n";
    });
    // The bad file must exist before the store is opened, because it is read, and the report made,
    // during that call.
    std::ofstream(folder / "Test.plist") << "garbage";
    auto store = UserDefaults::persistent("Test", folder);
    // The sink captures the local `log` by reference, so it is removed before that string goes out
    // of scope.
    setLogSink(nullptr);
    EXPECT_NE(log.find("UserDefaults: "), std::string::npos) << log;
    EXPECT_NE(log.find("cannot be read"), std::string::npos) << log;
    EXPECT_NE(log.find("Test.plist.damaged-"), std::string::npos) << log;
    fs::remove_all(folder);
}

TEST(UserDefaultsObservers, HearOnlyRealChanges) {
    auto store = UserDefaults::makeVolatile();
    std::vector<std::string> heard;
    auto observation = store->observe([&](const std::string& key) { heard.push_back(key); });
    store->set("a", Value(1));
    store->set("a", Value(1));
    store->removeObject("missing");
    store->set("a", Value(2));
    store->removeObject("a");
    // The three entries are the first write, the change to 2 and the removal. Writing 1 again and
    // removing a key that was never there stay silent.
    EXPECT_EQ(heard, (std::vector<std::string>{"a", "a", "a"}));

    observation.cancel();
    store->set("a", Value(3));
    EXPECT_EQ(heard.size(), 3u);
}

TEST(UserDefaultsObservers, NullValueRemovesTheKey) {
    auto store = UserDefaults::makeVolatile();
    store->set("a", Value(1));
    // This is a present `Value` holding null, unlike the `nullopt` that `removeObject` passes on,
    // and it must have the same effect.
    store->set("a", Value(nullptr));
    EXPECT_EQ(store->object("a"), std::nullopt);
}

} // namespace
} // namespace platform
