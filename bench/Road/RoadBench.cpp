// Scans from the wire to the user's script, as a user with a fast reader
// lives it: a pty scanner types CR-terminated 13-digit barcodes as fast as
// the link takes them; the application's own objects (device manager, device
// list, post-scan queue, script store running the active script per scan) on
// the real clock carry each to the script's scan_received handler. The fast-
// scan question is switched off as such a user would.
//
// Figures: sustained scans/s; the ratio against a floor that reads the same
// kind of link, splits on CR and calls a function per barcode; the latency
// from a barcode's last byte to its handler's start at a paced 1,000 scans/s;
// resident memory before, after 100,000 and after --scans (1,000,000 by
// default) scans. A scan lost or out of order fails the run.
//
//   road_bench [--scans=N] [--sustained=N] [--paced=N] [benchmark flags]

#include "Brindle/AppDelegate.hpp"
#include "Brindle/Application.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Brindle/Tests/FakeDeviceList.hpp"

#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/AppleScript/DesktopActions.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Peers/Serial/SerialScannerPeer.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Transports/SerialPortTransport.hpp"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int64_t memoryScans = 1'000'000;
int64_t sustainedScans = 200'000;
int64_t pacedScans = 10'000;
constexpr int64_t firstBarcode = 4'000'000'000'000;  // 13 digits
constexpr int barcodesPerWrite = 64;
// No scan reaching the handler for this long: the road has stalled. Generous:
// a backlog of other main-queue work (the activity log's lines) may hold the
// next run back for many seconds on a slow road without anything lost.
constexpr double stallSeconds = 180.0;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

long heapInUseKilobytes() { return static_cast<long>(::mallinfo2().uordblks / 1024); }

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

std::string barcode(int64_t number) { return std::to_string(firstBarcode + number); }

// Types barcodes `from` .. `to` - 1, `barcodesPerWrite` to a write, each
// write waiting while the link is full.
void flood(tovo::peers::SerialScannerPeer& peer, int64_t from, int64_t to) {
    std::string chunk;
    for (int64_t number = from; number < to;) {
        chunk.clear();
        for (int i = 0; i < barcodesPerWrite && number < to; ++i, ++number) {
            chunk += barcode(number);
            chunk += '\r';
        }
        peer.write(platform::Data::fromString(chunk));
    }
}

// Checks every scan the handler starts: the next number in order, none
// skipped. The handler's first statement is a keystroke of the scan's text,
// which lands here on the main thread as the handler starts.
class ProbeActions final : public platform::DesktopActions {
public:
    void keystroke(const std::string& text, platform::Modifiers) override {
        const auto now = Clock::now();
        const int64_t number = std::strtoll(text.c_str(), nullptr, 10) - firstBarcode;
        if (number != expected && !fault) {
            fault = "scan " + text + " reached the handler where " + barcode(expected) + " was due";
        }
        expected = number + 1;
        if (startTimes && number >= startBase && number - startBase < static_cast<int64_t>(startTimes->size())) {
            (*startTimes)[static_cast<size_t>(number - startBase)] = now;
        }
        lastStart = now;
        handled.store(number + 1, std::memory_order_relaxed);
    }
    void keyCode(int, platform::Modifiers) override {}
    void activate(const std::string&) override {}
    void openLocation(const std::string&) override {}

    int64_t expected = 0;
    std::atomic<int64_t> handled{0};
    std::optional<std::string> fault;
    Clock::time_point lastStart = Clock::now();
    std::vector<Clock::time_point>* startTimes = nullptr;
    int64_t startBase = 0;
};

// The handler does a little work beside the probe: it puts the scan's text in
// a list and counts.
constexpr const char* userScript =
    "property scanCount : 0\n"
    "on scan_received(theScan, theDevice)\n"
    "    tell application \"System Events\" to keystroke (scan_data of theScan)\n"
    "    set seen to {}\n"
    "    set end of seen to (scan_data of theScan)\n"
    "    set scanCount to scanCount + (count of seen)\n"
    "end scan_received\n";

class Road {
public:
    Road() {
        char pattern[] = "/tmp/brindle-road-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        std::filesystem::create_directories(folder_ / "UserScripts");
        std::ofstream(folder_ / "UserScripts" / "Count Scans") << userScript;

        defaults_ = platform::UserDefaults::makeVolatile();
        platform::UserDefaults::setStandard(defaults_);
        defaults_->set(brindle::ScriptManager::activeScriptNameKey, platform::Value(std::string("Count Scans")));
        defaults_->set(brindle::AppDelegate::firstLaunchKey, platform::Value(false));
        list_ = std::make_shared<brindle::testing::FakeDeviceList>();
        manager_ = brindle::testing::makeManager(defaults_, list_);
        tovo::DeviceManagerDelegate::setShared(manager_);
        // A user with a fast reader answers the fast-scan question once and
        // for all: not asked again.
        manager_->isScanFilteringPromptEnabled.store(false);

        // As the tests' application is wired, with the probe for the desktop.
        brindle::Application::Configuration configuration;
        configuration.manager = manager_;
        configuration.defaults = defaults_;
        configuration.folder = folder_;
        configuration.actions = probe;
        configuration.hasKeyWindow = [] { return false; };
        configuration.isTrayAvailable = [] { return false; };
        application_ = std::make_unique<brindle::Application>(std::move(configuration));
        application_->scripts()->actions()->setDialogHandler({});
        application_->delegate()->applicationDidFinishLaunching();
        const auto active = application_->scripts()->activeScript();
        if (!active || active->name() != "Count Scans") {
            failure = "the user script is not the active one";
            return;
        }
        connectScanner();
    }

    ~Road() {
        if (device_) {
            bool closed = false;
            device_->transport()->disconnect([&](platform::Result<void>) { closed = true; });
            platform::RunLoop::runUntil([&] { return closed; }, 10.0);
        }
        platform::RunLoop::runUntil([] { return false; }, 0.3);
        application_->delegate()->applicationWillTerminate();
        manager_->logger()->flushCurrentFile();
        device_.reset();
        application_.reset();
        tovo::DeviceManagerDelegate::setShared(nullptr);
        kx::setSharedLogger(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Runs the main queue until the handler has started `count` scans in
    // all; false (with `failure` set) on a fault or a stall.
    bool runUntilHandled(int64_t count) {
        for (;;) {
            platform::RunLoop::runUntil(
                [&] { return probe->handled.load(std::memory_order_relaxed) >= count || probe->fault; }, 1.0);
            if (probe->fault) {
                failure = *probe->fault;
                return false;
            }
            if (probe->handled.load() >= count) {
                return true;
            }
            if (seconds(Clock::now() - probe->lastStart) > stallSeconds) {
                failure = "stalled: " + std::to_string(probe->handled.load()) + " of " + std::to_string(count) +
                          " scans reached the handler";
                return false;
            }
        }
    }

    // Types `count` barcodes as fast as the link takes them and waits until
    // each has reached the handler.
    bool carry(int64_t count) {
        const int64_t from = next;
        next += count;
        probe->lastStart = Clock::now();
        std::thread writer([this, from] { flood(peer, from, next); });
        const bool ok = runUntilHandled(next);
        writer.join();
        return ok;
    }

    std::shared_ptr<ProbeActions> probe = std::make_shared<ProbeActions>();
    tovo::peers::SerialScannerPeer peer;
    int64_t next = 0;
    std::optional<std::string> failure;

private:
    void connectScanner() {
        auto transport = tovo::SerialPortTransport::create(peer.slavePath());
        if (!transport) {
            failure = "no transport for " + peer.slavePath();
            return;
        }
        auto device = tovo::Device::make<tovo::Device>("usbserial", std::string("Pty Scanner"), transport);
        std::optional<platform::Result<void>> opened;
        transport->connect([&](platform::Result<void> result) { opened = std::move(result); });
        if (!platform::RunLoop::runUntil([&] { return opened.has_value(); }, 10.0) || !opened->has_value()) {
            failure = "the scanner's port did not open";
            return;
        }
        std::optional<platform::Result<void>> connected;
        device->connect([&](platform::Result<void> result) { connected = std::move(result); });
        if (!platform::RunLoop::runUntil([&] { return connected.has_value(); }, 10.0) || !connected->has_value()) {
            failure = "the scanner did not connect";
            return;
        }
        list_->devices = {device};
        manager_->saveOptions(device);
        manager_->postConnected(device);
        device_ = device;
        platform::RunLoop::runUntil([] { return false; }, 0.2);
    }

    std::filesystem::path folder_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    std::shared_ptr<brindle::testing::FakeDeviceList> list_;
    std::shared_ptr<tovo::CarrowinDeviceManager> manager_;
    std::unique_ptr<brindle::Application> application_;
    std::shared_ptr<tovo::Device> device_;
};

Road* road = nullptr;

bool ready(benchmark::State& state) {
    if (road->failure) {
        state.SkipWithError(road->failure->c_str());
        return false;
    }
    return true;
}

// Resident memory before any scan, after 100,000 and after --scans.
void BM_RoadMemory(benchmark::State& state) {
    for (auto _ : state) {
        if (!ready(state)) {
            return;
        }
        const long before = residentKilobytes();
        const int64_t early = std::min<int64_t>(100'000, memoryScans);
        if (!road->carry(early)) {
            state.SkipWithError(road->failure->c_str());
            return;
        }
        const long afterEarly = residentKilobytes();
        const long heapEarly = heapInUseKilobytes();
        if (!road->carry(memoryScans - early)) {
            state.SkipWithError(road->failure->c_str());
            return;
        }
        const long afterAll = residentKilobytes();
        const long heapAll = heapInUseKilobytes();
        state.counters["scans"] = static_cast<double>(memoryScans);
        state.counters["rss_before_kB"] = static_cast<double>(before);
        state.counters["rss_100k_kB"] = static_cast<double>(afterEarly);
        state.counters["rss_end_kB"] = static_cast<double>(afterAll);
        std::printf("VmRSS: before %ld kB, after %lld scans %ld kB, after %lld scans %ld kB\n", before,
                    static_cast<long long>(early), afterEarly, static_cast<long long>(memoryScans), afterAll);
        // What the allocator hands out, apart from what it keeps for reuse:
        // resident memory may grow a little while this stays put.
        std::printf("heap in use: after %lld scans %ld kB, after %lld scans %ld kB\n",
                    static_cast<long long>(early), heapEarly, static_cast<long long>(memoryScans), heapAll);
    }
}

double roadRate = 0;
double floorRate = 0;

void BM_RoadSustained(benchmark::State& state) {
    for (auto _ : state) {
        if (!ready(state)) {
            return;
        }
        const auto start = Clock::now();
        if (!road->carry(sustainedScans)) {
            state.SkipWithError(road->failure->c_str());
            return;
        }
        roadRate = static_cast<double>(sustainedScans) / seconds(Clock::now() - start);
        state.counters["scans_per_s"] = roadRate;
    }
}

// The floor: the same kind of link read raw, split on CR, a call per barcode.
int64_t floorExpected = 0;
bool floorFault = false;

__attribute__((noinline)) void floorBarcode(const char* text, size_t length) {
    int64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    if (value - firstBarcode != floorExpected) {
        floorFault = true;
    }
    floorExpected = value - firstBarcode + 1;
}

void BM_Floor(benchmark::State& state) {
    for (auto _ : state) {
        tovo::peers::SerialScannerPeer peer;
        const int port = ::open(peer.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        termios settings{};
        ::tcgetattr(port, &settings);
        ::cfmakeraw(&settings);
        ::tcsetattr(port, TCSANOW, &settings);
        floorExpected = 0;
        floorFault = false;
        const auto start = Clock::now();
        std::thread writer([&] { flood(peer, 0, sustainedScans); });
        std::string pending;
        char buffer[4096];
        while (floorExpected < sustainedScans) {
            const auto got = ::read(port, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            pending.append(buffer, static_cast<size_t>(got));
            size_t begin = 0;
            for (size_t end; (end = pending.find('\r', begin)) != std::string::npos; begin = end + 1) {
                floorBarcode(pending.data() + begin, end - begin);
            }
            pending.erase(0, begin);
        }
        writer.join();
        ::close(port);
        if (floorFault || floorExpected != sustainedScans) {
            state.SkipWithError("the floor lost scans");
            return;
        }
        floorRate = static_cast<double>(sustainedScans) / seconds(Clock::now() - start);
        state.counters["scans_per_s"] = floorRate;
    }
}

// 1,000 scans a second, one barcode a millisecond: last byte written to
// handler started.
void BM_RoadPacedLatency(benchmark::State& state) {
    for (auto _ : state) {
        if (!ready(state)) {
            return;
        }
        const int64_t from = road->next;
        road->next += pacedScans;
        std::vector<Clock::time_point> written(static_cast<size_t>(pacedScans));
        std::vector<Clock::time_point> started(static_cast<size_t>(pacedScans));
        road->probe->startBase = from;
        road->probe->startTimes = &started;
        road->probe->lastStart = Clock::now();
        std::thread writer([&] {
            auto due = Clock::now();
            for (int64_t i = 0; i < pacedScans; ++i) {
                std::this_thread::sleep_until(due);
                road->peer.typeBarcode(barcode(from + i));
                written[static_cast<size_t>(i)] = Clock::now();
                due += std::chrono::milliseconds(1);
            }
        });
        const bool ok = road->runUntilHandled(road->next);
        writer.join();
        road->probe->startTimes = nullptr;
        if (!ok) {
            state.SkipWithError(road->failure->c_str());
            return;
        }
        std::vector<double> latency(static_cast<size_t>(pacedScans));
        for (size_t i = 0; i < latency.size(); ++i) {
            latency[i] = seconds(started[i] - written[i]);
        }
        std::sort(latency.begin(), latency.end());
        const auto at = [&](double q) { return latency[static_cast<size_t>(q * static_cast<double>(latency.size() - 1))]; };
        state.counters["p50_ms"] = at(0.50) * 1e3;
        state.counters["p99_ms"] = at(0.99) * 1e3;
        state.counters["max_ms"] = latency.back() * 1e3;
    }
}

int64_t option(int& argc, char** argv, const char* name, int64_t value) {
    const std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
            value = std::strtoll(argv[i] + prefix.size(), nullptr, 10);
            std::copy(argv + i + 1, argv + argc + 1, argv + i);
            --argc;
            break;
        }
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    memoryScans = option(argc, argv, "scans", memoryScans);
    sustainedScans = option(argc, argv, "sustained", sustainedScans);
    pacedScans = option(argc, argv, "paced", pacedScans);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    benchmark::Initialize(&argc, argv);
    static int qtArgc = 1;
    static char name[] = "road_bench";
    static char* qtArgv[] = {name, nullptr};
    QApplication qt(qtArgc, qtArgv);

    int status = 0;
    {
        Road pieces;
        road = &pieces;
        BENCHMARK(BM_RoadMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
        BENCHMARK(BM_RoadSustained)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
        BENCHMARK(BM_Floor)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
        BENCHMARK(BM_RoadPacedLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
        benchmark::RunSpecifiedBenchmarks();
        if (road->failure || road->probe->fault) {
            std::fprintf(stderr, "FAILED: %s\n",
                         (road->failure ? *road->failure : *road->probe->fault).c_str());
            status = 1;
        }
        if (roadRate > 0 && floorRate > 0) {
            std::printf("sustained %.0f scans/s (target >= 10000): %s; floor %.0f scans/s; road takes %.1fx the "
                        "floor's time\n",
                        roadRate, roadRate >= 10000 ? "met" : "NOT met", floorRate, floorRate / roadRate);
        }
        road = nullptr;
    }
    benchmark::Shutdown();
    return status;
}
