/*
 * Tests the script store against real files in a temporary folder: attributes kept with a file,
 * names, order, renames, saves, deletion, the active script and compile errors. Tests that need a
 * store write their files first, because ScriptManager::create reads the folder; calling start
 * afterwards picks the active script from the defaults. Stores made within one test share the
 * fixture's defaults, so what one store writes there the next one finds. Notices of a changed
 * active script travel through the process-wide notification centre and arrive when the main queue
 * is drained.
 */
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Brindle/ScriptManager/ScriptManagerError.hpp"
#include "Brindle/Tests/TestSupport.hpp"

#include "Kx/CarrowinFoundation/FileManager.hpp"
#include "Kx/CarrowinFoundation/Tests/KxLogCapture.hpp"
#include "Platform/Core/Error.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using brindle::Script;
using brindle::ScriptManager;
using brindle::ScriptManagerError;
using carrowin::FileManager;
using namespace brindle::testing;

// Gives a test its own folder and volatile defaults, and counts the notices of a changed active
// script for as long as the test runs.
class ScriptStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = platform::UserDefaults::makeVolatile();
        token = platform::NotificationCenter::defaultCenter().addObserver(
            ScriptManager::activeScriptChanged, nullptr, nullptr, [this](const platform::Notification&) { ++changes; });
    }
    void TearDown() override {
        // The active script's change is posted on the main queue.
        platform::testing::drainMainQueue();
        // The handler captures this fixture while the notification centre outlives it, so the
        // observer has to go before the fixture is destroyed.
        platform::NotificationCenter::defaultCenter().removeObserver(token);
    }

    // Call this after writing the files the store should know about. A second call in the same
    // test acts like the next launch, since folder and defaults carry over.
    std::shared_ptr<ScriptManager> makeStore() {
        ScriptManager::Dependencies dependencies;
        dependencies.defaults = defaults;
        dependencies.scriptsFolder = folder.path();
        return ScriptManager::create(std::move(dependencies));
    }
    std::filesystem::path file(const std::string& name) const { return folder.path() / name; }

    TemporaryFolder folder;
    std::shared_ptr<platform::UserDefaults> defaults;
    platform::NotificationCenter::Token token;
    // Rises when a notice is delivered, not when it is posted, so drain the main queue before
    // relying on it.
    int changes = 0;
};

TEST_F(ScriptStoreTest, CursorPositionIsStoredAsEightLittleEndianBytes) {
    writeFile(file("Mine"), "on scan_received(a, b)\nend scan_received\n");
    auto script = Script::load(file("Mine"));
    EXPECT_FALSE(script->cursorPosition().has_value());
    script->setCursorPosition(38);
    script->saveAttributes();
    // 38 is 0x26, and the low byte comes first: 26, then seven zero bytes. Changing the width or
    // byte order would make positions already stored on users' files unreadable.
    EXPECT_EQ(FileManager::extendedAttribute(file("Mine"), Script::cursorPositionAttribute),
              platform::Data::fromHex("2600000000000000"));
    EXPECT_EQ(Script::load(file("Mine"))->cursorPosition(), 38);
}

TEST_F(ScriptStoreTest, NotFoundCursorPositionIsNeverStored) {
    writeFile(file("Mine"), "x");
    auto script = Script::load(file("Mine"));
    // The value notFound means there is no position. Saving must leave the file without any
    // attribute, not with the sentinel written out as a number.
    script->setCursorPosition(Script::notFound);
    script->saveAttributes();
    EXPECT_TRUE(FileManager::listExtendedAttributes(file("Mine")).empty());
}

TEST_F(ScriptStoreTest, RunWhileActiveAttributeReadsByItsExactForm) {
    struct Case {
        std::optional<std::string> hex;
        bool expected;
    };
    // A single byte counts as true just when it is 01, so 02 reads as false. A value of another
    // length, here the two bytes 0101, reads as true, the same as a file that has no attribute.
    const Case cases[] = {{"01", true}, {"00", false}, {"02", false}, {"0101", true}, {std::nullopt, true}};
    for (const auto& c : cases) {
        writeFile(file("Flag"), "x");
        if (c.hex) {
            FileManager::setExtendedAttribute(file("Flag"), Script::allowExecuteAttribute, platform::Data::fromHex(*c.hex));
        }
        EXPECT_EQ(Script::load(file("Flag"))->allowExecuteWhenBrIsActive(), c.expected) << c.hex.value_or("none");
        // Attributes belong to the file, so it is removed before the next case; otherwise the last
        // case, which sets none, would still see the bytes of the one before.
        std::filesystem::remove(file("Flag"));
    }
}

TEST_F(ScriptStoreTest, SettingRunWhileActiveWritesOneByte) {
    writeFile(file("Flag"), "x");
    auto script = Script::load(file("Flag"));
    script->setAllowExecuteWhenBrIsActive(false);
    // The setter reaches the disk by itself: neither save nor saveAttributes is called in between.
    EXPECT_EQ(FileManager::extendedAttribute(file("Flag"), Script::allowExecuteAttribute), platform::Data{0x00});
}

TEST_F(ScriptStoreTest, SaveAndRenameKeepTheRunWhileActiveFlag) {
    writeFile(file("Keep"), "old");
    auto script = Script::load(file("Keep"));
    script->setAllowExecuteWhenBrIsActive(false);
    script->setCode("new");
    script->save();
    EXPECT_EQ(readFile(file("Keep")), "new");
    // A fresh load reads the flag back from disk, so this shows that replacing the file's contents
    // carried the attribute over, not just that the object in memory remembers it.
    EXPECT_FALSE(Script::load(file("Keep"))->allowExecuteWhenBrIsActive());

    // Here the script is renamed directly, without a store, and the flag has to travel with the
    // file to its new name.
    script->rename("Kept");
    EXPECT_FALSE(std::filesystem::exists(file("Keep")));
    EXPECT_EQ(readFile(file("Kept")), "new");
    EXPECT_FALSE(Script::load(file("Kept"))->allowExecuteWhenBrIsActive());
}

TEST_F(ScriptStoreTest, NewScriptTakesTheFirstFreeUnnamedName) {
    struct Case {
        std::vector<std::string> existing;
        std::string expected;
    };
    // The plain name is tried first, then numbers from 1 upwards, and gaps are filled: with
    // "Unnamed" and "Unnamed 2" present the result is "Unnamed 1". A file's extension is not part
    // of its script name, so "Unnamed.applescript" takes "Unnamed" as well.
    const Case cases[] = {
        {{}, "Unnamed"},
        {{"Unnamed"}, "Unnamed 1"},
        {{"Unnamed", "Unnamed 2"}, "Unnamed 1"},
        {{"Unnamed 1"}, "Unnamed"},
        {{"Unnamed", "Unnamed 1", "Unnamed 2"}, "Unnamed 3"},
        {{"Unnamed.applescript"}, "Unnamed 1"},
    };
    for (const auto& c : cases) {
        // A folder per case keeps the file created by one case from using up a name in the next.
        TemporaryFolder fresh;
        for (const auto& name : c.existing) {
            writeFile(fresh.path() / name, "x");
        }
        ScriptManager::Dependencies dependencies;
        dependencies.defaults = defaults;
        dependencies.scriptsFolder = fresh.path();
        auto store = ScriptManager::create(std::move(dependencies));
        auto script = store->newScript("say");
        EXPECT_EQ(script->name(), c.expected);
        // The new script is on disk at once, under its bare name without an extension, and it also
        // becomes the script being edited.
        EXPECT_EQ(readFile(fresh.path() / c.expected), "say");
        ASSERT_TRUE(store->editingScript());
        EXPECT_EQ(store->editingScript()->name(), c.expected);
    }
}

TEST_F(ScriptStoreTest, UserScriptsAreSortedByPlainCodePoints) {
    for (const auto* name : {"b", "B", "a", "Z"}) {
        writeFile(file(name), "x");
    }
    auto store = makeStore();
    std::vector<std::string> names;
    for (const auto& s : store->userScripts()) {
        names.push_back(s->name());
    }
    // Upper case sorts ahead of lower case: B is 0x42, Z 0x5A, a 0x61 and b 0x62. Sorting by
    // locale or without regard to case would give another order, and tests that index into
    // userScripts depend on this one.
    EXPECT_EQ(names, (std::vector<std::string>{"B", "Z", "a", "b"}));
}

// The script name is the file name without its extension, so both "Same" files claim one name and
// just the .applescript one is loaded. The dot file is skipped. "Same" precedes "my" because S
// (0x53) is below m (0x6D).
TEST_F(ScriptStoreTest, TwoFilesWithOneScriptNameLoadOnce) {
    writeFile(file("Same.applescript"), "first");
    writeFile(file("Same.txt"), "second");
    writeFile(file("my.script"), "dotted");
    writeFile(file(".hidden"), "hidden");
    auto store = makeStore();
    ASSERT_EQ(store->userScripts().size(), 2u);
    EXPECT_EQ(store->userScripts()[0]->name(), "Same");
    EXPECT_EQ(store->userScripts()[0]->code(), "first");
    EXPECT_EQ(store->userScripts()[1]->name(), "my");
}

TEST_F(ScriptStoreTest, RenameRefusesTakenNamesAndBuiltIns) {
    writeFile(file("Mine"), "x");
    writeFile(file("Other"), "y");
    auto store = makeStore();
    auto mine = store->userScripts()[0];
    // A script's own current name counts as taken too, and so does the name of a built-in script
    // that has no file in the folder.
    for (const auto* taken : {"Mine", "Other", "Scan Alert"}) {
        try {
            store->rename(mine, taken);
            ADD_FAILURE() << taken;
        } catch (const ScriptManagerError& e) {
            EXPECT_EQ(e.kind(), ScriptManagerError::Kind::scriptExists);
            EXPECT_STREQ(e.what(), "Script with this name already exists");
        }
    }
    try {
        // "Fresh" is free, so the refusal comes from the script being built in, and it is reported
        // as EPERM instead of scriptExists.
        store->rename(store->defaultScripts()[0], "Fresh");
        ADD_FAILURE();
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.code(), EPERM);
    }
}

TEST_F(ScriptStoreTest, SubfoldersAreNoScripts) {
    writeFile(file("Real"), "x");
    std::filesystem::create_directory(file("Folder"));
    // An extension that looks like a script's must not be enough: the entry has to be a file.
    std::filesystem::create_directory(file("Dotted.scpt"));
    auto store = makeStore();
    ASSERT_EQ(store->userScripts().size(), 1u);
    EXPECT_EQ(store->userScripts()[0]->name(), "Real");
    EXPECT_THROW(Script::load(file("Folder")), platform::Error);
}

TEST_F(ScriptStoreTest, RenameNeverReplacesAFileTheStoreDidNotLoad) {
    writeFile(file("Mine"), "mine");
    // The length is passed explicitly and counts the two leading bytes plus nine characters, 11 in
    // all. Those two bytes are not valid UTF-8, so the store leaves the file out of its list
    // although it still occupies the name.
    writeFile(file("Unreadable"), std::string("\xff\xfe not text", 11));
    std::filesystem::create_directory(file("Folder"));
    auto store = makeStore();
    ASSERT_EQ(store->userScripts().size(), 1u);
    auto mine = store->userScripts()[0];
    // Written after the store was made, so its list knows nothing of this file. A rename must
    // therefore look at the disk and not just compare names in memory.
    writeFile(file("Later"), "added after the store loaded");
    for (const auto* taken : {"Unreadable", "Folder", "Later"}) {
        try {
            store->rename(mine, taken);
            ADD_FAILURE() << taken;
        } catch (const ScriptManagerError& e) {
            EXPECT_EQ(e.kind(), ScriptManagerError::Kind::scriptExists) << taken;
        }
        // A refused rename leaves the script as it was: name and URL still point at the old file,
        // so it can go on being edited and saved.
        EXPECT_EQ(mine->name(), "Mine");
        EXPECT_EQ(*mine->url(), file("Mine"));
    }
    EXPECT_EQ(readFile(file("Unreadable")), std::string("\xff\xfe not text", 11));
    EXPECT_TRUE(std::filesystem::is_directory(file("Folder")));
    EXPECT_EQ(readFile(file("Later")), "added after the store loaded");
    EXPECT_EQ(readFile(file("Mine")), "mine");
}

TEST_F(ScriptStoreTest, SaveNeverReplacesAFileThatTookTheScriptsPlace) {
    writeFile(file("Mine"), "mine");
    auto store = makeStore();
    auto mine = store->userScripts()[0];
    mine->setCode("edited");
    mine->save();
    EXPECT_EQ(readFile(file("Mine")), "edited") << "the script's own file is replaced";

    std::filesystem::remove(file("Mine"));
    // The path is the same but the file is a different one. A check that merely asks whether
    // something exists at the path could not tell this apart from the ordinary save above, which
    // must succeed.
    writeFile(file("Mine"), "someone else's");
    mine->setCode("edited again");
    try {
        mine->save();
        ADD_FAILURE();
    } catch (const ScriptManagerError& e) {
        EXPECT_EQ(e.kind(), ScriptManagerError::Kind::scriptExists);
    }
    EXPECT_EQ(readFile(file("Mine")), "someone else's");

    // Nor does a rename take the other file with it.
    store->rename(mine, "Moved");
    // The rename writes the code held in memory. "edited again" never reached the disk under the
    // old name, because that save was refused, yet it arrives in the new file.
    EXPECT_EQ(readFile(file("Moved")), "edited again");
    EXPECT_EQ(readFile(file("Mine")), "someone else's");
}

TEST_F(ScriptStoreTest, TypedNamesCannotLeaveTheScriptFolder) {
    writeFile(file("Mine"), "x");
    auto store = makeStore();
    auto mine = store->userScripts()[0];
    // The first two contain a path separator, the next two name folders, and the last is empty.
    // They are refused with EINVAL, a different error from that of a name already taken.
    for (const auto* bad : {"../Escaped", "a/b", ".", "..", ""}) {
        try {
            store->rename(mine, bad);
            ADD_FAILURE() << bad;
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.code(), EINVAL) << bad;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path().parent_path() / "Escaped"));
    EXPECT_EQ(mine->name(), "Mine");
    EXPECT_TRUE(std::filesystem::exists(file("Mine")));
}

TEST_F(ScriptStoreTest, RenameMovesTheFileAndResorts) {
    writeFile(file("a"), "x");
    writeFile(file("b"), "y");
    auto store = makeStore();
    // Index 0 is "a" before the call. Afterwards the list is sorted again, so "b" moves to the
    // front and the renamed script follows it.
    store->rename(store->userScripts()[0], "c");
    EXPECT_EQ(store->userScripts()[0]->name(), "b");
    EXPECT_EQ(store->userScripts()[1]->name(), "c");
    EXPECT_FALSE(std::filesystem::exists(file("a")));
    EXPECT_EQ(readFile(file("c")), "x");
}

TEST_F(ScriptStoreTest, StartRestoresTheActiveScript) {
    struct Case {
        std::optional<std::string> stored;
        std::string expected;
    };
    writeFile(file("Mine"), "x");
    // This file shares its name with the first built-in script, to test which of the two is
    // restored when that name is stored.
    writeFile(file("Scan Alert"), "a user copy");
    const Case cases[] = {
        {std::nullopt, "Scan Alert"},
        {"Mine", "Mine"},
        {"Gone", "Scan Alert"},
        {"Post scan + the Tab key", "Post scan + the Tab key"},
    };
    for (const auto& c : cases) {
        if (c.stored) {
            defaults->set(ScriptManager::activeScriptNameKey, platform::Value(*c.stored));
        } else {
            // start writes the chosen name back to the shared defaults, so the key is removed
            // explicitly to make this case independent of its place in the table.
            defaults->removeObject(ScriptManager::activeScriptNameKey);
        }
        auto store = makeStore();
        store->start();
        ASSERT_TRUE(store->activeScript());
        EXPECT_EQ(store->activeScript()->name(), c.expected);
        // The fallback is stored as well: after "Gone" the defaults hold "Scan Alert", so the next
        // start finds a valid name.
        EXPECT_EQ(defaults->string(ScriptManager::activeScriptNameKey), c.expected);
    }
    // A user file named like a built-in script does not shadow it.
    defaults->set(ScriptManager::activeScriptNameKey, platform::Value(std::string("Scan Alert")));
    auto store = makeStore();
    store->start();
    // A built-in script has no file and so no URL, which is how it is told apart from the user
    // copy of the same name.
    EXPECT_FALSE(store->activeScript()->url().has_value());
}

TEST_F(ScriptStoreTest, ARenamedActiveScriptIsStillActiveAtTheNextStart) {
    writeFile(file("Mine"), "x");
    writeFile(file("Other"), "y");
    defaults->set(ScriptManager::activeScriptNameKey, platform::Value(std::string("Mine")));
    auto store = makeStore();
    store->start();
    // Index 1 is "Other", as the list is sorted, and it is not the active script.
    store->rename(store->userScripts()[1], "Another");
    EXPECT_EQ(defaults->string(ScriptManager::activeScriptNameKey), "Mine") << "only the active script's rename counts";
    store->rename(store->activeScript(), "Renamed");
    EXPECT_EQ(defaults->string(ScriptManager::activeScriptNameKey), "Renamed");

    auto next = makeStore();
    next->start();
    ASSERT_TRUE(next->activeScript());
    EXPECT_EQ(next->activeScript()->name(), "Renamed");
}

TEST_F(ScriptStoreTest, AStoredActiveScriptThatIsGoneIsLoggedAndAnnouncedBeforeTheFirstBuiltInTakesOver) {
    carrowin::testing::KxLogCapture log;
    std::vector<std::string> missing;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        ScriptManager::activeScriptChanged, nullptr, nullptr, [&](const platform::Notification& n) {
            auto it = n.userInfo.find(ScriptManager::missingScriptNameKey);
            // A dash records a notice that carries no missing name, so the test can check the
            // order of both kinds in one list.
            missing.push_back(it == n.userInfo.end() ? "-" : std::any_cast<std::string>(it->second));
        });
    defaults->set(ScriptManager::activeScriptNameKey, platform::Value(std::string("Gone")));
    auto store = makeStore();
    store->start();
    // The active script changes again before the queue is drained, so two notices are waiting. The
    // first must still name "Gone", which means its contents are settled when it is posted and not
    // when it is delivered.
    store->setActiveScript(store->defaultScripts()[1]);
    platform::testing::drainMainQueue();
    platform::NotificationCenter::defaultCenter().removeObserver(observer);
    EXPECT_EQ(store->activeScript()->name(), "Post scan + the Enter key");
    EXPECT_EQ(missing, (std::vector<std::string>{"Gone", "-"}));
    EXPECT_TRUE(log.contains("[ScriptManager] Active script \"Gone\" not found; \"Scan Alert\" is active instead"));

    // Without a stored name nothing is missing.
    defaults->removeObject(ScriptManager::activeScriptNameKey);
    // A new capture is needed because the first one already holds a line from the store.
    carrowin::testing::KxLogCapture quiet;
    makeStore()->start();
    platform::testing::drainMainQueue();
    EXPECT_FALSE(quiet.contains("[ScriptManager]"));
}

TEST_F(ScriptStoreTest, DeletingTheActiveScriptClearsItAndAnnouncesTheChange) {
    writeFile(file("Mine"), "x");
    defaults->set(ScriptManager::activeScriptNameKey, platform::Value(std::string("Mine")));
    auto store = makeStore();
    store->start();
    // Delivers the notice that start may have queued, so that the count set to zero next covers
    // the deletion alone.
    platform::testing::drainMainQueue();
    changes = 0;
    auto mine = store->activeScript();
    store->setEditingScript(mine);
    store->deleteScript(mine);
    EXPECT_FALSE(store->activeScript());
    EXPECT_FALSE(store->editingScript());
    // The stored name goes too; if it stayed, the next start would look for a script that no
    // longer exists.
    EXPECT_FALSE(defaults->object(ScriptManager::activeScriptNameKey));
    EXPECT_TRUE(store->userScripts().empty());
    EXPECT_FALSE(std::filesystem::exists(file("Mine")));
    EXPECT_EQ(changes, 0) << "posted later, from the main queue";
    platform::testing::drainMainQueue();
    EXPECT_EQ(changes, 1);
}

TEST_F(ScriptStoreTest, SaveOfABuiltInScriptDoesNothing) {
    auto store = makeStore();
    EXPECT_NO_THROW(store->defaultScripts()[0]->save());
    // Pins the number of built-in scripts, so adding or removing one means changing this line. The
    // first of them matters most, since start falls back to it.
    ASSERT_EQ(store->defaultScripts().size(), 11u);
    EXPECT_EQ(store->defaultScripts()[0]->name(), "Scan Alert");
}

TEST_F(ScriptStoreTest, CompileErrorCarriesNumberMessageAndRange) {
    Script script("S", "on scan_received(a, b)\nend scan_received\n");
    script.compile();
    ASSERT_NE(script.appleScript(), nullptr);
    script.setCode("if then");
    EXPECT_EQ(script.appleScript(), nullptr) << "an edit drops the compiled form";
    try {
        script.compile();
        FAIL();
    } catch (const ScriptManagerError& e) {
        EXPECT_EQ(e.kind(), ScriptManagerError::Kind::appleScriptError);
        EXPECT_EQ(e.code(), platform::errors::syntaxError);
        ASSERT_TRUE(e.range());
        // The full text is the message followed by the range, so a range at 3 of length 4 would
        // end in " @ {3, 4}".
        EXPECT_EQ(e.text(), e.message() + " @ {" + std::to_string(e.range()->location) + ", " +
                                std::to_string(e.range()->length) + "}");
    }
    // A failed compile leaves no compiled form behind, neither a partial one nor the one from
    // before the edit.
    EXPECT_EQ(script.appleScript(), nullptr);
}

}  // namespace
