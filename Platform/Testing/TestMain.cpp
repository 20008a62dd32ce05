#include "Platform/Testing/DispatchIdleCheck.hpp"

#include <gmock/gmock.h>

// The main of every test executable: GoogleTest's own, with every test
// checked for work it left on the dispatch queues.
int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new platform::testing::DispatchIdleCheck());
    return RUN_ALL_TESTS();
}
