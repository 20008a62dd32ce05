/*
 * Runs a FolderWatcher against real files in a temporary folder and compares the events it
 * delivers with those each file operation should cause. The fixture makes a fresh folder per test,
 * recorder() appends delivered events to events_, and sawEvent() runs the main queue until a
 * wanted event is in that list or the helper gives up. Files made before the watcher count as
 * already known, so a test must create its watcher before the change it wants reported.
 */
#include "Kx/CarrowinFoundation/FolderWatcher.hpp"

#include "Platform/Dispatch/DispatchTesting.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace carrowin {
namespace {

namespace fs = std::filesystem;
using Event = FolderWatcher::Event;

class FolderWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/folderwatcher-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The handler holds a bare pointer to the fixture. Each test keeps its watcher in a local,
    // which goes out of scope before the fixture and events_ do.
    FolderWatcher::Handler recorder() {
        return [this](const Event& event) { events_.push_back(event); };
    }
    // Searches the whole list, so an event that arrived during an earlier wait also counts, and
    // two calls in a row say nothing about the order of their events.
    bool sawEvent(const Event& wanted) {
        return platform::testing::runMainQueueUntil(
            [&] { return std::find(events_.begin(), events_.end(), wanted) != events_.end(); });
    }

    fs::path folder_;
    std::vector<Event> events_;
};

TEST_F(FolderWatcherTest, ReportsCreateChangeAndDelete) {
    auto watcher = FolderWatcher::create(folder_, recorder());
    ASSERT_FALSE(watcher->watchError());
    const fs::path item = folder_ / "sound.wav";

    std::ofstream(item) << "first";
    EXPECT_TRUE(sawEvent(Event::newItem(item)));
    EXPECT_EQ(events_.front(), Event::newItem(item)) << "the item appears before it changes";

    // Without this, an updated event left over from writing "first" could satisfy the next wait
    // before the append was noticed.
    events_.clear();
    std::ofstream(item, std::ios::app) << "more";
    EXPECT_TRUE(sawEvent(Event::updated(item)));

    events_.clear();
    fs::remove(item);
    EXPECT_TRUE(sawEvent(Event::removed(item)));
}

TEST_F(FolderWatcherTest, RenameInsideTheFolderIsOneMove) {
    const fs::path before = folder_ / "a.wav";
    const fs::path after = folder_ / "b.wav";
    // Written before the watcher exists, so its creation must not be reported; the exact
    // comparison below would fail on an extra newItem.
    std::ofstream(before) << "x";
    auto watcher = FolderWatcher::create(folder_, recorder());
    fs::rename(before, after);
    ASSERT_TRUE(sawEvent(Event::moved(before, after)));
    // Comparing the whole list rules out a removed and newItem pair, or a second report, next to
    // the move.
    EXPECT_EQ(events_, std::vector<Event>{Event::moved(before, after)});
}

TEST_F(FolderWatcherTest, MovesAcrossTheFolderBoundaryAreNewAndRemoved) {
    // Both folders lie under one parent, so rename moves the entries without copying. Only one of
    // them is watched, so the watcher sees just one half of each move.
    const fs::path outside = folder_ / "outside";
    const fs::path watched = folder_ / "watched";
    fs::create_directories(outside);
    fs::create_directories(watched);
    std::ofstream(outside / "in.wav") << "x";
    std::ofstream(watched / "out.wav") << "y";
    auto watcher = FolderWatcher::create(watched, recorder());

    fs::rename(outside / "in.wav", watched / "in.wav");
    fs::rename(watched / "out.wav", outside / "out.wav");
    EXPECT_TRUE(sawEvent(Event::newItem(watched / "in.wav")));
    EXPECT_TRUE(sawEvent(Event::removed(watched / "out.wav")));
}

TEST_F(FolderWatcherTest, ObjectionSuppressesTheRemovedEvent) {
    const fs::path kept = folder_ / "kept.wav";
    const fs::path gone = folder_ / "gone.wav";
    std::ofstream(kept) << "x";
    std::ofstream(gone) << "y";
    auto watcher = FolderWatcher::create(folder_, recorder());
    std::vector<fs::path> asked;
    // The file is already gone from disk when this is asked. Returning an error only withholds the
    // event; returning nullopt lets it through.
    watcher->onItemRemoving([&](const fs::path& url) -> std::optional<platform::Error> {
        asked.push_back(url);
        if (url == kept) {
            return platform::Error::posix(EPERM);
        }
        return std::nullopt;
    });
    fs::remove(kept);
    fs::remove(gone);
    // The unopposed file is deleted second, so once its event is here, one for the kept file would
    // have been due as well. That gives the zero count below its meaning.
    ASSERT_TRUE(sawEvent(Event::removed(gone)));
    EXPECT_EQ(asked, (std::vector<fs::path>{kept, gone}));
    EXPECT_EQ(std::count(events_.begin(), events_.end(), Event::removed(kept)), 0);
}

TEST_F(FolderWatcherTest, WithoutHandlerNothingIsReportedButRemovalsAreStillAsked) {
    auto watcher = FolderWatcher::create(folder_, nullptr);
    int asked = 0;
    watcher->onItemRemoving([&](const fs::path&) {
        ++asked;
        return std::optional<platform::Error>();
    });
    std::ofstream(folder_ / "a") << "x";
    fs::remove(folder_ / "a");
    // Waiting for the question proves that "a" has come and gone in the watcher's eyes before a
    // handler is attached, so a newItem for "a" afterwards would be a replay.
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return asked == 1; }));

    watcher->onItemChanged(recorder());
    std::ofstream(folder_ / "b") << "x";
    EXPECT_TRUE(sawEvent(Event::newItem(folder_ / "b")));
    EXPECT_EQ(std::count(events_.begin(), events_.end(), Event::newItem(folder_ / "a")), 0);
}

TEST_F(FolderWatcherTest, ReleasedWatcherReportsNothing) {
    auto watcher = FolderWatcher::create(folder_, recorder());
    watcher.reset();
    // A second watcher seeing the change shows the first had its chance.
    std::vector<Event> laterEvents;
    auto later = FolderWatcher::create(folder_, [&](const Event& event) { laterEvents.push_back(event); });
    std::ofstream(folder_ / "a") << "x";
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return !laterEvents.empty(); }));
    // Runs whatever is still queued, so a late delivery to the first handler would land in events_
    // before the check.
    platform::testing::drainMainQueue();
    EXPECT_TRUE(events_.empty());
}

TEST_F(FolderWatcherTest, MissingFolderIsAWatchError) {
    // create() still hands back a watcher when the folder is missing; the failure is read from
    // watchError().
    auto watcher = FolderWatcher::create(folder_ / "missing", recorder());
    ASSERT_TRUE(watcher->watchError());
    EXPECT_EQ(watcher->watchError()->code(), ENOENT);
}

TEST_F(FolderWatcherTest, MissingFolderIsWatchedOnceItAppears) {
    // Two levels are missing, so the watcher has to notice "a" as well as "b" inside it. They are
    // made in one go with a file right after, which may be there before the folder itself is
    // watched.
    const fs::path watched = folder_ / "a" / "b";
    auto watcher = FolderWatcher::create(watched, recorder());
    ASSERT_TRUE(watcher->watchError());

    fs::create_directories(watched);
    std::ofstream(watched / "first.wav") << "x";
    EXPECT_TRUE(sawEvent(Event::newItem(watched / "first.wav")));
    EXPECT_FALSE(watcher->watchError());

    // Gone and back again, this time with an item inside already.
    fs::remove_all(folder_ / "a");
    EXPECT_TRUE(sawEvent(Event::removed(watched / "first.wav")));
    // The folder is filled elsewhere and then renamed into place, so brought.wav is never created
    // under the watched path and can only be found by listing the folder.
    fs::create_directories(folder_ / "staging" / "b");
    std::ofstream(folder_ / "staging" / "b" / "brought.wav") << "y";
    fs::create_directories(folder_ / "a");
    fs::rename(folder_ / "staging" / "b", watched);
    EXPECT_TRUE(sawEvent(Event::newItem(watched / "brought.wav")));
    // Shows that the folder that came back is watched from then on, not just listed once.
    std::ofstream(watched / "later.wav") << "z";
    EXPECT_TRUE(sawEvent(Event::newItem(watched / "later.wav")));
}

TEST_F(FolderWatcherTest, LostEventsAreMadeUpForByLookingAgain) {
    const fs::path a = folder_ / "a.wav";
    const fs::path b = folder_ / "b.wav";
    std::ofstream(a) << "x";
    std::ofstream(b) << "y";
    auto watcher = FolderWatcher::create(folder_, recorder());

    // Alternating attribute changes are never merged, so enough of them fill
    // the kernel's queue and the changes after them are dropped.
    size_t limit = 16384;
    // If the file cannot be opened, the read leaves limit at 16384.
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    // Each round makes two changes, and there are limit / 2 + 2 rounds: for 16384 that is 8194
    // rounds and 16388 changes, four more than the queue takes. Flipping the mode by odd and even
    // index makes each round differ from the one before.
    for (size_t index = 0; index <= limit / 2 + 1; ++index) {
        fs::permissions(a, (index % 2) ? fs::perms(0644) : fs::perms(0600));
        fs::permissions(b, (index % 2) ? fs::perms(0644) : fs::perms(0600));
    }
    std::ofstream(folder_ / "c.wav") << "z";
    fs::remove(b);

    EXPECT_TRUE(sawEvent(Event::newItem(folder_ / "c.wav")));
    EXPECT_TRUE(sawEvent(Event::removed(b)));
    EXPECT_TRUE(sawEvent(Event::updated(a)));
}

} // namespace
} // namespace carrowin
