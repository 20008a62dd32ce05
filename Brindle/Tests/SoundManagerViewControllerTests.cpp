/*
 * Drives the sound picker through its list and checks what a pick leads to, using a real sound
 * manager over a recording player whose entries show which file was asked for. Custom sounds are
 * files in a temporary folder and appear once reloadCustomSounds() has run after they are written;
 * the fixed ones come from the shipped folder. Changing the list's current row stands for the
 * user's pick: it reaches onSelectSound and the player, and later closes the window. That closing
 * depends on a clock the tests advance by hand, followed by a drain of the main queue.
 */
#include "Tovo/UI/SoundManagerViewController.hpp"
#include "Brindle/Tests/TestSupport.hpp"

#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Sound/RecordingSoundPlayer.hpp"
#include "Tovo/Sources/Util/SoundManager.hpp"

#include <QListWidget>

#include <gtest/gtest.h>

namespace {

using tovo::SoundManagerViewController;
using namespace brindle::testing;

class SoundManagerViewControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        tovo::SoundManager::Configuration configuration;
        // The manager shares this player with the fixture, so what a pick plays can be read back
        // from its entries.
        configuration.player = player;
        configuration.soundFolder = folder.path();
        configuration.resourceFolder = TOVO_SOUND_FOLDER;
        sounds = tovo::SoundManager::create(configuration);
    }
    QStringList rows(const SoundManagerViewController& picker) {
        QStringList result;
        for (int i = 0; i < picker.soundsTableView()->count(); ++i) {
            result << picker.soundsTableView()->item(i)->text();
        }
        return result;
    }

    // Declared first, so the manual clock is in force before the manager is created and is
    // released after it.
    platform::testing::ManualClockScope clock;
    TemporaryFolder folder;
    std::shared_ptr<platform::RecordingSoundPlayer> player = std::make_shared<platform::RecordingSoundPlayer>();
    std::shared_ptr<tovo::SoundManager> sounds;
};

TEST_F(SoundManagerViewControllerTest, NoneThenCustomSoundsByNameThenTheFixedSounds) {
    SoundManagerViewController empty(sounds);
    auto plain = rows(empty);
    // "None" plus the twelve fixed sounds make 13 rows; the two custom files below bring it to 15.
    ASSERT_EQ(plain.size(), 13);
    EXPECT_EQ(plain.front(), "None");
    EXPECT_EQ(plain[1], "Tock");
    EXPECT_EQ(plain.back(), "Squeaky toy");

    // Written in reverse order, so that a list in order of creation would fail the check for "A"
    // before "b".
    writeFile(folder.path() / "b.wav", "RIFF");
    writeFile(folder.path() / "A.wav", "RIFF");
    sounds->reloadCustomSounds();
    SoundManagerViewController picker(sounds);
    auto listed = rows(picker);
    ASSERT_EQ(listed.size(), 15);
    EXPECT_EQ(listed.mid(0, 4), (QStringList{"None", "A", "b", "Tock"}));
}

TEST_F(SoundManagerViewControllerTest, CurrentSoundIsSelectedQuietlyAndAnotherPickPlaysAndCloses) {
    writeFile(folder.path() / "A.wav", "RIFF");
    sounds->reloadCustomSounds();
    SoundManagerViewController picker(sounds);
    std::vector<tovo::Sound> picked;
    // The selection and the callback are both in place before the reload, so a pick wrongly
    // reported for the preselected row would land in picked.
    picker.selectedItem = tovo::Sound::fixed(tovo::Sound::Kind::beep);
    picker.onSelectSound = [&](const tovo::Sound& sound) { picked.push_back(sound); };
    picker.reloadSounds();
    picker.show();
    ASSERT_GE(picker.soundsTableView()->currentRow(), 0);
    EXPECT_EQ(picker.sounds()[static_cast<size_t>(picker.soundsTableView()->currentRow())],
              tovo::Sound::fixed(tovo::Sound::Kind::beep));
    EXPECT_TRUE(picked.empty());
    EXPECT_TRUE(player->entries().empty());

    picker.soundsTableView()->setCurrentRow(1);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].description(), "A");
    ASSERT_FALSE(player->entries().empty());
    EXPECT_EQ(player->entries().back().file, folder.path() / "A.wav");
    // The window is still open after 0.2 s and closed after 0.4 s. Draining the main queue after
    // each step runs the work that has come due before visibility is checked.
    clock.advance(0.2);
    platform::testing::drainMainQueue();
    EXPECT_TRUE(picker.isVisible());
    clock.advance(0.2);
    platform::testing::drainMainQueue();
    EXPECT_FALSE(picker.isVisible());
}

TEST_F(SoundManagerViewControllerTest, PickingAShippedSoundPlaysItsFile) {
    SoundManagerViewController picker(sounds);
    std::vector<tovo::Sound> picked;
    picker.onSelectSound = [&](const tovo::Sound& sound) { picked.push_back(sound); };
    picker.show();
    // Row 0 is "None", which has no file. The custom folder is empty here, so the rows from 1 on
    // are fixed sounds, whose resource gives a name and an extension.
    for (int row = 1; row < static_cast<int>(picker.sounds().size()); ++row) {
        const auto sound = picker.sounds()[static_cast<size_t>(row)];
        const auto resource = sound.resource();
        const auto file = std::filesystem::path(TOVO_SOUND_FOLDER) /
                          (std::string(resource->name) + "." + std::string(resource->extension));
        picker.soundsTableView()->setCurrentRow(row);
        ASSERT_FALSE(player->entries().empty());
        EXPECT_EQ(player->entries().back().file, file) << sound.description();
        EXPECT_TRUE(std::filesystem::is_regular_file(file)) << sound.description();
        EXPECT_EQ(picked.back(), sound);
    }
    EXPECT_EQ(picked.size(), tovo::Sound::fixedSounds().size());
}

TEST_F(SoundManagerViewControllerTest, SoundAddedWhileOpenGetsItsRowWithoutReopening) {
    SoundManagerViewController picker(sounds);
    picker.show();
    ASSERT_EQ(rows(picker).size(), 13);
    writeFile(folder.path() / "Chime.wav", "RIFF");
    // The picker is already open, so the new row has to come from the manager's reload and not
    // from building the list.
    sounds->reloadCustomSounds();
    EXPECT_EQ(rows(picker).mid(0, 3), (QStringList{"None", "Chime", "Tock"}));
}

TEST_F(SoundManagerViewControllerTest, PickingNoneHandsOverNoneAndStopsTheSoundThatPlays) {
    writeFile(folder.path() / "A.wav", "RIFF");
    sounds->reloadCustomSounds();
    // The sound starts before the picker exists, which makes the later stop attributable to
    // picking row 0.
    sounds->play(sounds->customPlaySoundFiles().begin()->first);
    ASSERT_TRUE(player->isPlaying());
    SoundManagerViewController picker(sounds);
    std::vector<tovo::Sound> picked;
    picker.onSelectSound = [&](const tovo::Sound& sound) { picked.push_back(sound); };
    picker.show();
    picker.soundsTableView()->setCurrentRow(0);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0], tovo::Sound::none());
    EXPECT_FALSE(player->isPlaying());
}

}  // namespace
