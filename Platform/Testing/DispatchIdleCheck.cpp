#include "Platform/Testing/DispatchIdleCheck.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <chrono>
#include <sstream>
#include <thread>

namespace platform::testing {

std::string workLeftBehind(double graceSeconds) {
    using std::chrono::steady_clock;
    auto main = DispatchQueue::main();
    // Only the test's own thread drains the main queue, so what that thread
    // queued there and left is left behind on every run. Blocks on other
    // queues start on pool threads at a moment that depends on the machine's
    // load, and so do the deliveries that the I/O, clock and pool threads
    // queue for outside events: whether they are still waiting at the end is
    // chance, so they fail nothing, but they run (or are dropped) here,
    // where a fault of theirs shows under this test's name instead of a
    // later one's. Work items cancelled while they waited (a cancelled
    // source's last delivery) are nothing left to do.
    const auto onMain = main->livePending();
    const auto end = steady_clock::now() + std::chrono::duration_cast<steady_clock::duration>(
                                               std::chrono::duration<double>(graceSeconds));
    const auto busyOffMain = [&] {
        return DispatchQueue::blocksRunning() > 0 || DispatchQueue::blocksWaiting() > main->pendingCount();
    };
    while (busyOffMain() && steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const size_t running = DispatchQueue::blocksRunning();
    main->discardPending();
    if (onMain.liveFromMainThread == 0 && running == 0) {
        return {};
    }
    std::ostringstream words;
    words << "the test left work on the dispatch queues when it ended: " << onMain.liveFromMainThread
          << " block(s) queued on the main queue";
    if (running > 0) {
        words << ", " << running << " block(s) still running on pool threads " << graceSeconds << " s later";
    }
    words << ". Wait for (or cancel) what the test started before its objects go.";
    return words.str();
}

void DispatchIdleCheck::OnTestEnd(const ::testing::TestInfo& test) {
    if (test.should_run() && !test.result()->Skipped()) {
        if (auto words = workLeftBehind(graceSeconds_); !words.empty()) {
            ADD_FAILURE() << test.test_suite_name() << "." << test.name() << ": " << words;
        }
    }
}

}  // namespace platform::testing
