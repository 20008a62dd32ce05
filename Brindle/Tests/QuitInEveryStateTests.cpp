// The application as a process, worked from outside through its command pipe
// into a state a user can reach (windows open, devices connected on every
// link, a script running) and then quit, by the menu or by SIGTERM. Whatever
// was open or connected, it ends with status 0 and no sanitizer report, and
// bluetoothd was asked to disconnect every Bluetooth link it held.
#include "Brindle/CommandPipe.hpp"
#include "Brindle/Tests/BrindleProcess.hpp"
#include "Brindle/Tests/TestSupport.hpp"
#include "Platform/BleStack/SimulatedGatt.hpp"
#include "Platform/Bluez/Testing/BluezPeer.hpp"
#include "Platform/Bluez/Testing/BluezPeerDevice.hpp"
#include "Platform/Testing/PrivateBus.hpp"
#include "Tovo/Peers/Serial/SerialScannerPeer.hpp"
#include "Tovo/Peers/Wifi/WifiModulePeer.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <map>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace brindle::testing;
namespace dt = platform::testing;

enum class State {
    // Every window opened once: the first launch's device manager (with its
    // about view), script manager, activity log and welcome window; the
    // device manager's settings with each pane and its terminal; the
    // preferences with each pane and the log upload sheet; the script editor
    // with its test run sheet.
    everyWindow,
    // A device connected on each link: Bluetooth LE and RFCOMM through
    // bluetoothd, a serial port on a pty and a Wi-Fi module on loopback;
    // and a script's test run waiting in its dialog.
    everyLinkAndAScriptRun,
};
enum class Quit { menu, sigterm };

struct QuitCase {
    const char* name;
    State state;
    Quit quit;
};

void PrintTo(const QuitCase& quitCase, std::ostream* out) { *out << quitCase.name; }

constexpr const char* leName = "KT1-4711";
constexpr const char* rfcommName = "Reader 12";

class QuitInEveryState : public ::testing::TestWithParam<QuitCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.address()) << "dbus-daemon did not start";
        peer = std::make_unique<dt::BluezPeer>(*bus.address());
        ASSERT_TRUE(peer->isReady());
        std::filesystem::create_directories(home.path() / "run");
        ::chmod((home.path() / "run").c_str(), 0700);
        pipePath = home.path() / "commands";
        ASSERT_EQ(::mkfifo(pipePath.c_str(), 0600), 0);
        // Read and write: opening does not wait for the application.
        pipe = ::open(pipePath.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(pipe, 0);
        const auto scripts = home.path() / "data" / "Brindle" / "UserScripts";
        std::filesystem::create_directories(scripts);
        scriptStarted = home.path() / "script-started";
        writeFile(scripts / "Ask", "on scan_received(theScan, theDevice)\n"
                                   "    do shell script \"touch \" & quoted form of \"" +
                                       scriptStarted.string() + "\"\n"
                                       "    display dialog \"Still running\"\n"
                                       "end scan_received\n");
    }
    void TearDown() override {
        if (HasFailure()) {
            const auto text = output();
            std::cerr << "The application's output:\n" << text.substr(text.size() > 20000 ? text.size() - 20000 : 0)
                      << "\nIts log:\n" << logText(BrindleProcess::logsFolder(home.path())).substr(0, 20000);
        }
        if (pipe >= 0) {
            ::close(pipe);
        }
    }

    void start() {
        BrindleProcess::Environment environment{home.path(), {}, home.path() / "run", *bus.address()};
        running = std::make_unique<BrindleProcess>(environment, "brindle.out",
                                                   std::vector<std::string>{std::string(brindle::CommandPipe::variable) +
                                                                            "=" + pipePath.string()});
        ASSERT_TRUE(running->isStarted());
    }

    std::string output() const { return readFile(home.path() / "brindle.out"); }

    void send(const std::string& line) {
        const auto text = line + "\n";
        ASSERT_EQ(::write(pipe, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ++sent[line];
    }

    // Sends the command and waits for its answer: true when it succeeded.
    bool command(const std::string& line, std::chrono::milliseconds limit = 30s) {
        send(line);
        const auto ok = "[command] ok " + line + "\n";
        const auto failed = "[command] failed " + line + "\n";
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const auto text = output();
            const auto oks = occurrences(text, ok);
            if (oks + occurrences(text, failed) >= sent[line]) {
                const bool succeeded = oks > answeredOk[line];
                answeredOk[line] = oks;
                return succeeded;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Repeats the command until it succeeds: for what appears in its own
    // time (a found device, a sheet made on a worker's result).
    bool eventually(const std::string& line, std::chrono::milliseconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (command(line, limit)) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    void openEveryWindow() {
        // A fresh home: the first launch shows the device manager, the
        // script manager, the activity log and the welcome window.
        ASSERT_TRUE(eventually("shown Welcome!"));
        ASSERT_TRUE(command("click Settings…"));
        ASSERT_TRUE(command("tabs"));
        ASSERT_TRUE(command("click Terminal…"));
        ASSERT_TRUE(command("trigger Preferences…"));
        ASSERT_TRUE(command("tabs"));
        ASSERT_TRUE(command("click Compress and Upload Logs…"));
        ASSERT_TRUE(eventually("shown Upload logs"));
        ASSERT_TRUE(command("select Ask"));
        ASSERT_TRUE(command("trigger Test Run"));
        ASSERT_TRUE(command("shown Test Run"));
    }

    void connectEveryLinkAndRunAScript() {
        ASSERT_TRUE(eventually(std::string("connect ") + leName));
        ASSERT_TRUE(eventually(std::string("connect ") + rfcommName));
        ASSERT_TRUE(command("connect-serial " + serialPeer.slavePath()));
        ASSERT_TRUE(command("connect-wifi 127.0.0.1 " + std::to_string(wifiPeer.port())));
        ASSERT_TRUE(le->isConnected());
        ASSERT_TRUE(rfcomm->hasSerialLink());
        // The run waits in its dialog: the command's answer comes after it.
        ASSERT_TRUE(eventually("select Ask"));
        ASSERT_TRUE(command("trigger Test Run"));
        send("click Run");
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!std::filesystem::exists(scriptStarted) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(std::filesystem::exists(scriptStarted)) << output();
    }

    void addBluetoothDevices() {
        platform::SimulatedDeviceSpec spec;
        spec.name = leName;
        spec.advertisedServices = {platform::BleUuid::from16(0x181D)};
        spec.services = {platform::SimulatedService{
            platform::BleUuid::from16(0x181D),
            {platform::SimulatedCharacteristic{platform::BleUuid::from16(0x2A9D), platform::BleProperty::notify,
                                               platform::Data{}, {}, 0}},
            {},
            true,
            0}};
        le = peer->addDevice(std::move(spec), {"C0:FF:EE:47:11:00"});
        platform::SimulatedDeviceSpec paired;
        paired.name = rfcommName;
        paired.advertising = false;
        rfcomm = peer->addDevice(std::move(paired), {"00:1A:7D:DA:71:20", true, true});
    }

    TemporaryFolder home;
    dt::PrivateBus bus;
    std::unique_ptr<dt::BluezPeer> peer;
    std::shared_ptr<dt::BluezPeerDevice> le;
    std::shared_ptr<dt::BluezPeerDevice> rfcomm;
    tovo::peers::SerialScannerPeer serialPeer;
    tovo::peers::WifiModulePeer wifiPeer;
    std::filesystem::path pipePath;
    std::filesystem::path scriptStarted;
    int pipe = -1;
    std::map<std::string, size_t> sent;
    std::map<std::string, size_t> answeredOk;
    std::unique_ptr<BrindleProcess> running;
};

TEST_P(QuitInEveryState, EndsWithStatusZeroAndEveryBluetoothLinkDisconnected) {
    if (GetParam().state == State::everyLinkAndAScriptRun) {
        addBluetoothDevices();
    }
    start();
    if (GetParam().state == State::everyWindow) {
        openEveryWindow();
    } else {
        connectEveryLinkAndRunAScript();
    }
    if (HasFatalFailure()) {
        return;
    }

    if (GetParam().quit == Quit::menu) {
        send("trigger Quit Brindle");
    } else {
        running->signal(SIGTERM);
    }
    const auto status = running->waitForExit(60s);
    ASSERT_TRUE(status.has_value()) << "still running\n" << output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << (WIFSIGNALED(*status) ? "signal " + std::to_string(WTERMSIG(*status))
                                 : "status " + std::to_string(WEXITSTATUS(*status)))
        << "\n"
        << output();
    const auto text = output();
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
    EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
    if (le) {
        EXPECT_GE(le->disconnects(), 1u);
        EXPECT_FALSE(le->isConnected());
        EXPECT_GE(rfcomm->disconnects(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Quit, QuitInEveryState,
    ::testing::Values(QuitCase{"EveryWindowByTheMenu", State::everyWindow, Quit::menu},
                      QuitCase{"EveryWindowBySigterm", State::everyWindow, Quit::sigterm},
                      QuitCase{"EveryLinkAndAScriptRunByTheMenu", State::everyLinkAndAScriptRun, Quit::menu},
                      QuitCase{"EveryLinkAndAScriptRunBySigterm", State::everyLinkAndAScriptRun, Quit::sigterm}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
