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
}

namespace brindle {

// Picks the sound of one sound option: "None", the custom sounds of the
// sounds folder and the fixed sounds. Picking a row plays it, hands it to
// the presenter and closes the picker shortly after.
class SoundPicker : public QWidget {
    Q_OBJECT
public:
    static constexpr double closeDelay = 0.3;

    explicit SoundPicker(std::shared_ptr<tovo::SoundManager> sounds, QWidget* parent = nullptr);
    ~SoundPicker() override;

    // Set by the presenter before showing the picker.
    std::optional<tovo::Sound> selectedItem;
    std::function<void(const tovo::Sound&)> onSelectSound;

    void reloadSounds();
    const std::vector<tovo::Sound>& sounds() const { return sounds_; }
    QListWidget* soundsTableView() const { return list_; }

    void addButtonClicked();
    void finderButtonClicked();
    void cancelButtonClicked();

private:
    void selectionChanged();

    std::shared_ptr<tovo::SoundManager> soundManager_;
    std::vector<tovo::Sound> sounds_;
    QListWidget* list_;
    QPushButton* addButton_;
    QPushButton* finderButton_;
    QPushButton* cancelButton_;
    bool reloading_ = false;
    platform::NotificationCenter::Token observer_;
};

}  // namespace brindle
