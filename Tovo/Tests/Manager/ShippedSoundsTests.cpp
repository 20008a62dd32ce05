/*
 * Checks the sound files in the build tree and the ways SoundManager finds a file for a sound. One
 * parameterized test runs for each value of Sound::fixedSounds(): it reads the file's header
 * through readWavHeader, then plays the sound into the fixture's recording player. The other tests
 * compare the shipped files' bytes, walk the lookup order of the resource folders, and pair system
 * sounds with theme files, first in a folder made here and then in the installed theme. The
 * results therefore depend on real files under TOVO_SOUND_FOLDER and on the theme installed on the
 * machine.
 */
#include "Platform/Testing/EnvironmentScope.hpp"
#include "Tovo/Tests/Manager/ManagerFixture.hpp"

#include <cctype>
#include <fstream>
#include <iterator>
#include <set>

namespace tovo::testing {
namespace {

using Entry = platform::RecordingSoundPlayer::Entry;

const std::filesystem::path buildTreeSounds = TOVO_SOUND_FOLDER;

// The header fields of a canonical PCM WAV file that a player depends on.
struct WavHeader {
    uint16_t format = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    uint32_t dataBytes = 0;
};

// A file that cannot be opened gives an empty string, which readWavHeader turns down for its size.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<WavHeader> readWavHeader(const std::filesystem::path& file) {
    const auto bytes = contents(file);
    // The size is tested first because the reads below go to fixed offsets up to byte 43. Those
    // offsets hold only when "data" follows a 16-byte format chunk at once, so a file with another
    // chunk in between is refused too.
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 8, "WAVEfmt ") != 0 ||
        bytes.compare(36, 4, "data") != 0) {
        return std::nullopt;
    }
    // Little-endian: the highest byte is shifted in first, so the bytes 44 AC give 0xAC44, which
    // is 44100. The cast to uint8_t keeps a negative char from spreading its sign into the upper
    // bits.
    auto little = [&](size_t at, int size) {
        uint32_t value = 0;
        for (int index = size - 1; index >= 0; --index) {
            value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(index)]);
        }
        return value;
    };
    WavHeader header{static_cast<uint16_t>(little(20, 2)), static_cast<uint16_t>(little(22, 2)), little(24, 4),
                     static_cast<uint16_t>(little(34, 2)), little(40, 4)};
    // The samples must fill the file exactly: a truncated file and one with a chunk after the
    // samples both fail here.
    if (header.dataBytes != bytes.size() - 44) {
        return std::nullopt;
    }
    return header;
}

// A sound's text form as a test name: "Door bell up-down" reads
// "DoorBellUpDown" in the test list.
std::string soundTestName(const ::testing::TestParamInfo<Sound>& info) {
    // GoogleTest accepts only letters, digits and underscores in a parameter's name, so other
    // characters are dropped and merely make the next kept one a capital.
    std::string name;
    bool startOfWord = true;
    for (const char character : info.param.description()) {
        if (std::isalnum(static_cast<unsigned char>(character))) {
            name += startOfWord ? static_cast<char>(std::toupper(static_cast<unsigned char>(character))) : character;
            startOfWord = false;
        } else {
            startOfWord = true;
        }
    }
    return name;
}

class ShippedSoundTest : public ManagerFixture, public ::testing::WithParamInterface<Sound> {};

TEST_P(ShippedSoundTest, IsAShortPcmWavOfTheBuildTreeAndPlays) {
    // No theme folder is given, so no theme file can stand in for a shipped one.
    auto shipped = SoundManager::create({player, buildTreeSounds, std::nullopt, folder / "Sounds"});
    const auto files = shipped->fixedPlaySoundFiles();
    ASSERT_TRUE(files.contains(GetParam())) << "nothing in " << buildTreeSounds;
    const auto file = files.at(GetParam());
    EXPECT_EQ(file.parent_path(), buildTreeSounds);
    EXPECT_EQ(file.stem().string(), GetParam().resource()->name);

    const auto header = readWavHeader(file);
    ASSERT_TRUE(header) << file << " is no canonical WAV file";
    EXPECT_EQ(header->format, 1) << "PCM";
    EXPECT_EQ(header->channels, 1);
    EXPECT_EQ(header->bits, 16);
    // Two bytes a sample, as for 16-bit mono: 4410 data bytes at a rate of 22050 last 0.1 s.
    const double seconds = static_cast<double>(header->dataBytes) / (header->rate * 2.0);
    EXPECT_GT(seconds, 0.005);
    EXPECT_LT(seconds, 0.5) << "a scan sound must not hold up the next one";
    EXPECT_LT(std::filesystem::file_size(file), 12u * 1024);

    shipped->play(GetParam());
    ASSERT_FALSE(player->entries().empty());
    EXPECT_EQ(player->entries().back(), (Entry{Entry::Kind::file, 0, file}));
}

INSTANTIATE_TEST_SUITE_P(Fixed, ShippedSoundTest, ::testing::ValuesIn(Sound::fixedSounds()), soundTestName);

TEST(ShippedSounds, SoundDifferently) {
    std::set<std::string> distinct;
    for (const auto& sound : Sound::fixedSounds()) {
        const auto resource = sound.resource();
        // Files with equal bytes fall together in the set, so a sound shipped as a copy of another
        // makes the count too small.
        distinct.insert(contents(buildTreeSounds / (std::string(resource->name) + "." + std::string(resource->extension))));
    }
    EXPECT_EQ(distinct.size(), Sound::fixedSounds().size());
}

class SoundLookupTest : public ManagerFixture {};

TEST_F(SoundLookupTest, ShippedSoundsBesideTheExecutablesPrefixComeBeforeTheDataFolders) {
    platform::testing::EnvironmentScope scope("XDG_DATA_DIRS", (folder / "data").string() + ":/usr/share");
    const auto prefix = folder / "prefix";
    EXPECT_EQ(SoundManager::resourceFolderCandidates(prefix / "bin" / "brindle"),
              (std::vector<std::filesystem::path>{prefix / "share/brindle/sounds", folder / "data/brindle/sounds",
                                                  "/usr/share/brindle/sounds"}));

    // The folders are made from the later candidate to the earlier one, so each step shows the
    // earlier one taking over. The first check expects no /usr/share/brindle/sounds on the
    // machine.
    EXPECT_EQ(SoundManager::defaultResourceFolder(prefix / "bin" / "brindle"), std::nullopt);
    std::filesystem::create_directories(folder / "data/brindle/sounds");
    EXPECT_EQ(SoundManager::defaultResourceFolder(prefix / "bin" / "brindle"), folder / "data/brindle/sounds");
    std::filesystem::create_directories(prefix / "share/brindle/sounds");
    EXPECT_EQ(SoundManager::defaultResourceFolder(prefix / "bin" / "brindle"), prefix / "share/brindle/sounds");
}

TEST_F(SoundLookupTest, SystemSoundsPlayTheirThemeCounterpartElseLogNotFound) {
    std::filesystem::create_directories(folder / "Theme");
    for (const auto& [name, themeSound] : SoundManager::systemSoundCounterparts()) {
        if (!themeSound.empty()) {
            std::ofstream(folder / "Theme" / (std::string(themeSound) + ".oga")) << "x";
        }
    }
    auto themed = SoundManager::create({player, std::nullopt, folder / "Theme", folder / "Sounds"});
    for (const auto& [name, themeSound] : SoundManager::systemSoundCounterparts()) {
        // Clearing after finishing leaves only this round's entries for the comparisons below.
        player->finishPlaying(true);
        player->clear();
        // The zero-width space at the end marks the text as a system sound; without it the name
        // would not be read as one.
        const auto sound = Sound::from(std::string(name) + "\u200B");
        themed->play(sound);
        if (themeSound.empty()) {
            EXPECT_TRUE(player->entries().empty()) << name;
            EXPECT_TRUE(logged("[tovo] sound " + std::string(name) + "\u200B not found")) << name;
        } else {
            EXPECT_EQ(player->entries(),
                      (std::vector<Entry>{{Entry::Kind::file, 0, folder / "Theme" / (std::string(themeSound) + ".oga")}}))
                << name;
        }
    }
}

TEST(SystemSoundTheme, EveryCounterpartIsInTheInstalledFreedesktopTheme) {
    const auto theme = SoundManager::defaultSystemSoundFolder();
    // A machine without the theme fails this test rather than skipping it.
    ASSERT_TRUE(theme) << "no sounds/freedesktop/stereo in the system data folders (sound-theme-freedesktop)";
    for (const auto& [name, themeSound] : SoundManager::systemSoundCounterparts()) {
        if (!themeSound.empty()) {
            EXPECT_TRUE(std::filesystem::is_regular_file(*theme / (std::string(themeSound) + ".oga")))
                << name << " -> " << themeSound;
        }
    }
}

}  // namespace
}  // namespace tovo::testing
