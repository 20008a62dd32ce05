// The application as a process on a system bus of the test's own: its day's
// log says which Bluetooth it uses.
#include "Brindle/Tests/BrindleProcess.hpp"
#include "Brindle/Tests/TestSupport.hpp"
#include "Platform/Bluez/Testing/BluezPeer.hpp"
#include "Platform/Testing/PrivateBus.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <memory>

namespace {

using namespace std::chrono_literals;
using namespace brindle::testing;

// What the private bus offers: BlueZ with an adapter, BlueZ whose adapter was removed, or no BlueZ
// service at all.
enum class Bluetooth { adapter, noAdapter, noBluetoothd };

struct StackCase {
    const char* name;
    Bluetooth bluetooth;
    const char* line;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes.
void PrintTo(const StackCase& stack, std::ostream* out) { *out << stack.name; }

class BluetoothStackLogTest : public ::testing::TestWithParam<StackCase> {};

TEST_P(BluetoothStackLogTest, TheDaysLogNamesTheStackInUse) {
    TemporaryFolder home;
    platform::testing::PrivateBus bus;
    ASSERT_TRUE(bus.address()) << "dbus-daemon did not start";
    // Stays empty for noBluetoothd. Declared after the bus, so it is destroyed before the bus it
    // is connected to.
    std::unique_ptr<platform::testing::BluezPeer> peer;
    if (GetParam().bluetooth != Bluetooth::noBluetoothd) {
        peer = std::make_unique<platform::testing::BluezPeer>(*bus.address());
        ASSERT_TRUE(peer->isReady());
        if (GetParam().bluetooth == Bluetooth::noAdapter) {
            // Happens before the process starts, so the application finds the adapter missing from
            // the beginning and does not see it leave.
            peer->removeAdapter();
        }
    }
    std::filesystem::create_directories(home.path() / "run");
    ::chmod((home.path() / "run").c_str(), 0700);
    BrindleProcess::Environment environment{home.path(), {}, home.path() / "run", *bus.address()};
    BrindleProcess running(environment, "brindle.out");
    ASSERT_TRUE(running.isStarted());
    const auto logs = BrindleProcess::logsFolder(home.path());
    // The process writes its log in its own time, so the line is waited for; on failure the whole
    // log is printed.
    EXPECT_TRUE(waitForLogLine(logs, GetParam().line)) << logText(logs);

    running.signal(SIGTERM);
    const auto status = running.waitForExit(30s);
    // Needs an ordinary exit with code 0. A process killed by SIGTERM's default action would fail
    // WIFEXITED, and one still running after 30 seconds gives no status.
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

INSTANTIATE_TEST_SUITE_P(
    With, BluetoothStackLogTest,
    ::testing::Values(StackCase{"AnAdapter", Bluetooth::adapter, "[BlueZ] Bluetooth through BlueZ on /org/bluez/hci0"},
                      StackCase{"NoAdapter", Bluetooth::noAdapter, "[BlueZ] no Bluetooth adapter"},
                      StackCase{"NoBluetoothd", Bluetooth::noBluetoothd, "[BlueZ] bluetoothd not running"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
