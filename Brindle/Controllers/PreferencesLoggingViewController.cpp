/*
 * Switches the manager's logger with a check box and turns the collected logs into an archive for
 * upload. The archive is built on a global queue while a progress sheet is open; fractions and the
 * finished data come back through the main queue, where all widget work is done. The finished data
 * then opens either the upload sheet or an alert. Guarded pointers and a shared flag let the pane
 * or the sheet go away while the build is still running.
 */
#include "Brindle/Controllers/PreferencesLoggingViewController.hpp"

#include "Brindle/Controllers/LogProgressViewController.hpp"
#include "Brindle/Controllers/UploadLogViewController.hpp"
#include "Kx/SimpleLogger/Progress.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Kx/UI/Alert.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <iostream>

namespace brindle {

PreferencesLoggingViewController::PreferencesLoggingViewController(
    Preferences& preferences, std::shared_ptr<tovo::CarrowinDeviceManager> manager, QWidget* parent)
    : QWidget(parent), preferences_(preferences), manager_(std::move(manager)) {
    setWindowTitle(tr("Logging"));
    auto* layout = new QVBoxLayout(this);
    enableLoggingButton_ = new QCheckBox(tr("Write log files"), this);
    layout->addWidget(enableLoggingButton_);
    auto* hint = new QLabel(tr("Send the logs to support when something goes wrong."), this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    compressLogsButton_ = new QPushButton(tr("Compress and Upload Logs…"), this);
    layout->addWidget(compressLogsButton_, 0, Qt::AlignLeft);
    layout->addStretch();

    const bool hasLogger = manager_ && manager_->logger() != nullptr;
    // Set before toggled is connected: that signal also fires for setChecked(), and the handler
    // would replace the logger already in use with a new one.
    enableLoggingButton_->setChecked(hasLogger);
    compressLogsButton_->setEnabled(hasLogger);
    connect(enableLoggingButton_, &QCheckBox::toggled, this, [this] { enableLoggingChanged(); });
    connect(compressLogsButton_, &QPushButton::clicked, this, [this] { compressLogs(); });
}

// The flag is shared with the running build, so it can still be read there after the pane's own
// memory is gone.
PreferencesLoggingViewController::~PreferencesLoggingViewController() { alive_->store(false); }

void PreferencesLoggingViewController::enableLoggingChanged() {
    if (!manager_) return;
    if (enableLoggingButton_->isChecked()) {
        // Each switch to on installs a fresh logger; the earlier one is not kept here for reuse.
        manager_->setLogger(std::make_shared<kx::SimpleLogger>());
        compressLogsButton_->setEnabled(true);
    } else {
        manager_->setLogger(nullptr);
        compressLogsButton_->setEnabled(false);
    }
}

void PreferencesLoggingViewController::compressLogs() {
    auto* sheet = new LogProgressViewController(this);
    // The sheet frees itself when closed, and the guarded pointers to it then become null.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    progressSheet_ = sheet;
    sheet->open();
    QPointer<LogProgressViewController> progressSheet(sheet);
    QPointer<PreferencesLoggingViewController> pane(this);
    auto alive = alive_;
    // Fetched before the work is queued, so switching logging off during the build does not change
    // which logger is archived.
    auto logger = manager_ ? manager_->logger() : nullptr;
    platform::DispatchQueue::global(platform::QoS::defaultQoS)->async([pane, progressSheet, alive, logger] {
        auto progress = kx::Progress::create(1);
        // The observer is stored in the progress object itself; a shared pointer captured there
        // would form a cycle and keep both alive.
        auto* raw = progress.get();
        progress->setObserver([raw, pane, progressSheet, alive](double fraction) {
            if (!alive->load()) return;
            std::cout << " 1 fractionCompleted updated: " << fraction << ", unitCount: " << raw->completedUnitCount()
                      << " of " << raw->totalUnitCount() << std::endl;
            // The observer may run on the worker, and widgets may be touched only on the GUI
            // thread, so just the number is sent over.
            platform::DispatchQueue::main()->async([progressSheet, fraction] {
                if (progressSheet) progressSheet->setFraction(fraction);
            });
        });
        // Stays empty when there is no logger, which leads to the same alert as a build that
        // yields nothing.
        platform::Data archive;
        if (logger) archive = logger->makeZippedData(0, progress);
        // No change is observed once the build is over.
        progress->setObserver(nullptr);
        platform::DispatchQueue::main()->async([pane, progressSheet, archive = std::move(archive)] {
            // The progress sheet goes first, so that the alert is not hidden
            // behind it.
            if (progressSheet) progressSheet->close();
            // Checked after the sheet is closed and before any member is used, since the pane may
            // have been destroyed during the build.
            if (!pane) return;
            if (archive.empty()) {
                kx::Alert("Fail to compress logger data").show(pane);
                return;
            }
            auto* upload = new UploadLogViewController(pane->preferences_, pane->manager_, pane);
            upload->setLogData(archive);
            pane->uploadSheet_ = upload;
            upload->open();
        });
    });
}

} // namespace brindle
