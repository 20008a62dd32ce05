#pragma once

#include "Tovo/Sources/Util/SoundOption.hpp"
#include "Tovo/UI/PreferencesViewController.hpp"

#include <QPointer>

#include <memory>

class QLineEdit;
class QPushButton;

namespace carrowin {
class NotificationObserver;
}

namespace tovo {

class Sound;
class SoundManagerViewController;

// The sounds played on a scan and when a tag is presented.
class PrefsSoundsViewController : public PreferencesViewController {
    Q_OBJECT
public:
    explicit PrefsSoundsViewController(std::shared_ptr<CarrowinDeviceManager> manager = nullptr,
                                       QWidget* parent = nullptr);
    ~PrefsSoundsViewController() override;

    QLineEdit* soundOnScanField() const { return soundOnScanField_; }
    QLineEdit* soundOnTagField() const { return soundOnTagField_; }
    QPushButton* soundOnScanButton() const { return soundOnScanButton_; }
    QPushButton* soundOnTagButton() const { return soundOnTagButton_; }
    // The chooser shown over the pane, while it is open.
    SoundManagerViewController* soundChooser() const { return chooser_; }

    // The sender must be one of the two Change buttons.
    void changeSoundClicked(QObject* sender);

private:
    void showSounds();
    void soundChosen(SoundOption slot, const Sound& sound);

    std::unique_ptr<carrowin::NotificationObserver> nobserver_;
    QLineEdit* soundOnScanField_;
    QLineEdit* soundOnTagField_;
    QPushButton* soundOnScanButton_;
    QPushButton* soundOnTagButton_;
    QPointer<SoundManagerViewController> chooser_;
};

}  // namespace tovo
