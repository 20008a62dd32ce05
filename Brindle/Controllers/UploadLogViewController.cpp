/*
 * Collects credentials and a description, adds the description and the filtered settings to a copy
 * of the log archive, and uploads the result. On success the user name is remembered, the log
 * folder is cleaned and the sheet closes; on failure the same archive is offered for saving to
 * disk. setLogData must come before uploadClicked, which otherwise returns at once. The sheet
 * deletes itself on closing, so the asynchronous steps hold a guarded pointer to it, and the
 * upload result also checks the shared open flag.
 */
#include "Brindle/Controllers/UploadLogViewController.hpp"

#include "Brindle/Controllers/Preferences.hpp"
#include "Kx/CarrowinFoundation/AppInfo.hpp"
#include "Kx/CarrowinFoundation/DateHelpers.hpp"
#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Kx/CarrowinFoundation/TimeZone.hpp"
#include "Kx/Server/OLMServerManager.hpp"
#include "Kx/Server/ServerText.hpp"
#include "Kx/SimpleLogger/PreferencesSnapshot.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Kx/SimpleLogger/ZipArchiveFile.hpp"
#include "Kx/UI/Alert.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"

#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <unistd.h>

#ifndef BRINDLE_SUPPORT_DOMAIN
// Used unless the build defines a domain of its own; setSupportDomain can still replace it at run
// time.
#define BRINDLE_SUPPORT_DOMAIN "example.com"
#endif

namespace brindle {

namespace upload_log_view_controller_detail {
namespace {

std::mutex& domainMutex() {
    static std::mutex mutex;
    return mutex;
}

// Hands out a reference to the shared string, so callers must hold domainMutex for as long as they
// use it.
std::string& domain() {
    static std::string value = BRINDLE_SUPPORT_DOMAIN;
    return value;
}

// Returns a new archive and leaves the one passed in unchanged. Without a logger, an entry that
// cannot be added is dropped and the archive comes back as it was, so the upload can still go
// ahead.
platform::Data appendEntry(const std::shared_ptr<kx::SimpleLogger>& logger, const std::string& name,
                           const platform::Data& bytes, const platform::Data& archive) {
    if (logger) return logger->append(name, bytes, archive);
    auto appended = kx::ZipArchiveFile::appending(archive, name, bytes);
    return appended ? std::move(*appended) : archive;
}

// Replaces the file only once the new bytes are complete.
std::optional<std::string> writeReplacing(const std::filesystem::path& target, const platform::Data& bytes) {
    // The temporary file sits in the target's own folder because a rename cannot cross file
    // systems. For "/tmp/a.zip" and process 42 it is "/tmp/.a.zip.part42".
    const auto temporary = target.parent_path() / ("." + target.filename().string() + ".part" + std::to_string(::getpid()));
    {
        // The inner scope closes the stream before the rename below.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            // The error is captured before the removal, which may overwrite errno. EIO stands in
            // when the stream failed without setting errno.
            const auto error = platform::Error::posix(errno ? errno : EIO);
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return error.localizedDescription();
        }
    }
    std::error_code renamed;
    std::filesystem::rename(temporary, target, renamed);
    if (renamed) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return platform::Error::posix(renamed.value()).localizedDescription();
    }
    return std::nullopt;
}

} // namespace
} // namespace upload_log_view_controller_detail

// Returns a copy made under the lock, so the caller's string is unaffected by a later
// setSupportDomain.
std::string UploadLogViewController::supportDomain() {
    std::lock_guard lock(upload_log_view_controller_detail::domainMutex());
    return upload_log_view_controller_detail::domain();
}

void UploadLogViewController::setSupportDomain(std::string value) {
    std::lock_guard lock(upload_log_view_controller_detail::domainMutex());
    upload_log_view_controller_detail::domain() = std::move(value);
}

UploadLogViewController::UploadLogViewController(Preferences& preferences,
                                                 std::shared_ptr<tovo::CarrowinDeviceManager> manager, QWidget* parent)
    : QDialog(parent), preferences_(preferences), manager_(std::move(manager)) {
    setObjectName("UploadLog");
    setWindowTitle(tr("Upload logs"));
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    usernameField_ = new QLineEdit(this);
    passwordField_ = new QLineEdit(this);
    passwordField_->setEchoMode(QLineEdit::Password);
    descriptionField_ = new QLineEdit(this);
    descriptionField_->setPlaceholderText(tr("What happened?"));
    form->addRow(tr("User name:"), usernameField_);
    form->addRow(tr("Password:"), passwordField_);
    form->addRow(tr("Description:"), descriptionField_);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancelButton_ = new QPushButton(tr("Cancel"), this);
    uploadButton_ = new QPushButton(tr("Upload"), this);
    uploadButton_->setDefault(true);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(uploadButton_);
    layout->addLayout(buttons);
    resize(420, 170);

    // Filled in before the signals are connected, so this does not trigger updateUploadButton; the
    // call at the end of the constructor sets the button's first state.
    usernameField_->setText(
        QString::fromStdString(preferences_.defaults()->string(logUploadUsernameKey).value_or(std::string())));
    passwordField_->clear();
    for (auto* field : {usernameField_, passwordField_, descriptionField_}) {
        connect(field, &QLineEdit::textChanged, this, [this] { updateUploadButton(); });
    }
    connect(uploadButton_, &QPushButton::clicked, this, [this] { uploadClicked(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { cancelClicked(); });
    // Covers closing by other routes than closeSheet, such as the Escape key. The lambda holds its
    // own reference to the flag, as pending callbacks do, so the flag can outlive the sheet.
    connect(this, &QDialog::finished, this, [open = open_] { *open = false; });
    updateUploadButton();
}

void UploadLogViewController::setLogData(const platform::Data& data) {
    logData_ = std::make_shared<platform::Data>(data);
}

// The description is optional and does not count here, although its edits also lead to this call.
void UploadLogViewController::updateUploadButton() {
    uploadButton_->setEnabled(!usernameField_->text().isEmpty() && !passwordField_->text().isEmpty());
}

void UploadLogViewController::cancelClicked() { closeSheet(); }

// The flag is cleared first, so an upload result arriving from now on is ignored even while the
// sheet object still exists.
void UploadLogViewController::closeSheet() {
    *open_ = false;
    close();
}

// The dialog is created as a child of the sheet and deleted on close, so searching the children is
// enough and no pointer has to be kept.
QFileDialog* UploadLogViewController::saveDialog() const { return findChild<QFileDialog*>(); }

// The single quotes in the pattern mark literal characters. Hyphens replace the colons of the
// time, so 14:07:09 ends the name as "_14-07-09.zip".
std::string UploadLogViewController::suggestedArchiveName() {
    const auto now = platform::Date(platform::Clock::current()->wallNow());
    return carrowin::AppInfo::name() + "." + carrowin::AppInfo::appVersion(true) + "_" +
           carrowin::dateString(now, "yyyy'-'MM'-'dd'_'HH'-'mm'-'ss", carrowin::TimeZone::current()) + ".zip";
}

// Reads the settings file from disk rather than the values in memory. On failure it returns null
// and puts the reason in error, which may itself be null.
std::shared_ptr<platform::Data> UploadLogViewController::preferencesEntry(const Preferences& preferences,
                                                                        std::string* error) {
    const auto file = preferences.defaults()->file();
    if (!file) {
        if (error) *error = "the settings have no file";
        return nullptr;
    }
    std::ifstream in(*file, std::ios::binary);
    if (!in) {
        if (error) *error = platform::Error::posix(errno ? errno : ENOENT).localizedDescription();
        return nullptr;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file as stored, except for the settings that hold a secret.
    auto parsed = platform::Value::fromPlistXml(text);
    // Two cases end here: text that does not parse, which carries its own error, and a valid
    // property list whose root is not a dictionary.
    if (!parsed || !parsed->dictionary()) {
        if (error) *error = parsed ? std::string("the settings file holds no dictionary") : parsed.error().localizedDescription();
        return nullptr;
    }
    auto filtered = platform::Value(kx::PreferencesSnapshot::withoutSecrets(*parsed->dictionary())).toPlistXml();
    if (!filtered) {
        if (error) *error = filtered.error().localizedDescription();
        return nullptr;
    }
    return std::make_shared<platform::Data>(platform::Data::fromString(*filtered));
}

void UploadLogViewController::uploadClicked() {
    namespace detail = upload_log_view_controller_detail;
    if (!logData_) return;
    // Entries are added to a copy, so logData_ stays as it was set and a second attempt after a
    // failure does not add the description and settings twice.
    auto held = std::make_shared<platform::Data>(*logData_);
    uploadButton_->setEnabled(false);
    const auto logger = manager_ ? manager_->logger() : nullptr;
    if (!descriptionField_->text().isEmpty()) {
        const auto text = descriptionField_->text().toStdString();
        *held = detail::appendEntry(logger, "description.txt", platform::Data::fromString(text), *held);
    }
    // Settings that cannot be read are reported on standard output and left out; they do not stop
    // the upload.
    std::string problem;
    if (auto entry = preferencesEntry(preferences_, &problem)) {
        *held = detail::appendEntry(logger, "preferences.plist", *entry, *held);
    } else {
        std::cout << "error: " << problem << std::endl;
    }
    // Both guards are needed: the pointer turns null once the sheet is destroyed, but Qt defers
    // that deletion after closing, and the flag covers the time between.
    QPointer<UploadLogViewController> sheet(this);
    auto open = open_;
    // The callback keeps held alive, so the failure branch can save exactly the archive that was
    // sent, including the added entries.
    kx::OLMServerManager::uploadLog(
        usernameField_->text().toStdString(), passwordField_->text().toStdString(), *held,
        [sheet, open, held](std::expected<void, platform::Error> result) {
            if (!sheet || !*open) return;
            sheet->uploadButton_->setEnabled(true);
            if (result) {
                // Stored after a successful upload, so a mistyped name from a failed attempt is
                // not proposed next time.
                sheet->preferences_.defaults()->set(logUploadUsernameKey,
                                                    platform::Value(sheet->usernameField_->text().toStdString()));
                if (auto logger = sheet->manager_ ? sheet->manager_->logger() : nullptr) logger->cleanLogFolder();
                kx::Alert(tr("Thank you for uploading the log").toStdString())
                    .button("OK",
                            [sheet] {
                                // The sheet may be closed by other means during the 0.3 seconds,
                                // hence the second check of the pointer.
                                carrowin::after(0.3, [sheet] {
                                    if (sheet) sheet->closeSheet();
                                });
                            })
                    .show(sheet);
                return;
            }
            // The short form: the error may carry the server's text, which a
            // message box lays out whole.
            const auto message = "Fail to upload the log\n" + kx::shownErrorText(result.error()) +
                                 ". Archive will save locally. Send it to " + supportDomain();
            // The sheet stays open behind this message and the save dialog that follows.
            kx::Alert(message)
                .button("OK",
                        [sheet, held] {
                            if (sheet) sheet->showSaveDialog(held);
                        })
                .show(sheet);
        });
}

void UploadLogViewController::showSaveDialog(std::shared_ptr<platform::Data> archive) {
    namespace detail = upload_log_view_controller_detail;
    auto* dialog = new QFileDialog(this);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setLabelText(QFileDialog::FileName, tr("Archive name:"));
    dialog->selectFile(QString::fromStdString(suggestedArchiveName()));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<UploadLogViewController> sheet(this);
    // Qt emits fileSelected when a file is accepted, not on cancel. Cancelling therefore leaves
    // the sheet open and the logs in place, and the user can try the upload again.
    connect(dialog, &QFileDialog::fileSelected, this, [sheet, archive](const QString& path) {
        if (!sheet || path.isEmpty()) return;
        if (auto failure = detail::writeReplacing(std::filesystem::path(path.toStdString()), *archive)) {
            kx::Alert(*failure).show(sheet);
        } else if (auto logger = sheet->manager_ ? sheet->manager_->logger() : nullptr) {
            // Reached once the archive is completely written, so the logs are not removed before a
            // copy of them exists.
            logger->cleanLogFolder();
        }
        sheet->closeSheet();
    });
    // Returns at once; the chosen path arrives later through the connection above, which keeps the
    // archive alive until then.
    dialog->open();
}

} // namespace brindle
