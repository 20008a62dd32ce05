// Scans per second through the manager's scan delivery (duplicate filter on,
// ten observers) against two floors: a bare loop that hands the same scans to
// ten std::function observers, and the same loop running a bare duplicate
// filter first. "Only post new scans" with a full history of 100,000 texts
// must stay close to the time-out filter.

#include "bench/RatioReporter.hpp"

#include "Platform/Keychain/MemoryKeychain.hpp"
#include "Platform/Sound/RecordingSoundPlayer.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"
#include "Tovo/Sources/Util/SoundManager.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// Posts prepared scans round and round, one per iteration, to this many observers, either through
// the manager or through a plain loop. The scans, the observers and, for the manager, a first post
// are all set up before the timed loop. The observers add to a counter local to the benchmark,
// which keeps their work from being optimised away. main sets the manager's time against both
// plain loops, and its two filter modes against each other.
constexpr int observerCount = 10;
constexpr size_t scanCount = 1000;

// Counts the events that carry a scan; others add 0. The counter is borrowed and must outlive the
// observer.
class CountingObserver final : public tovo::EventsObserver {
public:
    explicit CountingObserver(int64_t* counter) : counter_(counter) {}
    void handleSerialDeviceManager(const tovo::Event& event) override { *counter_ += event.scan ? 1 : 0; }

private:
    int64_t* counter_;
};

std::vector<std::shared_ptr<tovo::Scan>> makeScans() {
    std::vector<std::shared_ptr<tovo::Scan>> scans;
    for (size_t index = 0; index < scanCount; ++index) {
        // The texts run from "0400100000" to "0400100999", all different. The stored history of
        // the "only new scans" benchmark is built by the same formula, so a change here has to be
        // made there too.
        scans.push_back(tovo::Scan::withBarcode("0400" + std::to_string(100000 + index)));
    }
    return scans;
}

void deliverThroughManager(benchmark::State& state, std::shared_ptr<platform::UserDefaults> store,
                           tovo::DuplicateScanFilter mode) {
    const auto scans = makeScans();
    auto player = std::make_shared<platform::RecordingSoundPlayer>();
    auto sounds = tovo::SoundManager::create({player, std::nullopt, "/nonexistent", "/nonexistent"});
    auto manager = tovo::CarrowinDeviceManager::create(
        {std::move(store), std::make_shared<platform::MemoryKeychain>(), sounds, nullptr});
    manager->setDuplicateScanFilter(mode);
    auto device = manager->createDevice("Bench", tovo::DeviceType::serialPort);
    int64_t counter = 0;
    std::vector<std::shared_ptr<CountingObserver>> observers;
    for (int index = 0; index < observerCount; ++index) {
        // The vector holds a reference of its own, so the observers live through the whole loop
        // whether or not the manager keeps them.
        observers.push_back(std::make_shared<CountingObserver>(&counter));
        manager->addEventObserver(observers.back());
    }
    // The first scan reads the stored history; that is start-up, not delivery.
    manager->postReceived(scans.back(), device);
    size_t next = 0;
    for (auto _ : state) {
        manager->postReceived(scans[next], device);
        // Goes back to 0 after index 999, so texts repeat from the 1,001st iteration on.
        next = next + 1 == scans.size() ? 0 : next + 1;
    }
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations());
}

void ManagerPostReceived(benchmark::State& state) {
    deliverThroughManager(state, platform::UserDefaults::makeVolatile(), tovo::DuplicateScanFilter::postAsNewAfterTimeout);
}

// "Only post new scans" with its history full: every scan is a known text,
// found among 100,000 by one look-up and never written back.
void ManagerPostReceivedOnlyNewScans(benchmark::State& state) {
    auto store = platform::UserDefaults::makeVolatile();
    platform::Value::Array remembered;
    // Counting starts from the same number as in makeScans, so the scans posted later are the
    // first 1,000 texts of this history.
    for (size_t index = 0; index < tovo::CarrowinDeviceManager::rfidScansLimit; ++index) {
        remembered.emplace_back("0400" + std::to_string(100000 + index));
    }
    // The history has to be in the store before the call below, which creates the manager and
    // makes the first post that reads it.
    store->set(tovo::CarrowinDeviceManager::rfidScansKey, platform::Value(std::move(remembered)));
    deliverThroughManager(state, store, tovo::DuplicateScanFilter::onlyPostNewScans);
}

// The filter's essential work: a clock read and the "post as new after
// timeout" window over the texts, with nothing around it.
class BareDuplicateFilter {
public:
    // The window is 0.2 s shorter than the time-out: 3.0 gives 2.8.
    explicit BareDuplicateFilter(double timeout) : window_(timeout - 0.2) {}

    // Tells whether the text was already let through within the window. A repeat does not renew
    // the entry, so time counts from the scan that was let through: with a 2.8 s window, a text
    // seen at 0 s is filtered at 2.0 s but passes as new at 2.9 s.
    bool filtered(const std::string& text) {
        const double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        // Entries are appended as they arrive, so the oldest is in front and the loop can stop at
        // the first one still inside the window.
        while (!order_.empty() && now - order_.front().second > window_) {
            // The map entry goes first, because its key is read from the queue entry removed on
            // the next line. Both containers hold the same texts.
            latest_.erase(order_.front().first);
            order_.pop_front();
        }
        if (latest_.contains(text)) {
            return true;
        }
        latest_.emplace(text, now);
        order_.emplace_back(text, now);
        return false;
    }

private:
    double window_;
    std::unordered_map<std::string, double> latest_;
    std::deque<std::pair<std::string, double>> order_;
};

using BareObserver = std::function<void(const std::shared_ptr<tovo::Scan>&, bool)>;

// The observers keep a reference to the counter, so it must outlive the vector returned here.
std::vector<BareObserver> makeBareObservers(int64_t& counter) {
    std::vector<BareObserver> observers;
    for (int index = 0; index < observerCount; ++index) {
        observers.emplace_back(
            [&counter](const std::shared_ptr<tovo::Scan>& scan, bool filtered) { counter += scan && !filtered ? 1 : 0; });
    }
    return observers;
}

void BareObserverLoop(benchmark::State& state) {
    const auto scans = makeScans();
    int64_t counter = 0;
    const auto observers = makeBareObservers(counter);
    size_t next = 0;
    for (auto _ : state) {
        for (const auto& observer : observers) {
            // Passing false makes each observer count the scan, so this loop measures the calls
            // alone.
            observer(scans[next], false);
        }
        next = next + 1 == scans.size() ? 0 : next + 1;
    }
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations());
}

void FilteredObserverLoop(benchmark::State& state) {
    const auto scans = makeScans();
    BareDuplicateFilter filter(3.0);
    int64_t counter = 0;
    const auto observers = makeBareObservers(counter);
    size_t next = 0;
    for (auto _ : state) {
        // The filter runs once per scan and its answer goes to all ten observers. When a round of
        // 1,000 texts takes less than the window, the scans after the first round are mostly
        // repeats.
        const bool filtered = filter.filtered(scans[next]->getText());
        for (const auto& observer : observers) {
            observer(scans[next], filtered);
        }
        next = next + 1 == scans.size() ? 0 : next + 1;
    }
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(ManagerPostReceived);
BENCHMARK(ManagerPostReceivedOnlyNewScans);
BENCHMARK(BareObserverLoop);
BENCHMARK(FilteredObserverLoop);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    reporter.compare("ManagerPostReceived", "BareObserverLoop", 5.0);
    reporter.compare("ManagerPostReceived", "FilteredObserverLoop", 5.0);
    // Here the reference is the manager itself in its time-out mode: 4 us against 2 us would print
    // 2.00x, within the limit of 3.
    reporter.compare("ManagerPostReceivedOnlyNewScans", "ManagerPostReceived", 3.0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
