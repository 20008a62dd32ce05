/*
 * Drives the terminal view as a user would and checks what reaches the device, the log and the
 * stored history. A test puts devices into the fixture's list, opens the terminal on the shared
 * manager, then types, clicks or posts manager events. Sent bytes are read back from a scripted
 * link, or in the end-to-end tests from a simulated Bluetooth module or a pseudo-terminal scanner.
 * Sending and logging finish through queues, so the tests settle or run the main queue before they
 * look at results.
 */
#include "Tovo/UI/Tests/TovoUiTestSupport.hpp"

#include "Kx/Bluetooth/Peripheral.hpp"
#include "Platform/Testing/CaseName.hpp"
#include "Tovo/Peers/Ble/QemConnModulePeer.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Peers/Serial/SerialScannerPeer.hpp"
#include "Tovo/Sources/DeviceFactory.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"
#include "Tovo/Sources/SerialDeviceInfo.hpp"
#include "Tovo/Sources/Transports/QemConnTransport.hpp"
#include "Tovo/UI/TerminalViewController.hpp"
#include "Tovo/UI/TerminalWindowController.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTest>
#include <QTextEdit>
#include <QTime>

#include <gtest/gtest.h>

namespace tovo {
namespace terminal_view_controller_tests {
namespace {

using platform::Data;

// Holds the terminal under test and the scripted links behind its devices. Call scripted() before
// open() for a device that is to be there from the start; type(), send(), lines() and
// historyTexts() dereference the terminal and so need open() first.
class TerminalViewControllerTest : public ui_testing::WindowFixture {
protected:
    // The terminal was built on the environment's manager, so it is destroyed before the base
    // fixture takes its environment down.
    void TearDown() override {
        terminal.reset();
        WindowFixture::TearDown();
    }

    // Adds the device to the list without telling anyone. A terminal that is already open learns
    // of it when the test posts Event::connected. The name is also the key in links, so a second
    // device of the same name would replace the first one's link there.
    std::shared_ptr<Device> scripted(const std::string& name) {
        auto link = peers::ScriptedTransport::create();
        auto device = Device::make<Device>(name, name, link);
        links[name] = link;
        env.list->devices.push_back(device);
        return device;
    }
    // A second call makes the new terminal before the old one is destroyed, as the assignment runs
    // after make_unique. What the new one knows of earlier commands comes from the stored
    // defaults.
    TerminalViewController& open() {
        terminal = std::make_unique<TerminalViewController>(env.manager);
        settle();
        return *terminal;
    }
    // Sets both boxes on each call, so no flag is carried over from an earlier command or from a
    // picked history entry.
    void type(const std::string& text, bool cr, bool hex) {
        terminal->commandField()->setEditText(QString::fromStdString(text));
        terminal->appendCrButton()->setChecked(cr);
        terminal->dataIsHexButton()->setChecked(hex);
    }
    // Calls the click handler directly, which works even while the button is disabled; the tests
    // without a device rely on that.
    void send(const std::string& text, bool cr, bool hex) {
        type(text, cr, hex);
        terminal->sendClicked();
        // The link writes from its own queue.
        platform::testing::settle();
    }
    // Splitting text that ends in a newline, or an empty log, gives one empty last element. It is
    // dropped, so an empty log counts as 0 lines.
    QStringList lines() const {
        auto text = terminal->logView()->toPlainText();
        auto all = text.split('\n');
        if (!all.isEmpty() && all.back().isEmpty()) {
            all.pop_back();
        }
        return all;
    }
    // The line without its time stamp; empty when the stamp is missing.
    static QString afterStamp(const QString& line) {
        // Matches a bracketed prefix with two adjacent digits in it and the space after it,
        // without fixing the time format, which depends on the locale. From "[13:04:57] ABC" it
        // takes 11 characters and leaves "ABC".
        static const QRegularExpression stamp("^\\[[^\\]]*\\d\\d[^\\]]*\\] ");
        const auto match = stamp.match(line);
        return match.hasMatch() ? line.mid(match.capturedLength()) : QString();
    }
    // Gives the texts in history order without their flags; a test that cares about CR or hex
    // reads history() itself.
    QStringList historyTexts() const {
        QStringList texts;
        for (const auto& command : terminal->history()) {
            texts << QString::fromStdString(command.command);
        }
        return texts;
    }

    // Each link is shared with its device, so a test can read the written bytes after the terminal
    // has sent them.
    std::map<std::string, std::shared_ptr<peers::ScriptedTransport>> links;
    std::unique_ptr<TerminalViewController> terminal;
};

struct SendCase {
    const char* name;
    const char* text;
    bool cr;
    bool hex;
    // The expected log line without its time stamp.
    const char* logged;
    // Empty means that nothing may be written to the link at all, as opposed to an empty write.
    Data sent;
};

// Takes the parameter through WithParamInterface because the fixture already derives from a test
// class; TestWithParam would bring in a second one.
class TerminalViewControllerSendTest : public TerminalViewControllerTest,
                                       public ::testing::WithParamInterface<SendCase> {};

// Every case logs exactly one line, including commands that are refused, so the user sees why
// nothing was sent. A command that is sent goes out as a single write with its CR included.
TEST_P(TerminalViewControllerSendTest, LogsTheCommandAndSendsItsBytes) {
    const auto& param = GetParam();
    auto device = scripted("Gun");
    open();
    ASSERT_EQ(terminal->currentDevice(), device);
    send(param.text, param.cr, param.hex);
    const auto logged = lines();
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(afterStamp(logged[0]).toStdString(), param.logged);
    const auto written = links["Gun"]->written();
    if (param.sent.empty()) {
        EXPECT_TRUE(written.empty());
    } else {
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].hexString(), param.sent.hexString());
    }
}

// CR shows in the log as [CR] after text and as 0D after hex: "0d0a" is logged as "0d0a0D" and
// sent as 0D 0A 0D. The typed spelling stays in the log, while spaces between hex digits add no
// bytes. The CR alone is a valid command, but it does not rescue a text that cannot be converted:
// "zz" with CR sends nothing. GoogleTest takes no spaces in case names, so the names pass through
// caseName.
INSTANTIATE_TEST_SUITE_P(
    Commands, TerminalViewControllerSendTest,
    ::testing::Values(SendCase{"text with CR", "ABC", true, false, "ABC[CR]", Data::fromHex("4142430D")},
                      SendCase{"hex with CR", "0d0a", true, true, "0d0a0D", Data::fromHex("0D0A0D")},
                      SendCase{"text without CR", "ABC", false, false, "ABC", Data::fromHex("414243")},
                      SendCase{"hex without CR", "01 fe", false, true, "01 fe", Data::fromHex("01FE")},
                      SendCase{"empty text sends the CR alone", "", true, false, "[CR]", Data::fromHex("0D")},
                      SendCase{"non ASCII text is not sent", "h\xC3\xA9llo", true, false,
                               "h\xC3\xA9llo[CR] (not sent: no bytes)", Data()},
                      SendCase{"hex without a digit is not sent", "zz", true, true,
                               "zz0D (not sent: no bytes)", Data()}),
    [](const auto& info) { return platform::testing::caseName(info.param.name); });

TEST_F(TerminalViewControllerTest, ReturnInTheCommandFieldSendsAsTheSendButtonDoes) {
    scripted("Gun");
    open();
    type("ABC", true, false);
    QTest::keyClick(terminal->commandField()->lineEdit(), Qt::Key_Return);
    platform::testing::settle();
    const auto written = links["Gun"]->written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].hexString(), Data::fromHex("4142430D").hexString());
    EXPECT_EQ(lines().size(), 1);
    EXPECT_EQ(historyTexts(), QStringList{"ABC"});
    // An editable QComboBox by default inserts its text as a new item on Return, which would show
    // up here as a count of 2.
    EXPECT_EQ(terminal->commandField()->count(), 1) << "one history entry, not a second one from the field";

    type("DEF", false, false);
    // Qt reports the keypad's key as Key_Enter, distinct from Key_Return, so it needs its own
    // check.
    QTest::keyClick(terminal->commandField()->lineEdit(), Qt::Key_Enter, Qt::KeypadModifier);
    platform::testing::settle();
    ASSERT_EQ(links["Gun"]->written().size(), 2u) << "the keypad's Enter too";
    EXPECT_EQ(links["Gun"]->written()[1].hexString(), Data::fromHex("444546").hexString());
}

// As a user's keyboard does it: the window the manager makes, shown and
// active, the field clicked into, and the keys sent to whichever widget
// holds the focus then.
TEST_F(TerminalViewControllerTest, ReturnAndKeypadEnterTypedIntoTheShownWindowSendOnceEach) {
    // The window comes from the manager here and the fixture's terminal stays null, so the helpers
    // that use it cannot be called; the test reads the log from the shown view.
    scripted("Gun");
    TovoUserInterface::install(env.manager);
    auto handle = env.manager->terminalWindowController();
    auto* shown = TerminalWindowController::from(handle)->contentViewController();
    ASSERT_NE(shown, nullptr);
    handle->showWindow();
    QApplication::setActiveWindow(shown);
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown));
    QTest::mouseClick(shown->commandField()->lineEdit(), Qt::LeftButton);
    auto* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    // Focus may be reported on the combo box or on the line edit inside it; either one takes the
    // keys.
    ASSERT_TRUE(focused == shown->commandField() || shown->commandField()->isAncestorOf(focused));

    QTest::keyClicks(QApplication::focusWidget(), "ABC");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    platform::testing::settle();
    ASSERT_EQ(links["Gun"]->written().size(), 1u);
    // No box was ticked in this window, so ABC arrives as 41 42 43 without a CR.
    EXPECT_EQ(links["Gun"]->written()[0].hexString(), Data::fromHex("414243").hexString());

    // Emptied so that text left from the first send cannot become part of the second.
    shown->commandField()->setEditText({});
    QTest::keyClicks(QApplication::focusWidget(), "DEF");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    platform::testing::settle();
    ASSERT_EQ(links["Gun"]->written().size(), 2u) << "the keypad's Enter too";
    EXPECT_EQ(links["Gun"]->written()[1].hexString(), Data::fromHex("444546").hexString());
    const auto logged = shown->logView()->toPlainText().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(logged.size(), 2);
    EXPECT_EQ(afterStamp(logged[0]), "ABC");
    EXPECT_EQ(afterStamp(logged[1]), "DEF");
    EXPECT_EQ(shown->commandField()->count(), 2) << "one history entry per send, none from the field itself";
    handle->close();
}

// The key must respect the disabled button. That differs from calling sendClicked() directly,
// which logs a command even without a device.
TEST_F(TerminalViewControllerTest, ReturnWithoutADeviceDoesWhatTheDisabledButtonDoes) {
    open();
    ASSERT_FALSE(terminal->sendButton()->isEnabled());
    type("ABC", true, false);
    QTest::keyClick(terminal->commandField()->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(lines().isEmpty());
}

TEST_F(TerminalViewControllerTest, TheStampIsTheLocalesTimeWithSeconds) {
    // The default locale is process-wide. It is kept here and put back at the end, and the loop
    // uses EXPECT, so a failed check still reaches the restoring line.
    const QLocale previous;
    for (const char* name : {"C", "en_US", "de_DE"}) {
        QLocale::setDefault(QLocale(name));
        // The minute 4 must appear as 04 and the second as 57. The hour is not checked, since a
        // locale may write it as 13 or as 1.
        const auto text = TerminalViewController::timeText(QTime(13, 4, 57));
        EXPECT_TRUE(text.contains("57")) << name << ": " << text.toStdString();
        EXPECT_TRUE(text.contains("04")) << name << ": " << text.toStdString();
        EXPECT_FALSE(text.contains("UTC") || text.contains("GMT")) << name << ": " << text.toStdString();
    }
    QLocale::setDefault(previous);
}

TEST_F(TerminalViewControllerTest, HistoryKeepsOneEntryPerTextNewestFirstAtMostTen) {
    scripted("Gun");
    open();
    send("A", true, false);
    send("B", false, true);
    send("A", false, false);
    // Sending A again moves it to the front instead of adding a third entry, so A, B, A leaves A,
    // B.
    EXPECT_EQ(historyTexts(), (QStringList{"A", "B"}));
    EXPECT_FALSE(terminal->history()[0].appendCR) << "the new flags replace the old entry's";
    // Ten new texts fill the history and push out both A and B, leaving C9 at the front and C0 at
    // the back. The combo box list must stay equally long.
    for (int index = 0; index < 10; ++index) {
        send("C" + std::to_string(index), true, false);
    }
    ASSERT_EQ(terminal->history().size(), 10u);
    EXPECT_EQ(historyTexts().front(), "C9");
    EXPECT_EQ(historyTexts().back(), "C0");
    EXPECT_EQ(terminal->commandField()->count(), 10);

    // Stored as JSON texts and read back by the next terminal.
    const auto stored = env.defaults->object(TerminalViewController::historyKey);
    ASSERT_TRUE(stored && stored->asArray());
    EXPECT_EQ(stored->asArray()->front().asString(), R"({"command":"C9","appendCR":true,"isHex":false})");
    open();
    EXPECT_EQ(historyTexts().front(), "C9");
    EXPECT_EQ(terminal->commandField()->itemText(0), "C9");
}

// A broken entry keeps its place as an empty command with CR on and hex off, so the entries after
// it keep their indexes.
TEST_F(TerminalViewControllerTest, UnreadableHistoryEntryBecomesTheDefaultCommand) {
    env.defaults->set(TerminalViewController::historyKey,
                      platform::Value(platform::Value::Array{platform::Value("{broken"),
                                                             platform::Value(R"({"command":"G","appendCR":false,"isHex":true})")}));
    open();
    ASSERT_EQ(terminal->history().size(), 2u);
    EXPECT_EQ(terminal->history()[0].command, "");
    EXPECT_TRUE(terminal->history()[0].appendCR);
    EXPECT_FALSE(terminal->history()[0].isHex);
    // Picking the entry from the list takes its flags.
    terminal->appendCrButton()->setChecked(true);
    // A programmatic index change does not emit QComboBox's activated signal, so the test calls
    // the selection handler itself. Index 1 is "G", stored with CR off and hex on, the opposite of
    // the broken entry's defaults.
    terminal->commandField()->setCurrentIndex(1);
    terminal->comboBoxSelectionDidChange();
    EXPECT_FALSE(terminal->appendCrButton()->isChecked());
    EXPECT_TRUE(terminal->dataIsHexButton()->isChecked());
}

TEST_F(TerminalViewControllerTest, NotSentCommandLeavesTheHistoryAlone) {
    scripted("Gun");
    open();
    send("ok", true, false);
    // These three bytes are the euro sign in UTF-8, which is outside ASCII and so gives no bytes
    // to send.
    send("\xE2\x82\xAC", false, false);
    EXPECT_EQ(historyTexts(), (QStringList{"ok"}));
}

TEST_F(TerminalViewControllerTest, WithoutDevicesThePlaceholderDisablesSendUntilOneConnects) {
    open();
    // The placeholder is itself an item, so the count is 1 with no device; the first device to
    // connect replaces it and the count stays 1.
    EXPECT_EQ(terminal->deviceButton()->count(), 1);
    EXPECT_EQ(terminal->deviceButton()->currentText(), TerminalViewController::noConnectedDevices);
    EXPECT_FALSE(terminal->sendButton()->isEnabled());
    EXPECT_FALSE(terminal->modeButton()->isEnabled());
    // Sending without a device only logs and records.
    send("X", true, false);
    EXPECT_EQ(afterStamp(lines().value(0)), "X[CR]");
    EXPECT_EQ(historyTexts(), (QStringList{"X"}));

    auto device = scripted("Gun");
    // scripted() changed the list alone; this event is what makes the open terminal take the
    // device up.
    env.manager->notifyObservers(Event::connected(device));
    EXPECT_EQ(terminal->deviceButton()->count(), 1);
    EXPECT_EQ(terminal->deviceButton()->currentText(), "Gun");
    EXPECT_EQ(terminal->currentDevice(), device);
    EXPECT_TRUE(terminal->sendButton()->isEnabled());
    EXPECT_FALSE(terminal->modeButton()->isEnabled()) << "not a serial module";

    auto second = scripted("Wand");
    env.manager->notifyObservers(Event::connected(second));
    EXPECT_EQ(terminal->deviceButton()->count(), 2);
    EXPECT_EQ(terminal->currentDevice(), device) << "a second device does not take over";
}

TEST_F(TerminalViewControllerTest, CurrentDeviceLeavingClearsTheSelectionAndTheLastBringsBackThePlaceholder) {
    auto gun = scripted("Gun");
    auto wand = scripted("Wand");
    open();
    ASSERT_EQ(terminal->currentDevice(), gun);
    // The device leaves the list before the event goes out, so a handler that consults the list
    // finds it gone.
    std::erase(env.list->devices, gun);
    env.manager->notifyObservers(Event::disconnected(gun));
    EXPECT_EQ(terminal->deviceButton()->count(), 1);
    EXPECT_EQ(terminal->deviceButton()->itemText(0), "Wand");
    // Wand is still listed but is not chosen in Gun's place: the index is -1 and Send stays off
    // until the user picks, so a command cannot go to a device nobody selected.
    EXPECT_EQ(terminal->deviceButton()->currentIndex(), -1);
    EXPECT_EQ(terminal->currentDevice(), nullptr);
    EXPECT_FALSE(terminal->sendButton()->isEnabled());

    terminal->deviceButton()->setCurrentIndex(0);
    terminal->deviceChanged();
    EXPECT_EQ(terminal->currentDevice(), wand);
    std::erase(env.list->devices, wand);
    env.manager->notifyObservers(Event::disconnected(wand));
    EXPECT_EQ(terminal->deviceButton()->count(), 1);
    EXPECT_EQ(terminal->deviceButton()->currentText(), TerminalViewController::noConnectedDevices);
    EXPECT_FALSE(terminal->sendButton()->isEnabled());
    // A device that is not listed changes nothing.
    env.manager->notifyObservers(Event::disconnected(wand));
    EXPECT_EQ(terminal->deviceButton()->count(), 1);
}

// Gun was listed first and is the current device, so its scan is logged bare, while Wand's gets
// the prefix "(Wand) ". The scan without data adds no line: three events, two lines.
TEST_F(TerminalViewControllerTest, ScansOfOtherDevicesNameTheirDevice) {
    auto gun = scripted("Gun");
    auto wand = scripted("Wand");
    open();
    const auto scan = [](const char* data) {
        auto made = std::make_shared<Scan>();
        if (data) {
            made->setData(data);
        }
        return made;
    };
    env.manager->notifyObservers(Event::recieved(scan("4711"), gun));
    env.manager->notifyObservers(Event::recieved(scan("0815"), wand));
    env.manager->notifyObservers(Event::recieved(scan(nullptr), wand));
    settle();
    const auto logged = lines();
    ASSERT_EQ(logged.size(), 2);
    EXPECT_EQ(afterStamp(logged[0]), "4711");
    EXPECT_EQ(afterStamp(logged[1]), "(Wand) 0815");
}

TEST_F(TerminalViewControllerTest, LogKeepsTheNewestFiveThousandLines) {
    auto gun = scripted("Gun");
    open();
    const int total = TerminalViewController::maximumLogLines + 3;
    for (int index = 1; index <= total; ++index) {
        auto made = std::make_shared<Scan>();
        made->setData("line " + std::to_string(index));
        // Goes straight to the terminal's handler instead of through the manager's observers, and
        // the queue is settled once after the loop.
        terminal->handleSerialDeviceManager(Event::recieved(made, gun));
    }
    settle();
    const auto logged = lines();
    ASSERT_EQ(logged.size(), TerminalViewController::maximumLogLines);
    EXPECT_EQ(afterStamp(logged.front()), "line 4");
    EXPECT_EQ(afterStamp(logged.back()), "line " + QString::number(total));
}

TEST_F(TerminalViewControllerTest, ManagerMakesTheTerminalWindowOnceFromTheScene) {
    TovoUserInterface::install(env.manager);
    auto handle = env.manager->terminalWindowController();
    auto* window = TerminalWindowController::from(handle);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->kx::RestorableWindowController::autosaveName(), "Terminal");
    ASSERT_NE(window->contentViewController(), nullptr);
    // A second request returns the same handle, so the manager keeps one terminal window.
    EXPECT_EQ(env.manager->terminalWindowController(), handle);
    handle->showWindow();
    EXPECT_TRUE(handle->isWindowVisible());
    handle->close();
}

// Fills the log with a sent text, a sent hex command and a scan from another device, and leaves a
// command in the field. The one check is that the picture could be saved; its content is not
// compared.
TEST_F(TerminalViewControllerTest, Screenshot) {
    scripted("Gun");
    auto wand = scripted("Wand");
    open();
    send("ABC", true, false);
    send("0d0a", true, true);
    auto made = std::make_shared<Scan>();
    made->setData("4006381333931");
    env.manager->notifyObservers(Event::recieved(made, wand));
    type("T", true, false);
    terminal->show();
    settle();
    EXPECT_TRUE(terminal->grab().save(QString(TOVO_UI_SCREENSHOT_DIR) + "/terminal.png"));
}

// End to end: the module's mode over the simulated radio.
TEST_F(TerminalViewControllerTest, ModePopUpSwitchesTheSerialModuleToStreamMode) {
    // The peer has to exist in the simulated world before its peripheral can be retrieved. The
    // radio link is connected first, then the transport on top of it, and the device goes into the
    // list once both are up.
    peers::QemConnModulePeer peer(world, peers::QemConnModulePeer::moduleLayout());
    auto peripheral = kx::Central::sharedInstance()->retrievePeripherals({peer.device()->identifier()});
    ASSERT_EQ(peripheral.size(), 1u);
    bool linked = false;
    peripheral[0]->connect(5.0, [&](platform::Result<void> outcome) { linked = outcome.has_value(); });
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return linked; }));
    auto module = BLETransport::create<QemConnTransport>(peripheral[0]);
    std::optional<platform::Result<void>> opened;
    module->connect([&](platform::Result<void> outcome) { opened = outcome; });
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return opened.has_value(); }));
    // Two separate questions: the outer optional tells that the callback has run, the inner result
    // whether opening succeeded.
    ASSERT_TRUE(opened->has_value());
    auto device = Device::make<Device>("Scanner", "Scanner", module);
    env.list->devices.push_back(device);

    open();
    EXPECT_TRUE(terminal->modeButton()->isEnabled());
    EXPECT_EQ(terminal->modeButton()->currentIndex(), 1) << "the module starts streaming";

    // Index 0 is remoteCmd and index 1 is stream. The change is complete when the module reports
    // the new mode, so the test waits for that before it looks at the peer.
    terminal->modeButton()->setCurrentIndex(0);
    terminal->modeChanged();
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return module->mode() == QemConnMode::remoteCmd; }));
    EXPECT_EQ(peer.mode, static_cast<uint8_t>(QemConnMode::remoteCmd));
    terminal->deviceChanged();
    EXPECT_EQ(terminal->modeButton()->currentIndex(), 0);

    terminal->modeButton()->setCurrentIndex(1);
    terminal->modeChanged();
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return module->mode() == QemConnMode::stream; }));
    EXPECT_EQ(peer.mode, static_cast<uint8_t>(QemConnMode::stream));
    // The terminal goes before its module is disconnected, and the test waits for the closing
    // callback while the peer is still in scope.
    terminal.reset();
    bool closed = false;
    module->disconnect([&](platform::Result<void>) { closed = true; });
    platform::testing::runMainQueueUntil([&] { return closed; });
}

// End to end: a generic scanner on a pseudo-terminal.
class TerminalViewControllerPtyTest : public TerminalViewControllerTest {
protected:
    // The terminal is dropped first, then the device is disconnected and waited for, and the base
    // fixture ends last. The peer is a member, so it is still there during the disconnect. A test
    // that stopped early may have left shown null.
    void TearDown() override {
        terminal.reset();
        if (shown) {
            bool closed = false;
            shown->disconnect([&](platform::Result<void>) { closed = true; });
            platform::testing::runMainQueueUntil([&] { return closed; });
        }
        TerminalViewControllerTest::TearDown();
    }

    peers::SerialScannerPeer peer;
    std::shared_ptr<Device> shown;
};

TEST_F(TerminalViewControllerPtyTest, SendReachesTheScannerByteForByteAndItsScansAreLogged) {
    auto info = SerialDeviceInfo::create(DeviceType::serialPort, peer.slavePath(), "Generic Serial", "",
                                         peer.slavePath());
    // Three layers: made is set once the callback has run, *made tells whether it succeeded, and
    // **made is the transport itself.
    std::optional<DeviceInfo::TransportResult> made;
    info->makeTransport([&](DeviceInfo::TransportResult result) { made = std::move(result); });
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return made.has_value(); }));
    ASSERT_TRUE(*made);
    shown = DeviceFactory::createDevice(info, **made, false);
    std::optional<platform::Result<void>> connected;
    shown->connect([&](platform::Result<void> result) { connected = std::move(result); });
    advance(0.5);  // the pause before a device sets itself up
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return connected.has_value(); }));
    ASSERT_TRUE(*connected);
    env.list->devices.push_back(shown);

    open();
    ASSERT_EQ(terminal->currentDevice(), shown);
    type("ABC", true, false);
    terminal->sendClicked();
    platform::testing::drainMainQueue();
    // Three letters and the CR make 4 bytes; the hex command below has its CR off and makes
    // exactly 3.
    EXPECT_EQ(peer.read(4).hexString(), Data::fromHex("4142430D").hexString());
    type("1b 5b 41", false, true);
    terminal->sendClicked();
    platform::testing::drainMainQueue();
    EXPECT_EQ(peer.read(3).hexString(), Data::fromHex("1B5B41").hexString());

    auto queue = env.manager->scanQueue();
    peer.typeBarcode("4006381333931");
    // The scan is awaited in the manager's queue first; the log is read after a further advance.
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return queue->pendingCount() == 1; }));
    advance(0.1);
    const auto logged = lines();
    // Two sent commands and one scan. The scan carries no device name because this device is the
    // current one.
    ASSERT_EQ(logged.size(), 3);
    EXPECT_EQ(afterStamp(logged[2]), "4006381333931");
}

}  // namespace
}  // namespace terminal_view_controller_tests
}  // namespace tovo
