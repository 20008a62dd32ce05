// Cost per block of an asynchronous submit, beside Asio's io_context::post
// doing the same work: a serial queue against an io_context run by one other
// thread, and the main queue against an io_context run on the same thread.

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "bench/RatioReporter.hpp"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// Submits blocks that each add one to a counter, this many per iteration, and lets the iteration
// end only when the whole batch has run, so both submitting and running are timed. Where another
// thread runs the blocks, the last one opens a Latch the benchmark waits on; otherwise the calling
// thread runs them itself through drain() or poll(). main compares the two sides of each pair by
// name.
constexpr int blocksPerBatch = 10'000;

struct Latch {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    void open() {
        std::lock_guard lock(mutex);
        finished = true;
        // Notifying under the lock keeps the waiter from returning, and the Latch on its stack
        // from being destroyed, before this call is over.
        done.notify_one();
    }
    void wait() {
        std::unique_lock lock(mutex);
        // The flag covers an open() that came before the wait as well as spurious wake-ups.
        done.wait(lock, [&] { return finished; });
        // Closing the latch again makes it ready for the next batch.
        finished = false;
    }
};

void SerialQueueAsync(benchmark::State& state) {
    auto queue = platform::DispatchQueue::create("bench.serial");
    Latch latch;
    int64_t counter = 0;
    for (auto _ : state) {
        for (int i = 0; i < blocksPerBatch - 1; ++i) {
            queue->async([&counter] { ++counter; });
        }
        // Block number 10,000. The queue is serial, so once this one runs the others have
        // finished, and the plain counter needs no atomic.
        queue->async([&] {
            ++counter;
            latch.open();
        });
        latch.wait();
    }
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations() * blocksPerBatch);
}

void AsioPostOtherThread(benchmark::State& state) {
    asio::io_context context;
    // Keeps run() from returning while the context is empty, before the first post and between
    // batches.
    auto guard = asio::make_work_guard(context);
    std::thread runner([&] { context.run(); });
    Latch latch;
    int64_t counter = 0;
    for (auto _ : state) {
        for (int i = 0; i < blocksPerBatch - 1; ++i) {
            asio::post(context, [&counter] { ++counter; });
        }
        asio::post(context, [&] {
            ++counter;
            latch.open();
        });
        latch.wait();
    }
    // Without this reset run() would go on waiting for work and the join would never end.
    guard.reset();
    runner.join();
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations() * blocksPerBatch);
}

void MainQueueAsync(benchmark::State& state) {
    auto main = platform::DispatchQueue::main();
    int64_t counter = 0;
    for (auto _ : state) {
        for (int i = 0; i < blocksPerBatch; ++i) {
            main->async([&counter] { ++counter; });
        }
        main->drain();
    }
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations() * blocksPerBatch);
}

void AsioPostSameThread(benchmark::State& state) {
    asio::io_context context;
    int64_t counter = 0;
    for (auto _ : state) {
        for (int i = 0; i < blocksPerBatch; ++i) {
            asio::post(context, [&counter] { ++counter; });
        }
        // poll() leaves the context stopped once it runs out of work; unless restarted, the next
        // poll() would return without running a block.
        context.restart();
        context.poll();
    }
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations() * blocksPerBatch);
}

}  // namespace

// Wall time is needed because the CPU time of this thread would miss work done on another. It also
// adds "/real_time" to the names, which main has to spell out.
BENCHMARK(SerialQueueAsync)->UseRealTime();
BENCHMARK(AsioPostOtherThread)->UseRealTime();
BENCHMARK(MainQueueAsync)->UseRealTime();
BENCHMARK(AsioPostSameThread)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    reporter.compare("SerialQueueAsync/real_time", "AsioPostOtherThread/real_time", 1.5);
    reporter.compare("MainQueueAsync/real_time", "AsioPostSameThread/real_time", 1.5);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
