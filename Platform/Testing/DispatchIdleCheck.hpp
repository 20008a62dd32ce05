#pragma once

#include <gtest/gtest.h>

#include <string>

namespace platform::testing {

// What a test left on the dispatch layer when it ended, in words; empty when
// nothing. Blocks that the test's thread queued on the main queue and left
// there count as left behind, and so do blocks still running on pool threads
// `graceSeconds` of real time after the end; what waits on other queues gets
// that time to run. Blocks left on the main queue are dropped unrun, so that
// they cannot run inside a later test.
std::string workLeftBehind(double graceSeconds);

// Fails every test at whose end the dispatch layer is not idle, under the
// test's own name, before its result is printed.
class DispatchIdleCheck : public ::testing::EmptyTestEventListener {
public:
    explicit DispatchIdleCheck(double graceSeconds = 10.0) : graceSeconds_(graceSeconds) {}
    void OnTestEnd(const ::testing::TestInfo& test) override;

private:
    double graceSeconds_;
};

}  // namespace platform::testing
