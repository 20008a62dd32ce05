#pragma once

#include "Platform/NotificationCenter/NotificationCenter.hpp"
#include "Tovo/Sources/Util/Sound.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QListWidget;
class QPushButton;

namespace tovo {

class SoundManager;

// Picks the sound of one sound option: "None", the custom sounds of the
// sounds folder and the fixed sounds. Picking a row plays it, hands it to
// the presenter and closes the picker shortly after.
class SoundManagerViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "Sound Manager";
    static constexpr double closeDelay = 0.3;

    explicit SoundManagerViewController(std::shared_ptr<SoundManager> sounds, QWidget* parent = nullptr);
    ~SoundManagerViewController() override;

    // Set by the presenter before showing the picker.
    std::optional<Sound> selectedItem;
    std::function<void(const Sound&)> onSelectSound;

    void reloadSounds();
    const std::vector<Sound>& sounds() const { return sounds_; }
    QListWidget* soundsTableView() const { return list_; }

    void addButtonClicked();
    void finderButtonClicked();
    void cancelButtonClicked();

private:
    void selectionChanged();

    std::shared_ptr<SoundManager> soundManager_;
    std::vector<Sound> sounds_;
    QListWidget* list_;
    QPushButton* addButton_;
    QPushButton* finderButton_;
    QPushButton* cancelButton_;
    bool reloading_ = false;
    platform::NotificationCenter::Token observer_;
};

}  // namespace tovo
