// Synthesises the twelve sounds that ship with the device manager and writes
// them as 16-bit mono PCM WAV files into the folder given as the only
// argument. Each sound is a few tone segments described by a handful of
// numbers, so the files are our own and the build remakes them byte for byte.
//
// WAV PCM because every GStreamer installation with the good plugins plays it
// without further codecs.

#include "Tovo/Sources/Util/Sound.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

namespace {

using tovo::Sound;

// Low enough to keep each file a few kilobytes, high enough for the
// brightest tone below (about 2 kHz) and its first harmonics.
constexpr uint32_t sampleRate = 11025;
// Fades at both ends of every segment keep the speaker from clicking.
constexpr double fadeSeconds = 0.003;
constexpr double loudness = 0.6;

enum class Wave { sine, square, triangle, noise };

struct Segment {
    Wave wave;
    double startHz;
    // The pitch glides linearly from start to end.
    double endHz;
    double milliseconds;
    // Exponential fall of the level per second; 0 holds it.
    double decay = 0;
    // A second sine mixed in at equal level (dual tones); 0 for none.
    double secondHz = 0;
    double vibratoHz = 0;
    // Relative pitch swing of the vibrato.
    double vibratoDepth = 0;
    double pauseMilliseconds = 0;
};

struct Recipe {
    Sound::Kind kind;
    std::vector<Segment> segments;
};

const std::vector<Recipe>& recipes() {
    static const std::vector<Recipe> list{
        {Sound::Kind::tock, {{Wave::sine, 1000, 880, 40, 70}}},
        {Sound::Kind::beep, {{Wave::sine, 1800, 1800, 120}}},
        {Sound::Kind::click, {{Wave::noise, 0, 0, 10, 250}}},
        {Sound::Kind::boing, {{Wave::triangle, 110, 260, 330, 6, 0, 14, 0.08}}},
        {Sound::Kind::beepDoub, {{Wave::sine, 1800, 1800, 80, 0, 0, 0, 0, 50}, {Wave::sine, 1800, 1800, 80}}},
        {Sound::Kind::beepDown, {{Wave::sine, 1800, 700, 220}}},
        {Sound::Kind::beepTinCan, {{Wave::square, 1250, 1250, 150, 4, 1330}}},
        {Sound::Kind::deathStar,
         {{Wave::square, 420, 880, 180, 0, 0, 0, 0, 20}, {Wave::square, 420, 880, 180}}},
        {Sound::Kind::doorBell,
         {{Wave::sine, 523, 523, 120, 6}, {Wave::sine, 784, 784, 120, 6}, {Wave::sine, 523, 523, 160, 6}}},
        // The keypad tones of 1, 5 and 9.
        {Sound::Kind::dtmf,
         {{Wave::sine, 697, 697, 90, 0, 1209, 0, 0, 40},
          {Wave::sine, 770, 770, 90, 0, 1336, 0, 0, 40},
          {Wave::sine, 852, 852, 90, 0, 1477}}},
        {Sound::Kind::pop, {{Wave::sine, 520, 90, 60, 40}}},
        {Sound::Kind::squeakyToy,
         {{Wave::sine, 900, 1900, 110, 0, 0, 30, 0.05}, {Wave::sine, 1900, 1100, 140, 3, 0, 30, 0.05}}},
    };
    return list;
}

double waveAt(Wave wave, double phase, uint32_t& noiseState) {
    const double cycle = phase / (2 * std::numbers::pi);
    const double fraction = cycle - std::floor(cycle);
    switch (wave) {
    case Wave::sine: return std::sin(phase);
    case Wave::square: return fraction < 0.5 ? 0.7 : -0.7;
    case Wave::triangle: return 4 * std::abs(fraction - 0.5) - 1;
    case Wave::noise:
        // A fixed linear congruential generator, so the file never changes.
        noiseState = noiseState * 1664525u + 1013904223u;
        return static_cast<double>(noiseState >> 8) / static_cast<double>(1u << 23) - 1;
    }
    return 0;
}

std::vector<int16_t> render(const Recipe& recipe) {
    std::vector<int16_t> samples;
    uint32_t noiseState = 12345;
    for (const auto& segment : recipe.segments) {
        const auto count = static_cast<size_t>(segment.milliseconds * sampleRate / 1000);
        const auto fade = static_cast<size_t>(fadeSeconds * sampleRate);
        double phase = 0;
        double secondPhase = 0;
        for (size_t index = 0; index < count; ++index) {
            const double t = static_cast<double>(index) / sampleRate;
            const double progress = static_cast<double>(index) / static_cast<double>(count);
            double hz = segment.startHz + (segment.endHz - segment.startHz) * progress;
            if (segment.vibratoHz > 0) {
                hz *= 1 + segment.vibratoDepth * std::sin(2 * std::numbers::pi * segment.vibratoHz * t);
            }
            phase += 2 * std::numbers::pi * hz / sampleRate;
            secondPhase += 2 * std::numbers::pi * segment.secondHz / sampleRate;
            double value = waveAt(segment.wave, phase, noiseState);
            if (segment.secondHz > 0) {
                value = (value + std::sin(secondPhase)) / 2;
            }
            double level = loudness * std::exp(-segment.decay * t);
            if (index < fade) {
                level *= static_cast<double>(index) / static_cast<double>(fade);
            } else if (count - index <= fade) {
                level *= static_cast<double>(count - index) / static_cast<double>(fade);
            }
            samples.push_back(static_cast<int16_t>(std::lround(value * level * 32767)));
        }
        samples.insert(samples.end(), static_cast<size_t>(segment.pauseMilliseconds * sampleRate / 1000), 0);
    }
    return samples;
}

void putLittleEndian(std::ofstream& out, uint32_t value, int bytes) {
    for (int index = 0; index < bytes; ++index) {
        out.put(static_cast<char>((value >> (8 * index)) & 0xFF));
    }
}

bool writeWav(const std::filesystem::path& file, const std::vector<int16_t>& samples) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    putLittleEndian(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    putLittleEndian(out, 16, 4);           // format chunk size
    putLittleEndian(out, 1, 2);            // PCM
    putLittleEndian(out, 1, 2);            // mono
    putLittleEndian(out, sampleRate, 4);
    putLittleEndian(out, sampleRate * 2, 4);  // bytes per second
    putLittleEndian(out, 2, 2);            // bytes per frame
    putLittleEndian(out, 16, 2);           // bits per sample
    out.write("data", 4);
    putLittleEndian(out, dataBytes, 4);
    for (const auto sample : samples) {
        putLittleEndian(out, static_cast<uint16_t>(sample), 2);
    }
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <output folder>\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    for (const auto& sound : Sound::fixedSounds()) {
        const Recipe* recipe = nullptr;
        for (const auto& candidate : recipes()) {
            if (candidate.kind == sound.kind()) {
                recipe = &candidate;
            }
        }
        const auto resource = sound.resource();
        if (!recipe || !resource) {
            std::cerr << "no recipe for " << sound.description() << "\n";
            return 1;
        }
        const auto file = folder / (std::string(resource->name) + "." + std::string(resource->extension));
        if (!writeWav(file, render(*recipe))) {
            std::cerr << "cannot write " << file << "\n";
            return 1;
        }
    }
    return 0;
}
