/*
 * Checks the recording player's request log, its failure switch and when the finish handler is
 * called. Each test gets its own temporary folder holding one small file, because playFile looks
 * for a real file on disk.
 */
#include "Platform/Sound/RecordingSoundPlayer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace platform {
namespace {

class RecordingSoundPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "sound-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the string must be writable and
        // afterwards holds the folder's real path.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        file = folder / "beep.aiff";
        // One byte is enough, since the recording player only checks that the file is regular and
        // does not decode it.
        std::ofstream(file) << "x";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;
    std::filesystem::path file;
    RecordingSoundPlayer player;
};

TEST_F(RecordingSoundPlayerTest, KeepsRequestsInOrder) {
    player.playSystemSound(4095);
    ASSERT_TRUE(player.playFile(file, nullptr));
    player.stop();
    using Kind = RecordingSoundPlayer::Entry::Kind;
    const std::vector<RecordingSoundPlayer::Entry> expected{
        {Kind::systemSound, 4095, {}}, {Kind::file, 0, file}, {Kind::stop, 0, {}}};
    EXPECT_EQ(player.entries(), expected);
    EXPECT_FALSE(player.isPlaying());
}

TEST_F(RecordingSoundPlayerTest, MissingOrFailingFileIsAnErrorAndNotPlayed) {
    auto missing = player.playFile(folder / "none.mp3", nullptr);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), SoundPlayer::cannotOpen);
    player.failNextFile();
    EXPECT_FALSE(player.playFile(file, nullptr));
    EXPECT_TRUE(player.entries().empty());
    // The same file is accepted now, because the forced failure was used up by the call before.
    EXPECT_TRUE(player.playFile(file, nullptr));
}

TEST_F(RecordingSoundPlayerTest, FinishCallsHandlerOnceAndStopNever) {
    int calls = 0;
    bool result = false;
    ASSERT_TRUE(player.playFile(file, [&](bool ok) { ++calls; result = ok; }));
    EXPECT_TRUE(player.isPlaying());
    player.finishPlaying(true);
    player.finishPlaying(true);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(result);

    ASSERT_TRUE(player.playFile(file, [&](bool) { ++calls; }));
    player.stop();
    // After stop() nothing is playing, so this returns early and the count stays at 1.
    player.finishPlaying(false);
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace platform
