/*
 * Checks the modal dialogs that scripts open, from the request's buttons and default answer to the
 * reply. Since showScriptDialog blocks until its dialog ends, each test first queues a step with
 * whileDialogIsOpen, which then runs inside the dialog's event loop and presses a key, clicks or
 * moves the manual clock. The last test puts the dialog behind a real script manager, to see how
 * scans queue while a script waits.
 */
#include "Brindle/Controllers/HeadlessDesktopActions.hpp"
#include "Brindle/Controllers/QtDialogHandler.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Brindle/Tests/FakeDeviceList.hpp"
#include "Brindle/Tests/TestSupport.hpp"

#include "Kx/UI/MainQueueDriver.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using namespace brindle::testing;

// Runs `step` inside the modal dialog's own event loop, once the dialog is
// up; a dialog still open after a real-time bound is closed so a broken
// test fails instead of hanging.
void whileDialogIsOpen(std::function<void(QDialog&)> step) {
    // A zero timer fires when an event loop next turns, which is the dialog's own once it blocks
    // the caller. This must therefore be called before the dialog is opened.
    QTimer::singleShot(0, [step = std::move(step)] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr) << "no modal dialog is open";
        step(*dialog);
    });
    QTimer::singleShot(10'000, [] {
        if (auto* widget = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "the dialog was still open";
            widget->close();
        }
    });
}

// Compares the whole title and gives null when no button has it, so a caller checks the result
// before clicking.
QPushButton* button(QDialog& dialog, const QString& title) {
    for (auto* candidate : dialog.findChildren<QPushButton*>()) {
        if (candidate->text() == title) {
            return candidate;
        }
    }
    return nullptr;
}

class QtDialogHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { application(); }

    // Giving up is timed by this clock, so a test passes the seconds by hand; the bound in
    // whileDialogIsOpen is a Qt timer and still runs in real time.
    platform::testing::ManualClockScope clock;
};

TEST_F(QtDialogHandlerTest, ReturnPressesTheDefaultButtonAndTheTypedAnswerComesBack) {
    struct Case {
        std::optional<std::string> defaultButton;
        std::string pressed;
    };
    // With no default named, Return presses Count, the last button; naming Cancel moves the
    // default there.
    for (const auto& c : {Case{std::nullopt, "Count"}, Case{"Cancel", "Cancel"}}) {
        SCOPED_TRACE(c.pressed);
        platform::DialogRequest request;
        request.text = "Count?";
        request.buttons = {"Cancel", "Count"};
        request.defaultButton = c.defaultButton;
        request.defaultAnswer = "1";
        whileDialogIsOpen([](QDialog& dialog) {
            auto* field = dialog.findChild<QLineEdit*>();
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->text(), "1");
            field->setText("12");
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(&dialog, &enter);
        });
        const auto reply = brindle::showScriptDialog(request);
        EXPECT_EQ(reply.button, c.pressed);
        EXPECT_FALSE(reply.gaveUp);
        // The typed text comes back whichever button was pressed, Cancel included.
        EXPECT_EQ(reply.text, "12");
    }
}

TEST_F(QtDialogHandlerTest, ClickedButtonIsTheAnswer) {
    platform::DialogRequest request;
    request.text = "Which?";
    request.buttons = {"One", "Two", "Three"};
    whileDialogIsOpen([](QDialog& dialog) {
        ASSERT_NE(button(dialog, "Two"), nullptr);
        button(dialog, "Two")->click();
    });
    EXPECT_EQ(brindle::showScriptDialog(request).button, "Two");
}

TEST_F(QtDialogHandlerTest, EscapeAnswersWithTheCancelButtonsName) {
    platform::DialogRequest request;
    request.text = "Go on?";
    request.buttons = {"Stop", "Go"};
    request.cancelButton = "Stop";
    whileDialogIsOpen([](QDialog& dialog) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &escape);
    });
    const auto reply = brindle::showScriptDialog(request);
    EXPECT_EQ(reply.button, "Stop");
    EXPECT_FALSE(reply.gaveUp);
}

TEST_F(QtDialogHandlerTest, GivesUpWhenTheClockPassesItsTime) {
    platform::DialogRequest request;
    request.text = "Scan: 123";
    request.buttons = {"OK"};
    request.givingUpAfter = 3.0;
    bool stillOpenBefore = false;
    whileDialogIsOpen([&](QDialog& dialog) {
        // 2.9 seconds is just short of the limit of 3, and the further 0.2 makes 3.1. Visibility
        // is noted in between, so closing too early is told apart from closing on time.
        clock.advance(2.9);
        stillOpenBefore = dialog.isVisible();
        clock.advance(0.2);
    });
    const auto reply = brindle::showScriptDialog(request);
    EXPECT_TRUE(stillOpenBefore);
    EXPECT_TRUE(reply.gaveUp);
    // An empty button name together with gaveUp marks a timeout; Escape, by contrast, returns the
    // cancel button's name.
    EXPECT_EQ(reply.button, "");
}

// A script's dialog holds its run while the application keeps going: scans
// that arrive meanwhile wait and run afterwards, one at a time, in order.
TEST_F(QtDialogHandlerTest, ScansArrivingWhileAScriptsDialogIsOpenRunAfterItInOrder) {
    kx::MainQueueDriver driver;
    TemporaryFolder folder;
    const auto journal = folder.path() / "journal.txt";
    // The script writes the scan to the journal before it opens its dialog, so the journal read
    // during a dialog lists each run begun so far, the current one included.
    writeFile(folder.path() / "Ask",
              "on scan_received(theScan, theDevice)\n"
              "    do shell script \"echo \" & quoted form of (scan_data of theScan) & \" >> \" & quoted form of \"" +
                  journal.string() + "\"\n"
              "    display dialog (scan_data of theScan) giving up after 3\n"
              "end scan_received\n");
    auto defaults = platform::UserDefaults::makeVolatile();
    auto manager = makeManager(defaults, std::make_shared<FakeDeviceList>());
    auto actions = std::make_shared<brindle::HeadlessDesktopActions>();
    actions->setDialogHandler(&brindle::showScriptDialog);
    brindle::ScriptManager::Dependencies dependencies;
    dependencies.manager = manager;
    dependencies.defaults = defaults;
    dependencies.scriptsFolder = folder.path();
    dependencies.actions = actions;
    dependencies.hasKeyWindow = [] { return false; };
    auto store = brindle::ScriptManager::create(std::move(dependencies));
    store->start();
    // The journal is not created until the first scan, so Ask is the one file the test has put in
    // the folder and index 0 finds it.
    store->setActiveScript(store->userScripts().at(0));
    auto device = makeDevice("Scanner");
    const auto deliver = [&](const std::string& barcode) { manager->postReceived(tovo::Scan::withBarcode(barcode), device); };

    std::vector<std::string> seenWhileOpen;
    // Each dialog, when it is up: note what has run so far, let the next
    // scans arrive during the first one, then let it time out.
    std::function<void(QDialog&)> onDialog = [&](QDialog&) {
        seenWhileOpen.push_back(readFile(journal));
        if (seenWhileOpen.size() == 1) {
            deliver("second");
            deliver("third");
        }
        // Queued before the clock moves, so that a step is ready for the next dialog. Sizes 1 and
        // 2 queue another and size 3 does not, which makes three dialogs in all.
        if (seenWhileOpen.size() < 3) {
            whileDialogIsOpen(onDialog);
        }
        clock.advance(3.0);
    };
    whileDialogIsOpen(onDialog);
    deliver("first");
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return seenWhileOpen.size() == 3; }));
    // The wait ends while the third dialog's step may still be finishing, so the queue is drained
    // before the store stops observing.
    platform::testing::drainMainQueue();
    // Both later scans arrived during the first dialog, yet the second reading lacks the third
    // scan: its run waited for the second to end.
    EXPECT_EQ(seenWhileOpen, (std::vector<std::string>{"first\n", "first\nsecond\n", "first\nsecond\nthird\n"}));
    manager->removeEventObserver(store);
}

}  // namespace
