/*
 * Tests how sounds are written as text and how SoundManager follows a folder of custom sounds. The
 * text tests hold Sound::from and description() to be inverses and fix the sort order. The manager
 * tests write small files, then let the manager learn of them by a reload, by a folder event built
 * in the test or through the folder watcher. What came of it is read from the recording player,
 * the log, the posted notifications and the device manager's sound slots.
 */
#include "Tovo/Tests/Manager/ManagerFixture.hpp"

#include <fstream>

namespace tovo::testing {
namespace {

TEST(SoundText, EveryFixedTextAndTheSystemMarkRoundTrip) {
    // Each row is checked in both directions. "Swish" with and without the invisible mark are two
    // sounds, and "beep" is a custom sound because fixed texts match only in their exact case.
    const struct {
        std::string text;
        Sound sound;
    } cases[] = {{"None", Sound::none()},
                 {"Vibrate", Sound::fixed(Sound::Kind::vibrate)},
                 {"Beep", Sound::fixed(Sound::Kind::beep)},
                 {"DTMF doing", Sound::fixed(Sound::Kind::dtmf)},
                 {"Squeaky toy", Sound::fixed(Sound::Kind::squeakyToy)},
                 {"Swish\u200B", Sound::system("Swish")},
                 {"Swish", Sound::custom("Swish")},
                 {"beep", Sound::custom("beep")}};
    for (const auto& step : cases) {
        EXPECT_EQ(Sound::from(step.text), step.sound) << step.text;
        EXPECT_EQ(step.sound.description(), step.text);
    }
    for (const auto& sound : Sound::fixedSounds()) {
        EXPECT_EQ(Sound::from(sound.description()), sound);
        EXPECT_TRUE(sound.resource());
    }
    // The resource's name is not the sound's text, which is "DTMF doing", so a file has to be
    // looked up through resource() and not through description().
    EXPECT_EQ(Sound::fixed(Sound::Kind::dtmf).resource()->name, "Dtmf doing");
}

TEST(SoundText, OrderingPutsFixedBeforeCustomBeforeSystem) {
    const std::vector<Sound> ordered{Sound::none(), Sound::fixed(Sound::Kind::vibrate),
                                     Sound::fixed(Sound::Kind::squeakyToy), Sound::custom("A"), Sound::custom("B"),
                                     Sound::system("A")};
    EXPECT_TRUE(std::is_sorted(ordered.begin(), ordered.end()));
    // The two share a name, so this holds only if the kind goes into the hash as well.
    EXPECT_NE(std::hash<Sound>{}(Sound::custom("A")), std::hash<Sound>{}(Sound::system("A")));
}

class SoundManagerTest : public ManagerFixture {
protected:
    // The stream makes the file but no folder, and a failure to open throws nothing, so the parent
    // folder must exist beforehand.
    void touch(const std::filesystem::path& file) { std::ofstream(file) << "x"; }
    std::filesystem::path sounds() const { return folder / "Sounds"; }
};

TEST_F(SoundManagerTest, CustomSoundsLeaveOutFilesNamedLikeShippedOrSystemSounds) {
    std::filesystem::create_directories(folder / "System");
    touch(folder / "Resources" / "beep.wav");
    // The theme's counterpart of nfc_scan_complete, among others.
    touch(folder / "System" / "complete.oga");
    auto local = SoundManager::create({player, folder / "Resources", folder / "System", sounds()});
    // Of these four files only Beep.wav remains: beep.wav is named like a shipped file,
    // complete.oga like a theme file, and .hidden.wav begins with a dot. The comparison heeds
    // case, and the file system must do so too, or Beep.wav and beep.wav would be one file.
    touch(sounds() / "beep.wav");
    touch(sounds() / "complete.oga");
    touch(sounds() / "Beep.wav");
    touch(sounds() / ".hidden.wav");
    local->reloadCustomSounds();
    const auto custom = local->customPlaySoundFiles();
    ASSERT_EQ(custom.size(), 1u);
    EXPECT_EQ(custom.begin()->first, Sound::custom("Beep"));
    EXPECT_EQ(local->fixedPlaySoundFiles().at(Sound::system("nfc_scan_complete")), folder / "System" / "complete.oga");
    EXPECT_TRUE(local->fixedPlaySoundFiles().contains(Sound::fixed(Sound::Kind::beep)));
    // A stored "Beep" is the shipped sound, never the custom file.
    local->play(Sound::from("Beep"));
    EXPECT_EQ(player->entries().back().file, folder / "Resources" / "beep.wav");
}

TEST_F(SoundManagerTest, PlayingNoneStopsTheSoundAndMissingFilesOnlyLog) {
    touch(sounds() / "Ding.wav");
    soundManager->reloadCustomSounds();
    soundManager->play(Sound::custom("Ding"));
    soundManager->play(Sound::none());
    using Entry = platform::RecordingSoundPlayer::Entry;
    EXPECT_EQ(player->entries(), (std::vector<Entry>{{Entry::Kind::file, 0, sounds() / "Ding.wav"},
                                                     {Entry::Kind::stop, 0, {}}}));
    soundManager->play(Sound::custom("Nothing"));
    EXPECT_TRUE(logged("[tovo] sound Nothing not found"));
    soundManager->play(Sound::fixed(Sound::Kind::vibrate));
    // Vibrate has no file to look up; it reaches the player as a numbered system sound.
    EXPECT_EQ(player->entries().back(), (Entry{Entry::Kind::systemSound, 1352, {}}));
    // Ding is still a known sound, so the message below comes from the player's refusal and not
    // from the lookup.
    player->failNextFile();
    soundManager->play(Sound::custom("Ding"));
    EXPECT_TRUE(logged("[tovo] failed to play Ding (" + (sounds() / "Ding.wav").string() + "): cannot open " +
                       (sounds() / "Ding.wav").string()));
}

TEST_F(SoundManagerTest, UnchangedFolderPostsNoContentChange) {
    int changes = 0;
    tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        std::string(SoundManager::soundFolderContentChanged), nullptr, nullptr,
        [&](const platform::Notification&) { ++changes; }));
    touch(sounds() / "Ding.wav");
    soundManager->reloadCustomSounds();
    // The second reload finds the same files as the first and must stay silent, which keeps the
    // count at 1.
    soundManager->reloadCustomSounds();
    EXPECT_EQ(changes, 1);
}

TEST_F(SoundManagerTest, SlotsFollowRenamesAndLoseMovedOrDeletedFiles) {
    int optionChanges = 0;
    tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        std::string(SoundManager::soundOptionsChanged), nullptr, nullptr,
        [&](const platform::Notification&) { ++optionChanges; }));
    touch(sounds() / "Ding.wav");
    // Both slots hold the same sound, so a single event has to reach each slot that uses it.
    manager->setSounds({{SoundOption::scan, Sound::custom("Ding")}, {SoundOption::tagPresented, Sound::custom("Ding")}});

    std::filesystem::rename(sounds() / "Ding.wav", sounds() / "Dong.wav");
    // The event is handed over directly, so nothing here waits for the watcher.
    soundManager->handleFolderEvent(carrowin::FolderWatcher::Event::moved(sounds() / "Ding.wav", sounds() / "Dong.wav"));
    EXPECT_EQ(manager->sounds(), (CarrowinDeviceManager::SoundMap{{SoundOption::scan, Sound::custom("Dong")},
                                                                  {SoundOption::tagPresented, Sound::custom("Dong")}}));
    EXPECT_EQ(optionChanges, 2);

    // The file itself stays in place: a target path outside the sounds folder is enough to empty
    // the slots, where a target inside it renames them.
    soundManager->handleFolderEvent(carrowin::FolderWatcher::Event::moved(sounds() / "Dong.wav", folder / "Dong.wav"));
    EXPECT_TRUE(manager->sounds().empty());

    manager->setSounds({{SoundOption::scan, Sound::custom("Gone")}, {SoundOption::tagPresented, Sound::custom("Other")}});
    // Neither Gone.wav nor Other.wav was ever written. Only the slot named by the event is
    // cleared; the other keeps its sound although its file is absent.
    soundManager->handleFolderEvent(carrowin::FolderWatcher::Event::removed(sounds() / "Gone.wav"));
    EXPECT_EQ(manager->sounds(),
              (CarrowinDeviceManager::SoundMap{{SoundOption::tagPresented, Sound::custom("Other")}}));
    // The count has run on since the start, so three more changes were posted after the rename.
    EXPECT_EQ(optionChanges, 5);
}

TEST_F(SoundManagerTest, WatcherSeesNewFilesInTheFolder) {
    manager->setSoundsFolderUrl(sounds());
    touch(sounds() / "Fresh.wav");
    // The watcher's news arrives through the main queue, so the queue has to run until the sound
    // shows up; a check right after touch would come too early.
    EXPECT_TRUE(platform::testing::runMainQueueUntil(
        [&] { return soundManager->customPlaySoundFiles().contains(Sound::custom("Fresh")); }));
}

TEST_F(SoundManagerTest, ImportKeepsExistingFiles) {
    std::filesystem::create_directories(folder / "In");
    std::ofstream(folder / "In" / "Ding.wav") << "new";
    std::ofstream(sounds() / "Ding.wav") << "old";
    std::ofstream(folder / "In" / "Dong.wav") << "x";
    // Ding.wav is already there and comes first in the list, so this also shows that a clash does
    // not keep the files after it from being imported.
    soundManager->importSoundFiles({folder / "In" / "Ding.wav", folder / "In" / "Dong.wav"});
    std::ifstream kept(sounds() / "Ding.wav");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "old");
    EXPECT_TRUE(std::filesystem::exists(sounds() / "Dong.wav"));
}

}  // namespace
}  // namespace tovo::testing
