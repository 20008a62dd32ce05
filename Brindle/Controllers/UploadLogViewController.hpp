#pragma once

#include <QDialog>

#include <memory>
#include <optional>
#include <string>

class QFileDialog;
class QLineEdit;
class QPushButton;

namespace platform {
class Data;
}

namespace tovo {
class CarrowinDeviceManager;
}

namespace brindle {

class Preferences;

// The sheet that uploads the log archive with the user's name, password and
// description, and offers to save it when the upload fails.
class UploadLogViewController : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* logUploadUsernameKey = "logUploadUsername";

    UploadLogViewController(Preferences& preferences, std::shared_ptr<tovo::CarrowinDeviceManager> manager,
                            QWidget* parent);

    QLineEdit* usernameField() const { return usernameField_; }
    QLineEdit* passwordField() const { return passwordField_; }
    QLineEdit* descriptionField() const { return descriptionField_; }
    QPushButton* uploadButton() const { return uploadButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    // The save dialog on show, null when none.
    QFileDialog* saveDialog() const;

    // The archive to upload; nothing is uploaded without one.
    void setLogData(const platform::Data& data);
    const platform::Data* logData() const { return logData_.get(); }

    void updateUploadButton();
    void uploadClicked();
    void cancelClicked();
    // The name the save dialog proposes at the clock's current time.
    static std::string suggestedArchiveName();
    // Domain of the support web site named in the failure message.
    static std::string supportDomain();
    static void setSupportDomain(std::string domain);
    // The preferences entry: the application's settings file, secrets left out.
    static std::shared_ptr<platform::Data> preferencesEntry(const Preferences& preferences, std::string* error);

private:
    void showSaveDialog(std::shared_ptr<platform::Data> archive);
    void closeSheet();

    std::shared_ptr<platform::Data> logData_;
    Preferences& preferences_;
    std::shared_ptr<tovo::CarrowinDeviceManager> manager_;
    QLineEdit* usernameField_;
    QLineEdit* passwordField_;
    QLineEdit* descriptionField_;
    QPushButton* uploadButton_;
    QPushButton* cancelButton_;
    // Reset when the sheet closes, so a late upload result does nothing.
    std::shared_ptr<bool> open_ = std::make_shared<bool>(true);
};

} // namespace brindle
