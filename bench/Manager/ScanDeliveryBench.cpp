// Scans per second through the manager's scan delivery (duplicate filter on,
// ten observers) against a bare loop handing the same scans to ten
// std::function observers.

#include "bench/RatioReporter.hpp"

#include "Platform/Keychain/MemoryKeychain.hpp"
#include "Platform/Sound/RecordingSoundPlayer.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"
#include "Tovo/Sources/Util/SoundManager.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int observerCount = 10;
constexpr size_t scanCount = 1000;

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
        scans.push_back(tovo::Scan::withBarcode("0400" + std::to_string(100000 + index)));
    }
    return scans;
}

void ManagerPostReceived(benchmark::State& state) {
    const auto scans = makeScans();
    auto player = std::make_shared<platform::RecordingSoundPlayer>();
    auto sounds = tovo::SoundManager::create({player, std::nullopt, "/nonexistent", "/nonexistent"});
    auto manager = tovo::CarrowinDeviceManager::create(
        {platform::UserDefaults::makeVolatile(), std::make_shared<platform::MemoryKeychain>(), sounds, nullptr});
    manager->setDuplicateScanFilter(tovo::DuplicateScanFilter::postAsNewAfterTimeout);
    auto device = manager->createDevice("Bench", tovo::DeviceType::serialPort);
    int64_t counter = 0;
    std::vector<std::shared_ptr<CountingObserver>> observers;
    for (int index = 0; index < observerCount; ++index) {
        observers.push_back(std::make_shared<CountingObserver>(&counter));
        manager->addEventObserver(observers.back());
    }
    size_t next = 0;
    for (auto _ : state) {
        manager->postReceived(scans[next], device);
        next = next + 1 == scans.size() ? 0 : next + 1;
    }
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations());
}

void BareObserverLoop(benchmark::State& state) {
    const auto scans = makeScans();
    int64_t counter = 0;
    std::vector<std::function<void(const std::shared_ptr<tovo::Scan>&)>> observers;
    for (int index = 0; index < observerCount; ++index) {
        observers.emplace_back([&counter](const std::shared_ptr<tovo::Scan>& scan) { counter += scan ? 1 : 0; });
    }
    size_t next = 0;
    for (auto _ : state) {
        for (const auto& observer : observers) {
            observer(scans[next]);
        }
        next = next + 1 == scans.size() ? 0 : next + 1;
    }
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(ManagerPostReceived);
BENCHMARK(BareObserverLoop);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    reporter.compare("ManagerPostReceived", "BareObserverLoop", 5.0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
