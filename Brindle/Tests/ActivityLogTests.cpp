/*
 * Posts device events, script notifications and direct appends to an activity log, then reads back
 * the text its view holds. The fixture builds the log on a fake device list, volatile defaults and
 * a temporary scripts folder, so each test starts with an empty journal. Reading goes through
 * lines(), which first drains the main queue so that work left there by a post has reached the
 * view. Alerts are collected by a presenter instead of being shown, except in the floating-window
 * test, which needs a real message box.
 */
#include "Brindle/Controllers/ActivityLog.hpp"
#include "Brindle/Controllers/ActivityLogView.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Brindle/Tests/FakeDeviceList.hpp"
#include "Brindle/Tests/TestSupport.hpp"

#include "Kx/UI/Alert.hpp"
#include "Kx/UI/RestorableWindowController.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"

#include <QAbstractButton>
#include <QDialog>
#include <QMessageBox>
#include <QStringList>
#include <QWindow>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QPlainTextEdit>
#include <QWidget>

#include <gtest/gtest.h>

#include <ctime>

namespace {

using brindle::ActivityLog;
using brindle::ScriptManager;
using namespace brindle::testing;

class ActivityLogTest : public ::testing::Test {
protected:
    // The volatile defaults become the standard ones before the managers and the log are made, so
    // whatever reads the standard defaults during construction finds this test's store and not the
    // user's.
    void SetUp() override {
        application();
        defaults = platform::UserDefaults::makeVolatile();
        platform::UserDefaults::setStandard(defaults);
        manager = makeManager(defaults, list);
        ScriptManager::Dependencies dependencies;
        dependencies.manager = manager;
        dependencies.defaults = defaults;
        dependencies.scriptsFolder = folder.path();
        scripts = ScriptManager::create(std::move(dependencies));
        log = ActivityLog::create(manager, scripts);
        log->start();
        kx::Alert::setPresenter([this](const kx::Alert& alert) { alerts.push_back(alert); });
    }
    // The presenter captures the fixture and is set on the class, not on an object, so it would
    // outlive the test. Left in place, a later alert would write into a destroyed vector.
    void TearDown() override { kx::Alert::setPresenter({}); }

    // The journal's lines without their time stamps.
    QStringList lines() {
        platform::testing::drainMainQueue();
        QStringList result;
        for (const auto& line : log->view()->plainText().split('\n', Qt::SkipEmptyParts)) {
            // A stamp such as "01:05:09" has eight characters and one more separates it from the
            // text, so cutting nine turns "01:05:09 Alpha connected" into "Alpha connected".
            result << line.mid(9);
        }
        return result;
    }

    TemporaryFolder folder;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<FakeDeviceList> list = std::make_shared<FakeDeviceList>();
    std::shared_ptr<tovo::CarrowinDeviceManager> manager;
    std::shared_ptr<ScriptManager> scripts;
    std::shared_ptr<ActivityLog> log;
    std::vector<kx::Alert> alerts;
};

TEST_F(ActivityLogTest, DeviceEventsAndScansWriteTheirLines) {
    auto one = makeDevice("Alpha");
    auto two = makeDevice("Beta");
    list->devices = {one};
    manager->postConnected(one);
    manager->postReceived(tovo::Scan::withBarcode("0123456789"), one);
    // From here two devices are listed, and a scan line names its source: the first scan gave
    // "Scan: 0123456789", the next one gives "Scan: 42 - Beta".
    list->devices = {one, two};
    manager->postReceived(tovo::Scan::withBarcode("42"), two);
    manager->postReceived(tovo::Scan::withBarcode(""), two);
    manager->notifyObservers(tovo::Event::disconnected(one));
    EXPECT_EQ(lines(), (QStringList{"Alpha connected", "Scan: 0123456789", "Scan: 42 - Beta", "Alpha disconnected"}));
}

TEST_F(ActivityLogTest, FailureLineIsRedAndItsAlertCanBeSilencedPerError) {
    auto one = makeDevice("Alpha");
    // Two devices are listed, so the failure that comes with a device carries the suffix " -
    // Alpha".
    list->devices = {one, makeDevice("Beta")};
    manager->postFailure(platform::Error::posix(EIO), one);
    manager->postFailure(platform::Error::posix(EIO), nullptr);
    auto text = lines();
    ASSERT_EQ(text.size(), 2);
    const auto description = QString::fromStdString(platform::Error::posix(EIO).localizedDescription());
    EXPECT_EQ(text[0], description + " - Alpha");
    EXPECT_EQ(text[1], description) << "a failure without device has no suffix";
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].style(), kx::Alert::Style::critical);
    EXPECT_EQ(alerts[0].message(), description.toStdString() + " - Alpha");

    // The second argument silences this error for later alerts. The list is then cleared, so that
    // what it holds afterwards comes from the next two failures.
    alerts[0].finish(0, true);
    alerts.clear();
    manager->postFailure(platform::Error::posix(EIO), nullptr);
    manager->postFailure(platform::Error::posix(EACCES), nullptr);
    // Two lines from before plus one for EIO and one for EACCES make four, so silencing an error
    // does not keep it out of the journal. The one alert left must be for EACCES, which the
    // message check confirms by ruling out the EIO text.
    EXPECT_EQ(lines().size(), 4);
    ASSERT_EQ(alerts.size(), 1u) << "the silenced error writes its line but shows no alert";
    EXPECT_NE(alerts[0].message(), description.toStdString());

    // charFormat() describes the character before the cursor, so the cursor goes to the end of the
    // line to read the color of the message and not that of the time stamp.
    QTextCursor cursor(log->view()->textView()->document()->findBlockByNumber(0));
    cursor.movePosition(QTextCursor::EndOfBlock);
    EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(Qt::red));
}

TEST_F(ActivityLogTest, ScriptNotificationsWriteQuotedLines) {
    scripts->start();
    // Handles what start() left in the queue before the failures are posted, since the expected
    // list has the active script's line first.
    platform::testing::drainMainQueue();
    platform::NotificationCenter::defaultCenter().post(ScriptManager::activeScriptRunFailed, nullptr,
                                                       {{ScriptManager::errorMessageKey, std::string("Boom @ no range")}});
    // The value under the message key is a number here, not a string. The log must still write a
    // line and falls back to "Unknown failure".
    platform::NotificationCenter::defaultCenter().post(ScriptManager::activeScriptRunFailed, nullptr,
                                                       {{ScriptManager::errorMessageKey, 42}});
    scripts->setActiveScript(nullptr);
    EXPECT_EQ(lines(), (QStringList{"Active script: \"Scan Alert\"", "Script failed: \"Boom @ no range\"",
                                    "Script failed: \"Unknown failure\"", "Active script: \"not set\""}));
}

TEST_F(ActivityLogTest, AStoredActiveScriptThatIsGoneIsShownInRedBeforeTheOneThatTookItsPlace) {
    // The name has to be stored before start(), which is when the script manager looks for it. No
    // script is called "Gone", so "Scan Alert" takes its place and the journal gets two lines, the
    // red one first.
    defaults->set(ScriptManager::activeScriptNameKey, platform::Value(std::string("Gone")));
    scripts->start();
    EXPECT_EQ(lines(), (QStringList{"Active script \"Gone\" not found", "Active script: \"Scan Alert\""}));
    QTextCursor cursor(log->view()->textView()->document()->findBlockByNumber(0));
    cursor.movePosition(QTextCursor::EndOfBlock);
    EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(Qt::red));
}

TEST_F(ActivityLogTest, StampUsesTheTwelveHourClockWithoutMarker) {
    // std::tm counts years from 1900 and months from 0, so this is 5 January 2026, 13:05:09 local
    // time. The -1 leaves it to mktime to find out whether daylight saving applies.
    std::tm local{};
    local.tm_year = 126;
    local.tm_mon = 0;
    local.tm_mday = 5;
    local.tm_hour = 13;
    local.tm_min = 5;
    local.tm_sec = 9;
    local.tm_isdst = -1;
    EXPECT_EQ(ActivityLog::stamp(std::mktime(&local)), "01:05:09");
    // Midnight is the edge of the twelve-hour clock: hour 0 has to read 12, not 00.
    local.tm_hour = 0;
    EXPECT_EQ(ActivityLog::stamp(std::mktime(&local)), "12:05:09");
}

TEST_F(ActivityLogTest, KeepsTheNewestLinesOnly) {
    const int total = brindle::ActivityLogView::maximumLines + 20;
    for (int i = 0; i < total; ++i) {
        log->append("line " + std::to_string(i), ActivityLog::textColor());
    }
    auto text = lines();
    ASSERT_EQ(text.size(), brindle::ActivityLogView::maximumLines);
    EXPECT_EQ(text.front(), "line 20");
    EXPECT_EQ(text.back(), "line " + QString::number(total - 1));
}

TEST_F(ActivityLogTest, LinesWrittenWhileHiddenAreThereWhenShownAndViewEndsAtTheLastLine) {
    log->append("while hidden 😀", ActivityLog::textColor());
    // Called for its draining alone, so the line is in the document before the window is first
    // shown.
    lines();
    log->setVisible(true);
    EXPECT_TRUE(log->windowController().isWindowVisible());
    EXPECT_EQ(lines(), QStringList{"while hidden 😀"});
    auto* view = log->view()->textView();
    // characterCount() includes the paragraph separator that ends each document, so the last
    // position a cursor can take is one less.
    EXPECT_EQ(view->textCursor().position(), view->document()->characterCount() - 1);
    log->setVisible(false);
    EXPECT_FALSE(log->windowController().isWindowVisible());
}

TEST_F(ActivityLogTest, TheLogFloatsAboveWindowsButNotAboveAnAlertOrADialog) {
    // Removes the collecting presenter so that the alert below becomes a real message box on the
    // screen, which is what the log has to stay under.
    kx::Alert::setPresenter({});
    log->setVisible(true);
    // A widget has a window handle once its native window exists, so this must come after
    // setVisible(true).
    auto* window = log->view()->windowHandle();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->flags().testFlag(Qt::WindowStaysOnTopHint));

    kx::Alert("The log could not be uploaded").show();
    QMessageBox* alert = nullptr;
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            alert = box;
        }
    }
    ASSERT_TRUE(alert);
    EXPECT_FALSE(window->flags().testFlag(Qt::WindowStaysOnTopHint)) << "below the alert";
    // A second dialog over the alert (a Save As dialog): the log stays below
    // until both are gone.
    auto* dialog = new QDialog;
    // The dialog deletes itself after close(), so the pointer must not be used past that call.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    // Closes the alert while the dialog is still open. A log that floated again as soon as the
    // first of the two was gone would fail the next check.
    alert->buttons().front()->click();
    QApplication::processEvents();
    EXPECT_FALSE(window->flags().testFlag(Qt::WindowStaysOnTopHint)) << "below the dialog";
    dialog->close();
    QApplication::processEvents();
    EXPECT_TRUE(window->flags().testFlag(Qt::WindowStaysOnTopHint)) << "floats again";
    EXPECT_TRUE(log->view()->isVisible());
    log->setVisible(false);
    platform::testing::drainMainQueue();
}

TEST_F(ActivityLogTest, Screenshot) {
    auto one = makeDevice("Pocket Scanner");
    list->devices = {one};
    scripts->start();
    manager->postConnected(one);
    manager->postReceived(tovo::Scan::withBarcode("4006381333931"), one);
    manager->postReceived(tovo::Scan::withBarcode("https://example.com/item/17"), one);
    manager->postFailure(platform::Error::posix(ETIMEDOUT), one);
    platform::NotificationCenter::defaultCenter().post(
        ScriptManager::activeScriptRunFailed, nullptr,
        {{ScriptManager::errorMessageKey, std::string("The variable scan_dta is not defined. @ {52, 8}")}});
    // Drains the queue so that the lines are in the view before the window is sized and shown; the
    // call after setVisible(true) does the same for work that showing it has queued.
    lines();
    auto* window = log->windowController().window();
    window->resize(560, 260);
    log->setVisible(true);
    lines();
    const auto path = screenshotFolder() / "activity-log.png";
    EXPECT_TRUE(window->grab().save(QString::fromStdString(path.string())));
}

}  // namespace
