// A script that takes a while per scan works off a backlog while the user
// goes on: a key typed during the first run and a line sent from the
// terminal reach their window and the device before the backlog is done,
// and every scan still reaches the script once, in order.
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Brindle/Tests/FakeDeviceList.hpp"
#include "Brindle/Tests/PtyScannerDevice.hpp"
#include "Brindle/Tests/ScanScriptFixtures.hpp"
#include "Brindle/Tests/TestSupport.hpp"

#include "Kx/UI/MainQueueDriver.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"
#include "Tovo/Sources/Transports/Transport.hpp"
#include "Tovo/UI/TerminalViewController.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brindle::script_backlog_tests {
namespace {

using namespace brindle::testing;

constexpr int backlog = 50;

// Notes every key press that reaches a widget of `window`.
class KeyWatch : public QObject {
public:
    KeyWatch(QWidget* window, std::function<void(int key)> seen) : window_(window), seen_(std::move(seen)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::KeyPress && widget && widget->window() == window_) {
            seen_(static_cast<QKeyEvent*>(event)->key());
        }
        return false;
    }

private:
    QWidget* window_;
    std::function<void(int)> seen_;
};

class ScriptBacklogTest : public AppendScriptTest {
protected:
    void SetUp() override {
        AppendScriptTest::SetUp();
        manager->isScanFilteringPromptEnabled.store(false);
    }

    static std::string barcode(int index) { return "S" + std::to_string(100 + index); }

    // The application's own loop: the main queue is drained by the Qt event
    // loop, between the windows' events.
    bool runQtUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        return true;
    }
};

TEST_F(ScriptBacklogTest, KeysAndTerminalLinesGoBetweenTheRunsOfABacklog) {
    kx::MainQueueDriver driver;
    tovo::peers::SerialScannerPeer peer;
    device = connectPtyScanner(peer, manager, *list, [&] { clock.advance(0.5); });
    ASSERT_TRUE(device);
    platform::testing::settle();

    tovo::TerminalViewController terminal(manager);
    ASSERT_EQ(terminal.currentDevice(), device);
    terminal.appendCrButton()->setChecked(true);
    terminal.show();
    QApplication::setActiveWindow(&terminal);
    terminal.commandField()->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&terminal));
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(focused && focused->window() == &terminal);

    // One journal for everything, in the order it happened on the main thread.
    std::vector<std::string> journal;
    KeyWatch watch(&terminal, [&](int key) {
        if (key == Qt::Key_Return) {
            journal.push_back("Return reached the terminal");
        }
    });
    qApp->installEventFilter(&watch);

    int runs = 0;
    std::optional<std::string> heardAtLastRun;
    actions->onShell = [&](const std::string&) {
        ++runs;
        journal.push_back("run " + std::to_string(runs));
        if (runs == 1) {
            // The user types while the first scan's script works.
            for (const char letter : std::string("PING")) {
                QCoreApplication::postEvent(focused, new QKeyEvent(QEvent::KeyPress, letter, Qt::NoModifier,
                                                                   QString(QChar(letter))));
            }
            QCoreApplication::postEvent(focused, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
        }
        if (runs == backlog) {
            // Only a line the terminal took by now can have been handed to
            // the link; its write needs no further turn of the main thread.
            const bool taken = std::find(journal.begin(), journal.end(), "Return reached the terminal") !=
                               journal.end();
            heardAtLastRun = taken ? peer.read(5).readableString() : std::string("(the line was not taken yet)");
        }
    };

    for (int index = 0; index < backlog; ++index) {
        manager->postReceived(tovo::Scan::withBarcode(barcode(index)), device);
    }
    ASSERT_TRUE(runQtUntil([&] { return runs == backlog; })) << runs << " runs";
    qApp->removeEventFilter(&watch);

    EXPECT_EQ(heardAtLastRun, "PING[0D]");
    const auto returned = std::find(journal.begin(), journal.end(), "Return reached the terminal");
    const auto lastRun = std::find(journal.begin(), journal.end(), "run " + std::to_string(backlog));
    EXPECT_LT(returned, lastRun);
    EXPECT_GT(returned - journal.begin(), 0) << "not before the first run";

    std::vector<std::string> expected;
    for (int index = 0; index < backlog; ++index) {
        expected.push_back(appended(barcode(index)));
    }
    EXPECT_EQ(actions->actions(), expected);
    terminal.close();
    platform::testing::settle();
}

// A quit while scans wait ends the runs at once: the scans not run yet are
// dropped, nothing is left on the queues, and a later scan runs nothing.
TEST_F(ScriptBacklogTest, AQuitDuringABacklogRunsNothingMore) {
    auto scanner = makeDevice("Scanner");
    int runs = 0;
    actions->onShell = [&](const std::string&) {
        if (++runs == 3) {
            store->stop();
        }
    };
    for (int index = 0; index < backlog; ++index) {
        manager->postReceived(tovo::Scan::withBarcode(barcode(index)), scanner);
    }
    ASSERT_TRUE(platform::testing::settle());
    EXPECT_EQ(runs, 3);
    manager->postReceived(tovo::Scan::withBarcode("late"), scanner);
    ASSERT_TRUE(platform::testing::settle());
    EXPECT_EQ(actions->actions(), (std::vector<std::string>{appended(barcode(0)), appended(barcode(1)),
                                                            appended(barcode(2))}));
}

// The same through the application's quit, with a script that runs a real
// shell command per scan: the quit comes between two runs, not after the
// backlog.
class ScriptBacklogQuitTest : public LaunchedApplicationTest {};

TEST_F(ScriptBacklogQuitTest, TheApplicationsQuitComesBetweenTwoRunsAndEndsThem) {
    manager->isScanFilteringPromptEnabled.store(false);
    const auto output = folder.path() / "scans.txt";
    launchWithScript("Append", "on scan_received(theScan, theDevice)\n"
                               "    do shell script \"echo \" & (scan_data of theScan) & \" >> \" & quoted form of \"" +
                                   output.string() + "\"\n"
                               "end scan_received\n");
    ASSERT_EQ(app->scripts->activeScript()->name(), "Append");

    const auto ran = [&] {
        const auto text = readFile(output);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };
    auto scanner = makeDevice("Scanner");
    for (int index = 0; index < 50; ++index) {
        manager->postReceived(tovo::Scan::withBarcode("S" + std::to_string(100 + index)), scanner);
    }
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return ran() > 0; }));
    app->application->willTerminate();
    ASSERT_TRUE(platform::testing::settle());
    const int before = ran();
    EXPECT_LT(before, 50);
    EXPECT_EQ(readFile(output).substr(0, 5), "S100\n");
    manager->postReceived(tovo::Scan::withBarcode("late"), scanner);
    ASSERT_TRUE(platform::testing::settle());
    EXPECT_EQ(ran(), before);
    if (auto logger = manager->logger()) {
        logger->flushCurrentFile();
    }
}

}  // namespace
}  // namespace brindle::script_backlog_tests
