/*
 * Drives the logging preferences from the checkbox to a finished log upload, against a fake server
 * peer and a manual clock. The fixture writes one known log line and two known defaults, which the
 * tests later look for in the archive or in the log folder. An upload test sets the peer's reply
 * first, then opens the sheet, clicks upload and waits for an alert or a request. Alerts are
 * recorded instead of shown, and calling finish() on a recorded one stands for the user's answer
 * and starts the next step.
 */
#include "Brindle/Controllers/LaunchAtLogin.hpp"
#include "Brindle/Controllers/LogProgressViewController.hpp"
#include "Brindle/Controllers/Preferences.hpp"
#include "Brindle/Controllers/PreferencesLoggingViewController.hpp"
#include "Brindle/Controllers/UploadLogViewController.hpp"
#include "Brindle/Tests/FakeDeviceList.hpp"
#include "Brindle/Tests/TestSupport.hpp"
#include "Kx/Server/Tests/OLMServerTestSupport.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Kx/UI/Alert.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <QCheckBox>
#include <QFileDialog>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <ctime>
#include <set>

namespace brindle {
namespace preferences_logging_tests {
namespace {

// 2024-05-06 14:03:59 in UTC, the zone the tests run in.
constexpr double kUploadClock = 1'715'004'239.0;

// The names and bytes of a ZIP archive's entries.
std::map<std::string, std::string> zipEntries(const platform::Data& archive) {
    std::map<std::string, std::string> entries;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller, so `archive` must stay alive until zip_close().
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!zip) {
        // Opening takes over the source only when it succeeds; after a failure it still has to be
        // freed here.
        if (source) zip_source_free(source);
        zip_error_fini(&error);
        // Unreadable bytes give an empty map, so a count() check on it sees 0 and at() throws.
        return entries;
    }
    for (zip_int64_t index = 0; index < zip_get_num_entries(zip, 0); ++index) {
        zip_stat_t stat;
        zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &stat);
        // Sized to the uncompressed length. An entry that can't be opened keeps its name in the
        // map, with zero bytes as content.
        std::string bytes(stat.size, '\0');
        if (zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0)) {
            zip_fread(file, bytes.data(), stat.size);
            zip_fclose(file);
        }
        entries[stat.name] = bytes;
    }
    // Also releases the source, which the archive has owned since it was opened.
    zip_close(zip);
    zip_error_fini(&error);
    return entries;
}

// Whether a log file of the folder still holds the test's own line.
bool logsHoldTheTestLine(const std::filesystem::path& folder) {
    // Looks at the folder's direct entries only. An empty folder gives false, while a missing one
    // throws.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (testing::readFile(entry.path()).find("a line worth sending") != std::string::npos) return true;
    }
    return false;
}

class PreferencesLoggingTest : public ::testing::Test {
protected:
    PreferencesLoggingTest() : serverFixture() {
        testing::application();
        const char* zone = std::getenv("TZ");
        // Copied, because the setenv() below may invalidate the pointer getenv() returned.
        savedZone_ = zone ? std::optional<std::string>(zone) : std::nullopt;
        // The saved archive's name holds a local time, so a fixed zone is needed for the test to
        // expect 14-03-59.
        setenv("TZ", "UTC", 1);
        defaults = platform::UserDefaults::persistent("Brindle", folder.path() / "config");
        // This key must turn up in the archive's preferences.plist, and the password's value below
        // must not.
        defaults->set("showActivityLogOnStart", platform::Value(true));
        defaults->set("cloudPassword", platform::Value("do-not-ship"));
        defaults->synchronize();
        manager = testing::makeManager(defaults, std::make_shared<testing::FakeDeviceList>());
        logger = std::make_shared<kx::SimpleLogger>(folder.path() / "Logs");
        logger->log("a line worth sending", "test", "setUp", 1);
        // Puts the line on disk, where the log folder is searched for it.
        logger->flushCurrentFile();
        manager->setLogger(logger);
        preferences = std::make_unique<Preferences>(defaults, LaunchAtLogin("h", folder.path(), "/bin/true"));
        // Keeps a copy of each alert, so no box blocks the test. The handler captures `this`,
        // which is why the destructor removes it.
        kx::Alert::setPresenter([this](const kx::Alert& alert) { alerts.push_back(alert); });
        serverFixture.clock.clock().setWallTime(kUploadClock);
    }
    ~PreferencesLoggingTest() override {
        kx::Alert::setPresenter({});
        manager->setLogger(nullptr);
        // A variable that was not set is removed again, since an empty TZ is not the same as none.
        if (savedZone_) {
            setenv("TZ", savedZone_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
    }

    // Builds the archive and fills the upload sheet.
    UploadLogViewController* openUploadSheet(PreferencesLoggingViewController& pane) {
        // The sheet appears only after the archive is built, so this waits for it. A gtest ASSERT
        // can't be used in a function that returns a value; null is returned instead, and callers
        // must check for it.
        pane.compressLogs();
        EXPECT_TRUE(serverFixture.waitFor([&] { return pane.uploadSheet() != nullptr; }));
        auto* sheet = pane.uploadSheet();
        if (!sheet) return nullptr;
        sheet->usernameField()->setText("Lena");
        sheet->passwordField()->setText("pa55");
        sheet->descriptionField()->setText("Scanner stops after an hour");
        return sheet;
    }

    // Declared first and so destroyed last: the peer and its clock outlast the manager, the logger
    // and the preferences.
    kx::testing::KxServerPeerFixture serverFixture;
    testing::TemporaryFolder folder;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<tovo::CarrowinDeviceManager> manager;
    std::shared_ptr<kx::SimpleLogger> logger;
    std::unique_ptr<Preferences> preferences;
    std::vector<kx::Alert> alerts;

private:
    std::optional<std::string> savedZone_;
};

TEST_F(PreferencesLoggingTest, SwitchingLoggingOffDisablesCompressAndOnMakesADefaultLogger) {
    PreferencesLoggingViewController pane(*preferences, manager);
    EXPECT_TRUE(pane.enableLoggingButton()->isChecked());
    EXPECT_TRUE(pane.compressLogsButton()->isEnabled());
    pane.enableLoggingButton()->setChecked(false);
    EXPECT_EQ(manager->logger(), nullptr);
    EXPECT_FALSE(pane.compressLogsButton()->isEnabled());
    pane.enableLoggingButton()->setChecked(true);
    ASSERT_NE(manager->logger(), nullptr);
    // Switching on again does not bring back the fixture's logger: the new one writes to the
    // default folder, not to folder/Logs.
    EXPECT_EQ(manager->logger()->folderURL(), kx::SimpleLogger::defaultFolder());
    EXPECT_TRUE(pane.compressLogsButton()->isEnabled());
}

TEST_F(PreferencesLoggingTest, UploadButtonNeedsBothNameAndPassword) {
    UploadLogViewController sheet(*preferences, manager, nullptr);
    // Set explicitly, so the result doesn't depend on what the field starts with.
    sheet.usernameField()->setText("");
    sheet.passwordField()->setText("p");
    EXPECT_FALSE(sheet.uploadButton()->isEnabled());
    sheet.usernameField()->setText("n");
    EXPECT_TRUE(sheet.uploadButton()->isEnabled());
    sheet.passwordField()->setText("");
    EXPECT_FALSE(sheet.uploadButton()->isEnabled());
}

TEST_F(PreferencesLoggingTest, SuccessfulUploadSendsTheArchiveStoresTheNameEmptiesTheLogsAndCloses) {
    serverFixture.peer.replyWith(200, kx::testing::ServicePeer::stringReply("OK"));
    PreferencesLoggingViewController pane(*preferences, manager);
    pane.resize(460, 200);
    EXPECT_TRUE(pane.grab().save(QString::fromStdString((testing::screenshotFolder() / "preferences-logging.png").string())));
    auto* sheet = openUploadSheet(pane);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->grab().save(QString::fromStdString((testing::screenshotFolder() / "upload-log-sheet.png").string())));
    sheet->uploadButton()->click();
    // Disabled within the click itself, before any reply is handled, so a second click can't send
    // the archive twice.
    EXPECT_FALSE(sheet->uploadButton()->isEnabled());
    ASSERT_TRUE(serverFixture.waitFor([&] { return !alerts.empty(); }));
    EXPECT_EQ(alerts.back().message(), "Thank you for uploading the log");

    ASSERT_EQ(serverFixture.peer.requestCount(), 1u);
    // The request's body is the bare ZIP archive.
    const auto entries = zipEntries(serverFixture.peer.requests().front().body);
    EXPECT_EQ(entries.count("description.txt"), 1u);
    EXPECT_EQ(entries.at("description.txt"), "Scanner stops after an hour");
    ASSERT_EQ(entries.count("preferences.plist"), 1u);
    EXPECT_NE(entries.at("preferences.plist").find("showActivityLogOnStart"), std::string::npos);
    // Searches for the value, not the key, so it would be found under any name.
    EXPECT_EQ(entries.at("preferences.plist").find("do-not-ship"), std::string::npos);
    bool hasLog = false;
    for (const auto& [name, bytes] : entries) {
        // The log file's name is left open: any entry but the description may hold the line.
        if (bytes.find("a line worth sending") != std::string::npos && name != "description.txt") hasLog = true;
    }
    EXPECT_TRUE(hasLog);

    EXPECT_EQ(defaults->string(UploadLogViewController::logUploadUsernameKey), "Lena");
    EXPECT_FALSE(logsHoldTheTestLine(folder.path() / "Logs"));

    // Becomes null if the sheet is deleted, so the checks below hold whether closing hides the
    // sheet or destroys it.
    QPointer<UploadLogViewController> watched(sheet);
    alerts.back().finish(0, false);
    platform::testing::settle();
    // The sheet closes 0.3 seconds after the alert is answered: at 0.29 it must still be visible,
    // and the further 0.01 completes the delay.
    serverFixture.clock.advance(0.29);
    platform::testing::settle();
    ASSERT_TRUE(watched);
    EXPECT_TRUE(watched->isVisible());
    serverFixture.clock.advance(0.01);
    platform::testing::settle();
    EXPECT_TRUE(!watched || !watched->isVisible());
}

TEST_F(PreferencesLoggingTest, FailedUploadOffersTheArchiveUnderAStampedName) {
    // The body is empty, so the "internal server error" in the alert has to come from the status.
    serverFixture.peer.replyWith(500, "");
    PreferencesLoggingViewController pane(*preferences, manager);
    auto* sheet = openUploadSheet(pane);
    ASSERT_NE(sheet, nullptr);
    sheet->uploadButton()->click();
    ASSERT_TRUE(serverFixture.waitFor([&] { return !alerts.empty(); }));
    const auto message = alerts.back().message();
    EXPECT_TRUE(message.starts_with("Fail to upload the log\ninternal server error. Archive will save locally. Send it to "))
        << message;
    EXPECT_FALSE(defaults->string(UploadLogViewController::logUploadUsernameKey).has_value());

    // Answering the alert opens the save dialog at once, without a turn of the event loop.
    alerts.back().finish(0, false);
    auto* dialog = sheet->saveDialog();
    ASSERT_NE(dialog, nullptr);
    // The object name Qt gives the name field of its own file dialog; a native dialog has no such
    // child.
    auto* nameField = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(nameField, nullptr);
    // Only the end is compared: kUploadClock in UTC, written as date and time.
    EXPECT_TRUE(nameField->text().endsWith("_2024-05-06_14-03-59.zip")) << nameField->text().toStdString();
    EXPECT_TRUE(dialog->grab().save(QString::fromStdString((testing::screenshotFolder() / "upload-log-save.png").string())));

    QPointer<UploadLogViewController> watched(sheet);
    const auto target = folder.path() / "saved.zip";
    dialog->setDirectory(QString::fromStdString(folder.path().string()));
    dialog->selectFile(QString::fromStdString(target.string()));
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept();
    const auto entries = zipEntries(platform::Data::fromString(testing::readFile(target)));
    EXPECT_EQ(entries.count("description.txt"), 1u);
    EXPECT_EQ(entries.count("preferences.plist"), 1u);
    // A locally saved archive empties the logs just as a successful upload does.
    EXPECT_FALSE(logsHoldTheTestLine(folder.path() / "Logs"));
    EXPECT_TRUE(!watched || !watched->isVisible());
}

TEST_F(PreferencesLoggingTest, SheetClosedMidUploadGetsNothing) {
    // Holds the reply back, so that the cancel can fall between the request and its answer.
    serverFixture.peer.replyManually();
    PreferencesLoggingViewController pane(*preferences, manager);
    auto* sheet = openUploadSheet(pane);
    ASSERT_NE(sheet, nullptr);
    sheet->uploadButton()->click();
    ASSERT_TRUE(serverFixture.waitFor([&] { return serverFixture.peer.requestCount() == 1; }));
    sheet->cancelButton()->click();
    const auto reply = kx::testing::ServicePeer::stringReply("OK");
    serverFixture.peer.sendHead(200, reply.size());
    serverFixture.peer.sendPiece(reply);
    serverFixture.peer.hangUp();
    // An alert that must not come can't be waited for. The test waits until no request is running,
    // then lets queued work finish, and only then checks that nothing happened.
    ASSERT_TRUE(serverFixture.waitFor([] { return kx::OLMServerManager::defaultManager().runningRequestCount() == 0; }));
    platform::testing::settle();
    EXPECT_TRUE(alerts.empty());
    EXPECT_FALSE(defaults->string(UploadLogViewController::logUploadUsernameKey).has_value());
    EXPECT_TRUE(logsHoldTheTestLine(folder.path() / "Logs"));
}

// A failed upload's alert with a long "Error:" text of the server: a message
// box lays its whole text out, which takes seconds for a long one.
class UploadAlertTest : public PreferencesLoggingTest {
protected:
    // The main thread's processor time for showing the alert as the
    // application does, the box laid out and drawn: the time the main queue
    // waits, whatever else runs on the machine.
    static double secondsToShow(const kx::Alert& alert, QWidget* parent, QString* shownText) {
        // Without a presenter the alert builds a real message box. The fixture records no alerts
        // from here on, so the caller takes its copy beforehand.
        kx::Alert::setPresenter({});
        // show() hands back no box, so it is found as the QMessageBox that wasn't among the
        // widgets before. The snapshot is taken ahead of the timing.
        std::set<QWidget*> before;
        for (auto* widget : QApplication::allWidgets()) before.insert(widget);
        const auto started = threadSeconds();
        alert.show(parent);
        QMessageBox* box = nullptr;
        for (auto* widget : QApplication::allWidgets()) {
            if (!before.contains(widget)) box = box ? box : qobject_cast<QMessageBox*>(widget);
        }
        // Rendering into a pixmap forces the layout and drawing that belong to the measured time.
        if (box) (void)box->grab();
        const auto elapsed = threadSeconds() - started;
        if (box && shownText) *shownText = box->text();
        // Removes the box, so the next call starts without it; deleting null does nothing.
        delete box;
        return elapsed;
    }

private:
    static double threadSeconds() {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        // Seconds plus nanoseconds as a fraction: 2 s and 500,000,000 ns give 2.5.
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }
};

TEST_F(UploadAlertTest, AFourMegabyteErrorTextIsShownShortMaskedWithItsLengthWithinATenthOfASecond) {
    // The two values stand at the very start, in the part a shortened message keeps, so they are
    // missing only if they were masked.
    std::string text = R"({"PIN":"975312","Password phrase":"Phr4seValue"} )";
    for (int line = 0; text.size() < 4 * 1024 * 1024; ++line) text += "trace line " + std::to_string(line) + "; ";
    // The loop overshoots by part of a line; this cuts the text to exactly 4,194,304 bytes, the
    // length the alert has to name.
    text.resize(4 * 1024 * 1024);
    // The status is 200, so it is the "Error:" at the start of the body that makes this upload a
    // failure.
    serverFixture.peer.replyWith(200, kx::testing::ServicePeer::stringReply("Error: " + text));
    PreferencesLoggingViewController pane(*preferences, manager);
    auto* sheet = openUploadSheet(pane);
    ASSERT_NE(sheet, nullptr);
    sheet->uploadButton()->click();
    ASSERT_TRUE(serverFixture.waitFor([&] { return !alerts.empty(); }));
    const auto alert = alerts.back();
    const auto message = alert.message();
    // Stops here when the text is whole: showing it would not end.
    ASSERT_LT(message.size(), 2048u) << message.substr(0, 300);
    EXPECT_TRUE(message.starts_with("Fail to upload the log\n{\"PIN\":\"*****\"")) << message;
    // The length is that of the whole text after "Error: ", not of the part shown.
    EXPECT_NE(message.find("\u2026 (" + std::to_string(text.size()) + " bytes). Archive will save locally."),
              std::string::npos)
        << message;
    EXPECT_EQ(message.find("975312"), std::string::npos);
    EXPECT_EQ(message.find("Phr4seValue"), std::string::npos);

    // The first box of the process loads fonts and styles: not this one's time.
    (void)secondsToShow(kx::Alert("Fail to upload the log"), sheet, nullptr);
    QString shown;
    const auto seconds = secondsToShow(alert, sheet, &shown);
    EXPECT_LT(seconds, 0.1);
    // Puts the measured time in the test report, also when the limit is kept.
    RecordProperty("secondsToShow", std::to_string(seconds));
    EXPECT_EQ(shown.toStdString(), message);
}

TEST_F(PreferencesLoggingTest, ProgressSheetScreenshot) {
    LogProgressViewController sheet(nullptr);
    sheet.setFraction(0.4);
    // 0.4 of the range, written as 2/5 to stay in whole numbers.
    EXPECT_EQ(sheet.progressIndicator()->value(), LogProgressViewController::steps * 2 / 5);
    EXPECT_TRUE(sheet.grab().save(QString::fromStdString((testing::screenshotFolder() / "log-progress-sheet.png").string())));
}

} // namespace
} // namespace preferences_logging_tests
} // namespace brindle
