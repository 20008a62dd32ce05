// Runs the fuzz targets without libFuzzer, for the test build: each target
// gets the seeds of its corpus, each whole, then a fixed number of inputs
// mutated from them by a seeded generator and cut to the longest input, so a
// run is the same on every machine. A seed may be longer than the mutants:
// one that nests 100,000 deep costs one run, not one per mutant. It has
// no coverage feedback; scripts/fuzz.sh runs the targets under libFuzzer at
// length.
//
//   fuzz_replay --list
//   fuzz_replay <target> <inputs> <longest input> <corpus folder or file> [seed]
//
// When a target crashes, the input it was given is written to
// fuzz-<target>-crash.bin in the working folder, to be replayed as a file.

#include "fuzz/FuzzTarget.hpp"

#if defined(BRINDLE_FUZZ_SANITIZED)
#include <sanitizer/common_interface_defs.h>
#endif

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace brindle::fuzz {

namespace {

std::map<std::string, Target>& targets() {
    static std::map<std::string, Target> registered;
    return registered;
}

using Input = std::vector<uint8_t>;

// What the target is running, for the crash handlers.
const Input* replayCurrentInput = nullptr;
char replayCrashPath[512] = {};

void replayWriteCurrentInput() {
    if (replayCurrentInput == nullptr || replayCrashPath[0] == '\0') return;
    const int fd = ::open(replayCrashPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    size_t written = 0;
    while (written < replayCurrentInput->size()) {
        const ssize_t n = ::write(fd, replayCurrentInput->data() + written, replayCurrentInput->size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    ::close(fd);
    static const char note[] = "fuzz_replay: the crashing input is in ";
    [[maybe_unused]] auto r1 = ::write(STDERR_FILENO, note, sizeof note - 1);
    [[maybe_unused]] auto r2 = ::write(STDERR_FILENO, replayCrashPath, std::strlen(replayCrashPath));
    [[maybe_unused]] auto r3 = ::write(STDERR_FILENO, "\n", 1);
}

void replayOnSignal(int signal) {
    replayWriteCurrentInput();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// xorshift64*: small, and the same sequence everywhere.
class ReplayRandom {
public:
    explicit ReplayRandom(uint64_t seed) : state_(seed == 0 ? 0x9E3779B97F4A7C15ULL : seed) {}
    uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }
    // 0 ..< bound (bound > 0).
    size_t below(size_t bound) { return static_cast<size_t>(next() % bound); }
    uint8_t byte() { return static_cast<uint8_t>(next() >> 56); }

private:
    uint64_t state_;
};

constexpr std::array<uint8_t, 10> replayInterestingBytes{0x00, 0x01, 0x02, 0x7F, 0x80, 0xFF, 0x0D, 0x0A, 0x20, 0x30};

void mutateOnce(Input& input, const std::vector<Input>& pool, size_t maxLength, ReplayRandom& random) {
    const size_t size = input.size();
    switch (random.below(size == 0 ? 1 : 9)) {
    case 0: {  // insert a few bytes, random or interesting
        if (size >= maxLength) break;
        const size_t count = std::min<size_t>(1 + random.below(8), maxLength - size);
        const size_t at = random.below(size + 1);
        Input bytes(count);
        for (auto& b : bytes) b = random.below(2) ? random.byte() : replayInterestingBytes[random.below(replayInterestingBytes.size())];
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
        break;
    }
    case 1: input[random.below(size)] ^= static_cast<uint8_t>(1u << random.below(8)); break;
    case 2: input[random.below(size)] = replayInterestingBytes[random.below(replayInterestingBytes.size())]; break;
    case 3: input[random.below(size)] = random.byte(); break;
    case 4: {  // erase a range
        const size_t at = random.below(size);
        const size_t count = 1 + random.below(std::min<size_t>(size - at, 16));
        input.erase(input.begin() + static_cast<std::ptrdiff_t>(at), input.begin() + static_cast<std::ptrdiff_t>(at + count));
        break;
    }
    case 5: {  // copy a range elsewhere
        const size_t from = random.below(size);
        const size_t count = 1 + random.below(std::min<size_t>(size - from, 16));
        const Input piece(input.begin() + static_cast<std::ptrdiff_t>(from),
                          input.begin() + static_cast<std::ptrdiff_t>(from + count));
        const size_t at = random.below(size + 1);
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), piece.begin(), piece.end());
        break;
    }
    case 6: input.resize(random.below(size + 1)); break;
    case 7: {  // splice: a head of this input, a tail of another
        const Input& other = pool[random.below(pool.size())];
        if (other.empty()) break;
        const size_t cut = random.below(size + 1);
        const size_t from = random.below(other.size());
        input.resize(cut);
        input.insert(input.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        break;
    }
    default: {  // a small step up or down, as lengths and counters take
        auto& b = input[random.below(size)];
        b = static_cast<uint8_t>(b + (random.below(2) ? 1 : -1) * static_cast<int>(1 + random.below(4)));
        break;
    }
    }
    if (input.size() > maxLength) input.resize(maxLength);
}

Input readInput(const std::filesystem::path& path, size_t maxLength) {
    std::ifstream file(path, std::ios::binary);
    Input bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() > maxLength) bytes.resize(maxLength);
    return bytes;
}

int replayRun(Target target, const Input& input) {
    replayCurrentInput = &input;
    // An empty vector may have no storage; hand the target a valid pointer.
    static const uint8_t none = 0;
    target(input.empty() ? &none : input.data(), input.size());
    replayCurrentInput = nullptr;
    return 0;
}

int replayUsage() {
    std::fprintf(stderr,
                 "usage: fuzz_replay --list\n"
                 "       fuzz_replay <target> <inputs> <longest input> <corpus folder or file> [seed]\n");
    return 2;
}

}  // namespace

bool registerTarget(const char* name, Target target) {
    targets().emplace(name, target);
    return true;
}

int replayMain(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const auto& [name, target] : targets()) std::printf("%s\n", name.c_str());
        return 0;
    }
    if (argc < 5 || argc > 6) return replayUsage();
    const std::string name = argv[1];
    const auto found = targets().find(name);
    if (found == targets().end()) {
        std::fprintf(stderr, "fuzz_replay: no target named %s\n", name.c_str());
        return 2;
    }
    const size_t runs = std::strtoull(argv[2], nullptr, 10);
    const size_t maxLength = std::max<size_t>(1, std::strtoull(argv[3], nullptr, 10));
    const std::filesystem::path corpus = argv[4];
    const uint64_t seed = argc == 6 ? std::strtoull(argv[5], nullptr, 10) : 1;

    std::snprintf(replayCrashPath, sizeof replayCrashPath, "fuzz-%s-crash.bin", name.c_str());
#if defined(BRINDLE_FUZZ_SANITIZED)
    // The sanitizers report a fault or a failed check and then run the death
    // callback; a handler of our own for SIGSEGV or SIGFPE would take their
    // place and hide the report. Only an abort of the target's own needs one.
    __sanitizer_set_death_callback(&replayWriteCurrentInput);
#else
    // Without a sanitizer nothing else reports a fault: the input is saved
    // and the signal then ends the process as it would have.
    std::signal(SIGSEGV, &replayOnSignal);
    std::signal(SIGFPE, &replayOnSignal);
    std::signal(SIGBUS, &replayOnSignal);
#endif
    std::signal(SIGABRT, &replayOnSignal);

    std::vector<Input> pool;
    std::error_code error;
    if (std::filesystem::is_regular_file(corpus, error)) {
        replayRun(found->second, readInput(corpus, SIZE_MAX));
        std::printf("fuzz_replay: %s ran %s\n", name.c_str(), corpus.c_str());
        return 0;
    }
    std::vector<std::filesystem::path> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(corpus, error)) {
        if (entry.is_regular_file()) seeds.push_back(entry.path());
    }
    if (error) {
        std::fprintf(stderr, "fuzz_replay: cannot read %s: %s\n", corpus.c_str(), error.message().c_str());
        return 2;
    }
    std::sort(seeds.begin(), seeds.end());
    for (const auto& path : seeds) pool.push_back(readInput(path, SIZE_MAX));
    if (pool.empty()) pool.emplace_back();

    size_t done = 0;
    for (const auto& input : pool) {
        replayRun(found->second, input);
        ++done;
    }
    const size_t seedCount = pool.size();
    ReplayRandom random(seed);
    while (done < runs) {
        Input input = pool[random.below(pool.size())];
        for (size_t steps = 1 + random.below(4); steps > 0; --steps) mutateOnce(input, pool, maxLength, random);
        replayRun(found->second, input);
        ++done;
        // Some mutants become bases themselves, so changes can pile up.
        if (random.below(8) == 0) {
            if (pool.size() < seedCount + 256) {
                pool.push_back(std::move(input));
            } else {
                pool[seedCount + random.below(256)] = std::move(input);
            }
        }
    }
    std::printf("fuzz_replay: %s ran %zu inputs (%zu seeds)\n", name.c_str(), done, seedCount);
    return 0;
}

}  // namespace brindle::fuzz

int main(int argc, char** argv) { return brindle::fuzz::replayMain(argc, argv); }
