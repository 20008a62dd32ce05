/*
 * Drives scans through the manager and checks what a registered observer gets: a received event, a
 * filtered event, or nothing while scans are held back. A scan first meets the hold, then the
 * length and duplicate filters; for one that passes, sounds start before the observer is called,
 * and notifications follow from the main queue. Time comes from the fixture's clock, so duplicate
 * windows, write delays and the ten-second wait for an answer are stepped through with
 * clock.advance(). The held-scan tests build on the same fixture and follow scans from the burst
 * that opens the question to their release.
 */
#include "Tovo/Tests/Manager/ManagerFixture.hpp"

#include <fstream>

namespace tovo::testing {
namespace {

using Kind = Event::Kind;

class ScanFilterTest : public ManagerFixture {
protected:
    void SetUp() override {
        ManagerFixture::SetUp();
        observer = std::make_shared<RecordingObserver>(&journal, true);
        manager->addEventObserver(observer);
        device = makeDevice();
        manager->showPromptHandler([this](const std::string& message, const std::optional<std::string>& details,
                                          const std::string& decline, const std::string& accept,
                                          std::function<void(bool)> answer) {
            prompts.push_back({message, details.value_or("<none>"), decline, accept});
            answers.push_back(std::move(answer));
        });
    }

    // Posts one scan and returns the kind of the last event the observer got from it. notifyHide
    // stands for no event at all, so `dropped` below is a marker, not a result of the filter. If
    // one call sets off several events, only the last one shows.
    Kind deliver(const std::string& text) {
        const auto before = observer->events.size();
        manager->postReceived(Scan::withBarcode(text), device);
        if (observer->events.size() == before) {
            return Kind::notifyHide;  // nothing delivered
        }
        return observer->events.back().kind;
    }

    std::shared_ptr<RecordingObserver> observer;
    std::shared_ptr<Device> device;
    std::vector<std::vector<std::string>> prompts;
    std::vector<std::function<void(bool)>> answers;
};

constexpr Kind dropped = Kind::notifyHide;

TEST_F(ScanFilterTest, PostAsNewAfterTimeoutFollowsTheWindowFromTheLastPost) {
    manager->setDuplicateScanFilter(DuplicateScanFilter::postAsNewAfterTimeout);
    manager->setDuplicateScanFilterTimeout(3.0);
    const struct {
        double at;
        Kind expected;
    } cases[] = {{0.0, Kind::recieved}, {1.0, Kind::filtered}, {2.5, Kind::filtered},
                 {3.0, Kind::recieved}, {4.0, Kind::filtered}, {5.9, Kind::recieved}};
    double now = 0;
    for (const auto& step : cases) {
        clock.advance(step.at - now);
        now = step.at;
        EXPECT_EQ(deliver("ABC"), step.expected) << "at " << step.at;
    }
    EXPECT_TRUE(logged("[tovo] ignore scan"));
}

TEST_F(ScanFilterTest, OnlyPostNewScansRemembersAcrossRestartsUntilReset) {
    manager->setDuplicateScanFilter(DuplicateScanFilter::onlyPostNewScans);
    EXPECT_EQ(deliver("A"), Kind::recieved);
    EXPECT_EQ(deliver("A"), Kind::filtered);
    EXPECT_EQ(deliver(""), Kind::recieved);
    EXPECT_EQ(deliver(""), Kind::filtered);
    EXPECT_TRUE(logged("[tovo] contains. ignore barcode"));
    EXPECT_TRUE(logged("[tovo] new one. saved"));

    manager = makeManager();
    // The observer was registered with the old manager, so the replacement needs it again or
    // deliver() would report nothing. That A is still filtered shows that the new manager read it
    // from the store.
    manager->addEventObserver(observer);
    EXPECT_EQ(deliver("A"), Kind::filtered);
    manager->resetFilterScansDatabase();
    EXPECT_EQ(deliver("A"), Kind::recieved);
}

TEST_F(ScanFilterTest, RememberedTextsKeepTheNewestHundredThousandAndAreWrittenRarely) {
    size_t writes = 0;
    auto watch = store->observe([&](const std::string& key) { writes += key == CarrowinDeviceManager::rfidScansKey; });
    manager->setDuplicateScanFilter(DuplicateScanFilter::onlyPostNewScans);
    constexpr int count = 100'000;
    // Two log lines per scan would only fill the fixture's journal.
    setLogObserver(nullptr);
    // Asks the filter directly instead of posting, which remembers the texts without 100,000
    // observer events. The clock stands still meanwhile.
    for (int index = 0; index < count; ++index) {
        ASSERT_FALSE(manager->needFilter(Scan::withBarcode("T" + std::to_string(index)), device)) << index;
    }
    EXPECT_EQ(deliver("T0"), Kind::filtered) << "the first of 100,000 texts is still known";
    EXPECT_EQ(deliver("T99999"), Kind::filtered);
    EXPECT_LE(writes, 2u) << "the stored list is not rewritten per scan";

    // The list is full with T0 to T99999, so a new text pushes out the oldest. T100000 removes T0;
    // then T0 counts as new and removes T1, which leaves T2 as the oldest. The repeat of T0 above
    // did not renew its place: order follows when a text was added, not when it was last seen.
    EXPECT_EQ(deliver("T100000"), Kind::recieved);
    EXPECT_EQ(deliver("T0"), Kind::recieved) << "the oldest text left to make room";
    EXPECT_EQ(deliver("T2"), Kind::filtered);
    // Quitting forces out the pending write, so the stored list can be read without moving the
    // clock.
    platform::NotificationCenter::defaultCenter().post(std::string(platform::applicationWillTerminateNotification));
    const auto saved = store->value<std::vector<std::string>>("Tovo.rfidScans", {});
    ASSERT_EQ(saved.size(), 100'000u);
    EXPECT_EQ(saved.front(), "T2");
    EXPECT_EQ(saved.back(), "T0");
}

TEST_F(ScanFilterTest, RememberedTextsAreWrittenAtMostOncePerSecond) {
    std::vector<double> writeTimes;
    auto watch = store->observe([&](const std::string& key) {
        if (key == CarrowinDeviceManager::rfidScansKey) {
            writeTimes.push_back(clock.clock().now());
        }
    });
    manager->setDuplicateScanFilter(DuplicateScanFilter::onlyPostNewScans);
    constexpr int count = 2'000;
    for (int index = 0; index < count; ++index) {
        EXPECT_EQ(deliver("S" + std::to_string(index)), Kind::recieved);
        clock.advance(0.01);
    }
    ASSERT_GE(writeTimes.size(), 2u);
    // 2,000 scans 0.01 s apart cover 20 s: one write at the start and one for each second after it
    // give 21.
    EXPECT_LE(writeTimes.size(), 21u) << count << " new texts over 20 s";
    for (size_t index = 1; index < writeTimes.size(); ++index) {
        EXPECT_GE(writeTimes[index] - writeTimes[index - 1], 1.0 - 1e-9) << index;
    }
    clock.advance(1.0);
    EXPECT_EQ(store->value<std::vector<std::string>>("Tovo.rfidScans", {}).size(), static_cast<size_t>(count))
        << "the last texts follow a second later";
}

TEST_F(ScanFilterTest, RememberedTextsWaitingForTheirWriteSurviveQuitAndTeardown) {
    manager->setDuplicateScanFilter(DuplicateScanFilter::onlyPostNewScans);
    const auto saved = [this] { return store->value<std::vector<std::string>>("Tovo.rfidScans", {}); };
    deliver("A");
    deliver("B");
    // The first text is written at once and starts the one-second wait. The clock does not move in
    // this test, so later texts stay pending until something forces them out.
    EXPECT_EQ(saved(), std::vector<std::string>{"A"}) << "B waits for the next write";
    platform::NotificationCenter::defaultCenter().post(std::string(platform::applicationWillTerminateNotification));
    EXPECT_EQ(saved(), (std::vector<std::string>{"A", "B"}));

    deliver("C");
    EXPECT_EQ(saved().size(), 2u);
    // Teardown has to write C before a new manager is built. Assigning makeManager() straight away
    // would construct the new one while the old one, with C still unwritten, was alive.
    manager.reset();
    EXPECT_EQ(saved(), (std::vector<std::string>{"A", "B", "C"}));

    manager = makeManager();
    manager->addEventObserver(observer);
    EXPECT_EQ(deliver("C"), Kind::filtered);
}

TEST_F(ScanFilterTest, AnotherWriterOfTheRememberedTextsIsHeard) {
    manager->setDuplicateScanFilter(DuplicateScanFilter::onlyPostNewScans);
    deliver("A");
    // Replaces the saved list behind the manager's back. Its own copy must give way entirely, not
    // be merged: Z is now known and A is new again.
    store->set("Tovo.rfidScans", platform::Value(platform::Value::Array{platform::Value(std::string("Z"))}));
    EXPECT_EQ(deliver("Z"), Kind::filtered);
    EXPECT_EQ(deliver("A"), Kind::recieved);
}

TEST_F(ScanFilterTest, InMemorySettingsStillKeepRememberedTextsInTheStore) {
    manager->setStoreOnlyRecentDevices(true);
    manager->setDuplicateScanFilter(DuplicateScanFilter::onlyPostNewScans);
    // The filter mode stays in memory and leaves no key, yet the remembered texts below still go
    // to the store.
    EXPECT_FALSE(store->object("Tovo.duplicateScanFilter"));
    deliver("A");
    EXPECT_EQ(store->value<std::vector<std::string>>("Tovo.rfidScans", {}), std::vector<std::string>{"A"});
}

TEST_F(ScanFilterTest, LengthFilterLetsThroughOnlyTheAllowedLengths) {
    manager->setFilterByScanLengthEnabled(true);
    // Both bounds default to 16, so only a length of exactly 16 passes. Length counts characters,
    // not bytes: the last text has 16 umlauts, which take 32 bytes in UTF-8.
    const struct {
        std::string text;
        Kind expected;
    } cases[] = {{std::string(15, '1'), Kind::filtered},
                 {std::string(16, '1'), Kind::recieved},
                 {std::string(17, '1'), Kind::filtered},
                 {"äöüäöüäöüäöüäöüä", Kind::recieved}};
    for (const auto& step : cases) {
        EXPECT_EQ(deliver(step.text), step.expected) << step.text;
    }
    EXPECT_TRUE(logged("[tovo] filter by length. ignore barcode 111111111111111 length=15"));
}

TEST_F(ScanFilterTest, LengthBoundsNeverCross) {
    // A bound that would cross the other ends at 16 here: min 20 against max 16, then max 10
    // against min 16. To move the range upwards, raise the maximum first, as the later two calls
    // do.
    manager->setFilterByScanLengthMin(20);
    EXPECT_EQ(manager->filterByScanLengthMin(), 16);
    manager->setFilterByScanLengthMax(10);
    EXPECT_EQ(manager->filterByScanLengthMax(), 16);
    manager->setFilterByScanLengthMax(30);
    manager->setFilterByScanLengthMin(20);
    EXPECT_EQ(manager->filterByScanLengthMin(), 20);
}

TEST_F(ScanFilterTest, FiveFastScansOpenThePromptAndHoldScansBack) {
    // The span of 0.4567 s appears in the prompt as 456 ms, cut off rather than rounded. The fifth
    // scan is still received; the hold begins with the one after it.
    const double times[] = {0.0, 0.1, 0.2, 0.3, 0.4567};
    double now = 0;
    for (const double at : times) {
        clock.advance(at - now);
        now = at;
        EXPECT_EQ(deliver("S"), Kind::recieved);
    }
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], (std::vector<std::string>{"Do you want to enable scan filtering?",
                                                    "Latest 5 scans were received within 456 ms", "No", "Yes"}));
    EXPECT_TRUE(manager->stopSendingScans());
    EXPECT_EQ(deliver("S"), dropped);

    // One answer does two things: it releases the scans and switches on the duplicate filter with
    // 3 seconds, so the second X is filtered.
    answers[0](true);
    EXPECT_FALSE(manager->stopSendingScans());
    EXPECT_EQ(manager->duplicateScanFilter(), DuplicateScanFilter::postAsNewAfterTimeout);
    EXPECT_EQ(manager->duplicateScanFilterTimeout(), 3.0);
    EXPECT_EQ(deliver("X"), Kind::recieved);
    EXPECT_EQ(deliver("X"), Kind::filtered);
}

TEST_F(ScanFilterTest, DecliningKeepsTheSettingsAndTheTimeoutAlsoReleasesScans) {
    for (int index = 0; index < 5; ++index) {
        clock.advance(0.1);
        deliver("S");
    }
    ASSERT_EQ(prompts.size(), 1u);
    clock.advance(10);
    platform::testing::drainMainQueue();
    EXPECT_FALSE(manager->stopSendingScans());
    // The ten seconds have already lifted the hold, so the flag is raised by hand to give the late
    // answer something to clear. Declining must clear it too and leave the filter disabled.
    manager->setStopSendingScans(true);
    answers[0](false);
    EXPECT_FALSE(manager->stopSendingScans());
    EXPECT_EQ(manager->duplicateScanFilter(), DuplicateScanFilter::disabled);
}

// MARK: scans held while the fast-scan question is open

enum class Answer { yes, no, none };

struct HeldScanCase {
    // Becomes part of the test's name, so GoogleTest needs it unique and made of letters, digits
    // and underscores.
    const char* name;
    Answer answer;
    // The held scans' texts that reach the observers as received once the
    // question is settled; the others are filtered.
    std::vector<std::string> received;
    DuplicateScanFilter mode;
};

class HeldScanTest : public ScanFilterTest, public ::testing::WithParamInterface<HeldScanCase> {
protected:
    // Five scans 0.1 s apart ask the question; then `texts` arrive while it
    // is open.
    void burstThenHold(const std::vector<std::string>& texts) {
        for (const char* text : {"A", "B", "C", "D", "E"}) {
            clock.advance(0.1);
            ASSERT_EQ(deliver(text), Kind::recieved);
        }
        ASSERT_EQ(prompts.size(), 1u);
        const auto before = observer->events.size();
        for (const auto& text : texts) {
            manager->postReceived(Scan::withBarcode(text), device);
        }
        EXPECT_EQ(observer->events.size(), before) << "nothing passes while the question is open";
        // Marks where the events of the held scans will start, so released() leaves out the burst.
        // This helper must run before settle() and released(), which both use the index.
        first = before;
    }
    void settle(Answer answer) {
        switch (answer) {
            case Answer::yes: answers[0](true); break;
            case Answer::no: answers[0](false); break;
            case Answer::none:
                // Stops just short of the limit to show that nothing gets out at 9.9 s, then adds
                // the last 0.1 s that ends the wait.
                clock.advance(9.9);
                platform::testing::drainMainQueue();
                EXPECT_EQ(observer->events.size(), first) << "held for the whole 10 s";
                clock.advance(0.1);
                break;
        }
        platform::testing::drainMainQueue();
    }
    // Texts and kinds of the events since the held scans were handed on.
    std::vector<std::pair<std::string, Kind>> released() const {
        std::vector<std::pair<std::string, Kind>> result;
        for (size_t index = first; index < observer->events.size(); ++index) {
            result.emplace_back(observer->events[index].scan->getText(), observer->events[index].kind);
        }
        return result;
    }
    std::vector<std::pair<int64_t, int64_t>> reports;
    size_t first = 0;

    void watchReports() {
        // Register before the question is settled, or the report is missed. any_cast needs exactly
        // int64_t in userInfo: another integer type throws std::bad_any_cast.
        tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            std::string(CarrowinDeviceManager::HeldScansNotification), manager.get(), nullptr,
            [this](const platform::Notification& notification) {
                reports.emplace_back(
                    std::any_cast<int64_t>(notification.userInfo.at(std::string(CarrowinDeviceManager::UserInfoHeldKey))),
                    std::any_cast<int64_t>(
                        notification.userInfo.at(std::string(CarrowinDeviceManager::UserInfoDroppedKey))));
            }));
    }
};

TEST_P(HeldScanTest, HeldScansPassInOrderThroughTheFilterTheAnswerLeaves) {
    const auto& param = GetParam();
    watchReports();
    const std::vector<std::string> held = {"A", "F", "F", "G", "A", "H"};
    burstThenHold(held);
    settle(param.answer);

    std::vector<std::pair<std::string, Kind>> expected;
    // Walks `held` and `received` side by side; a text passes when it is the next one expected, so
    // `received` must keep the order of `held`. For "Yes", A and the first F pass, the second F
    // meets G and is filtered, G passes, the second A meets H and is filtered, and H passes.
    auto passing = param.received.begin();
    for (const auto& text : held) {
        const bool passes = passing != param.received.end() && *passing == text;
        expected.emplace_back(text, passes ? Kind::recieved : Kind::filtered);
        passing += passes ? 1 : 0;
    }
    EXPECT_EQ(released(), expected);
    EXPECT_EQ(manager->duplicateScanFilter(), param.mode);
    EXPECT_FALSE(manager->stopSendingScans());
    EXPECT_EQ(reports, (std::vector<std::pair<int64_t, int64_t>>{{6, 0}}));
    EXPECT_TRUE(logged("[tovo] held 6 scans while asking to enable scan filtering"));

    // Later bursts, ten times as fast, lose nothing and ask nothing.
    const auto before = observer->events.size();
    for (int index = 0; index < 50; ++index) {
        clock.advance(0.01);
        manager->postReceived(Scan::withBarcode("L" + std::to_string(index)), device);
    }
    EXPECT_EQ(observer->events.size(), before + 50);
    EXPECT_EQ(prompts.size(), 1u);
    EXPECT_EQ(reports.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HeldScanTest,
    ::testing::Values(
        // "Yes" turns on the 3-second duplicate filter, which the held scans
        // meet first; the burst's own scans passed the disabled filter.
        HeldScanCase{"Yes", Answer::yes, {"A", "F", "G", "H"}, DuplicateScanFilter::postAsNewAfterTimeout},
        HeldScanCase{"No", Answer::no, {"A", "F", "F", "G", "A", "H"}, DuplicateScanFilter::disabled},
        HeldScanCase{"NoAnswerWithinTenSeconds", Answer::none, {"A", "F", "F", "G", "A", "H"},
                     DuplicateScanFilter::disabled}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeldScanTest, ScansPastTheBoundAreDroppedAndCounted) {
    watchReports();
    std::vector<std::string> texts;
    // Three more than fit. The oldest are kept and the newest three dropped, so the events run
    // from "0" to limit - 1. The log text below has the number written out and must change with
    // the constant.
    const size_t limit = CarrowinDeviceManager::heldScansLimit;
    for (size_t index = 0; index < limit + 3; ++index) {
        texts.push_back(std::to_string(index));
    }
    burstThenHold(texts);
    answers[0](false);
    const auto events = released();
    ASSERT_EQ(events.size(), limit);
    EXPECT_EQ(events.front().first, "0");
    EXPECT_EQ(events.back().first, std::to_string(limit - 1)) << "the oldest are kept";
    EXPECT_EQ(reports, (std::vector<std::pair<int64_t, int64_t>>{{static_cast<int64_t>(limit), 3}}));
    EXPECT_TRUE(logged("[tovo] dropped 3 scans past the 10000 held while asking to enable scan filtering"));
}

TEST_F(HeldScanTest, UnansweredQuestionAsksNoSecondTimeAndALateAnswerStillApplies) {
    burstThenHold({"X"});
    settle(Answer::none);
    ASSERT_EQ(released().size(), 1u);
    for (int index = 0; index < 10; ++index) {
        clock.advance(0.01);
        EXPECT_EQ(deliver("R" + std::to_string(index)), Kind::recieved);
    }
    EXPECT_EQ(prompts.size(), 1u) << "the first question is still on the screen";
    answers[0](true);
    EXPECT_EQ(manager->duplicateScanFilter(), DuplicateScanFilter::postAsNewAfterTimeout);
    EXPECT_EQ(deliver("Y"), Kind::recieved);
    EXPECT_EQ(deliver("Y"), Kind::filtered);
    // One held X, ten R texts and two Y make 13.
    EXPECT_EQ(released().size(), 13u) << "no scan held or handed on twice";
}

TEST_F(ScanFilterTest, SlowOrFewScansNeverPrompt) {
    for (int index = 0; index < 4; ++index) {
        deliver("S");
    }
    EXPECT_TRUE(prompts.empty());
    clock.advance(1.0);
    deliver("S");  // five over exactly 1.0 s
    // The span has to be shorter than one second: the first four scans came at 0.0 and this one at
    // 1.0, which is already too slow.
    EXPECT_TRUE(prompts.empty());
    manager->isScanFilteringPromptEnabled = false;
    for (int index = 0; index < 6; ++index) {
        deliver("S");
    }
    EXPECT_TRUE(prompts.empty());
}

TEST_F(ScanFilterTest, ScansHeldBackByTheFlagNeverReachTheFilter) {
    manager->setDuplicateScanFilter(DuplicateScanFilter::onlyPostNewScans);
    manager->setStopSendingScans(true);
    EXPECT_EQ(deliver("A"), dropped);
    manager->setStopSendingScans(false);
    // Had the stopped scan reached the filter, A would be remembered and this second one filtered.
    EXPECT_EQ(deliver("A"), Kind::recieved);
}

TEST_F(ScanFilterTest, DeviceSoundWinsOverTheManagerSlotAndFilteredScansAreSilent) {
    std::ofstream(folder / "Sounds" / "Ding.wav") << "x";
    std::ofstream(folder / "Sounds" / "Dong.wav") << "x";
    // The files have to be on disk before the reload; each temporary stream above closes, and so
    // writes its byte, at the end of its statement.
    soundManager->reloadCustomSounds();
    manager->setSounds({{SoundOption::scan, Sound::custom("Dong")}});
    manager->setVibrateOnScan(true);
    device->soundOnScan = "Ding";
    size_t soundsAtObserver = 0;
    // Counts the sounds already started when the observer is called; the 2 expected below shows
    // that they come before delivery.
    observer->onEvent = [&](const Event&) { soundsAtObserver = player->entries().size(); };
    deliver("A");
    using Entry = platform::RecordingSoundPlayer::Entry;
    EXPECT_EQ(player->entries(), (std::vector<Entry>{{Entry::Kind::systemSound, 4095, {}},
                                                     {Entry::Kind::file, 0, folder / "Sounds" / "Ding.wav"}}));
    EXPECT_EQ(soundsAtObserver, 2u);

    player->clear();
    // With no sound of its own, the device falls back to the manager's slot, Dong.
    device->soundOnScan.reset();
    deliver("B");
    ASSERT_EQ(player->entries().size(), 3u);
    EXPECT_EQ(player->entries().back().file, folder / "Sounds" / "Dong.wav");

    player->clear();
    manager->setFilterByScanLengthEnabled(true);
    EXPECT_EQ(deliver("short"), Kind::filtered);
    EXPECT_TRUE(player->entries().empty());
}

TEST_F(ScanFilterTest, FilteredAndReceivedNotificationsCarryScanAndDevice) {
    manager->setUseNotifications(true);
    watchNotification(CarrowinDeviceManager::ReceivedScan);
    watchNotification(CarrowinDeviceManager::FilteredScan);
    manager->setDuplicateScanFilter(DuplicateScanFilter::onlyPostNewScans);
    deliver("A");
    deliver("A");
    platform::testing::drainMainQueue();
    // Observers are called during the post, notifications later from the main queue. So both
    // observer entries stand before the first notification instead of alternating with them.
    EXPECT_EQ(journal, (std::vector<std::string>{"observer", "observer", "notification ReceivedScan",
                                                 "notification FilteredScan"}));
    EXPECT_EQ(notificationKeys, (std::vector<std::string>{"device,scan", "device,scan"}));
}

TEST_F(ScanFilterTest, PostScanQueueHandsScansToTheManagerInOrder) {
    auto queue = manager->scanQueue();
    queue->add(Scan::withBarcode("1"), device);
    queue->add(Scan::withBarcode("2"), device);
    // The clock is advanced inside the condition so that a wait of the queue on that clock can run
    // out while the main queue is being served. The assertion also guards the indexing below.
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] {
        clock.advance(0.1);
        return observer->events.size() == 2;
    }));
    EXPECT_EQ(observer->events[0].scan->getText(), "1");
    EXPECT_EQ(observer->events[1].scan->getText(), "2");
}

}  // namespace
}  // namespace tovo::testing
