#include "Brindle/Tests/TestSupport.hpp"

#include "Platform/SoundQt/QtSoundPlayer.hpp"
#include "Tovo/Sources/Util/SoundManager.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

using namespace brindle::testing;

// Every shipped sound goes the application's way: a sound manager resolves it
// in the build tree and the Qt Multimedia player plays it to its end. Without
// an audio device GStreamer still runs each file through its decoder in real
// time, so the twelve play at once, each on a player of its own, to keep the
// test as short as the longest sound.
TEST(ShippedSoundPlayback, EverySoundPlaysThroughQtMultimediaToTheEnd) {
    application();
    ASSERT_TRUE(platform::QtSoundPlayer::isAvailable()) << "GStreamer's base plugins are missing";
    std::vector<std::string> lines;
    tovo::setLogObserver([&](std::string_view line) { lines.emplace_back(line); });
    TemporaryFolder folder;
    std::vector<std::string> expected;
    std::vector<std::shared_ptr<tovo::SoundManager>> managers;
    for (const auto& sound : tovo::Sound::fixedSounds()) {
        auto manager = tovo::SoundManager::create(
            {platform::QtSoundPlayer::create(), TOVO_SOUND_FOLDER, std::nullopt, folder.path()});
        const auto files = manager->fixedPlaySoundFiles();
        ASSERT_TRUE(files.contains(sound)) << sound.description();
        expected.push_back("[tovo] [sound] " + files.at(sound).filename().string() + ": played = true");
        manager->play(sound);
        managers.push_back(std::move(manager));
    }

    QElapsedTimer elapsed;
    elapsed.start();
    while (lines.size() < expected.size() && elapsed.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    tovo::setLogObserver(nullptr);
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

// A file that holds no sound ends unplayed instead of leaving the caller
// waiting, and one that is gone is refused before anything is queued.
TEST(QtSoundPlayerFiles, AFileWithoutASoundEndsUnplayedAndAMissingOneIsRefused) {
    application();
    ASSERT_TRUE(platform::QtSoundPlayer::isAvailable()) << "GStreamer's base plugins are missing";
    TemporaryFolder folder;
    const auto noise = folder.path() / "noise.wav";
    writeFile(noise, std::string(4096, 'x'));
    auto player = platform::QtSoundPlayer::create();
    std::optional<bool> played;
    ASSERT_TRUE(player->playFile(noise, [&](bool successfully) { played = successfully; }));
    QElapsedTimer elapsed;
    elapsed.start();
    while (!played && elapsed.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    ASSERT_TRUE(played.has_value()) << "no end reported";
    EXPECT_FALSE(*played);
    EXPECT_FALSE(player->playFile(folder.path() / "gone.wav", [](bool) {}).has_value());
}

}  // namespace
