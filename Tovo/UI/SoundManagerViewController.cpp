/*
 * Offers a list of sounds, reports and plays the one picked, then closes itself after a short
 * delay. reloadSounds rebuilds sounds_ and the list together, so a row number is an index into
 * sounds_; it runs at construction, on a change of the sound folder and when the owner calls it
 * after setting selectedItem. Selection signals from such a rebuild are held off by reloading_, so
 * selectionChanged acts on the user's choices. Adding files only imports them; the list follows
 * through the folder notification.
 */
#include "Tovo/UI/SoundManagerViewController.hpp"

#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/Util/SoundManager.hpp"

#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace tovo {

SoundManagerViewController::SoundManagerViewController(std::shared_ptr<SoundManager> sounds, QWidget* parent)
    : QWidget(parent),
      soundManager_(std::move(sounds)),
      list_(new QListWidget(this)),
      addButton_(new QPushButton(tr("Add…"), this)),
      finderButton_(new QPushButton(tr("Show Folder"), this)),
      cancelButton_(new QPushButton(tr("Cancel"), this)) {
    setWindowTitle(tr("Select sound"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Select sound"), this));
    layout->addWidget(list_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(addButton_);
    buttons->addWidget(finderButton_);
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    layout->addLayout(buttons);
    // Lets the view measure one item for all, which holds because reloadSounds gives each the same
    // size hint.
    list_->setUniformItemSizes(true);
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] { selectionChanged(); });
    connect(addButton_, &QPushButton::clicked, this, [this] { addButtonClicked(); });
    connect(finderButton_, &QPushButton::clicked, this, [this] { finderButtonClicked(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { cancelButtonClicked(); });
    // Escape answers as Cancel does, from any control of the picker.
    auto* escape = new QShortcut(QKeySequence::Cancel, this);
    connect(escape, &QShortcut::activated, this, [this] { cancelButtonClicked(); });

    reloadSounds();
    QPointer<SoundManagerViewController> self(this);
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(SoundManager::soundFolderContentChanged), nullptr, nullptr,
        [self](const platform::Notification&) {
            if (self) {
                self->reloadSounds();
            }
        });
    resize(320, 420);
}

SoundManagerViewController::~SoundManagerViewController() {
    // Ends the registration made in the constructor, so the center does not keep a handler for a
    // picker that is gone.
    platform::NotificationCenter::defaultCenter().removeObserver(observer_);
}

// The order is Sound::none(), the custom sounds sorted by description, then the fixed sounds as
// they come. Custom "b" and "a" with fixed "x" give none, "a", "b", "x" in rows 0 to 3.
void SoundManagerViewController::reloadSounds() {
    sounds_ = {Sound::none()};
    std::vector<Sound> custom;
    for (const auto& [sound, file] : soundManager_->customPlaySoundFiles()) {
        custom.push_back(sound);
    }
    std::sort(custom.begin(), custom.end(),
              [](const auto& a, const auto& b) { return a.description() < b.description(); });
    sounds_.insert(sounds_.end(), custom.begin(), custom.end());
    const auto& fixed = Sound::fixedSounds();
    sounds_.insert(sounds_.end(), fixed.begin(), fixed.end());

    // Clearing the list and setting the current row can emit itemSelectionChanged; the flag makes
    // selectionChanged ignore it until the rebuild is complete.
    reloading_ = true;
    list_->clear();
    for (const auto& sound : sounds_) {
        auto* item = new QListWidgetItem(QString::fromStdString(sound.description()), list_);
        item->setSizeHint(QSize(0, 30));
    }
    if (selectedItem) {
        auto it = std::find(sounds_.begin(), sounds_.end(), *selectedItem);
        // A selected sound that is no longer in the list, such as a custom one whose file went
        // away, leaves no row selected.
        if (it != sounds_.end()) {
            list_->setCurrentRow(static_cast<int>(it - sounds_.begin()));
        }
    }
    reloading_ = false;
}

void SoundManagerViewController::selectionChanged() {
    if (reloading_) {
        return;
    }
    const int row = list_->currentRow();
    // The current row is -1 when there is none, and a row can stay current after its selection was
    // cleared; neither is a choice.
    if (row < 0 || row >= static_cast<int>(sounds_.size()) || list_->selectedItems().isEmpty()) {
        return;
    }
    // Taken as a copy, since the callback below could lead to a reload that replaces sounds_.
    const auto sound = sounds_[static_cast<size_t>(row)];
    // Picking the sound that is already set neither reports, plays nor closes.
    if (selectedItem && *selectedItem == sound) {
        return;
    }
    KXLOG("[tovo] index = " + std::to_string(row));
    // The owner hears of the choice before it is played, and the callback may be unset.
    if (onSelectSound) {
        onSelectSound(sound);
    }
    soundManager_->play(sound);
    // The picker can be closed and deleted during the delay, for instance by Cancel; the pending
    // call then finds a null pointer.
    QPointer<SoundManagerViewController> self(this);
    platform::DispatchQueue::main()->asyncAfter(closeDelay, [self] {
        if (self) {
            self->close();
        }
    });
}

void SoundManagerViewController::addButtonClicked() {
    auto* dialog = new QFileDialog(this, tr("Add sounds"));
    // open() returns at once, so the dialog has to outlive this method; it lives on the heap and
    // deletes itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Several existing files may be picked at once; they are passed to importSoundFiles in a
    // single call.
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilter(tr("Audio files (*.aiff *.aif *.mp3 *.m4a *.m4p *.wav *.ogg *.oga *.flac *.caf)"));
    auto sounds = soundManager_;
    connect(dialog, &QFileDialog::filesSelected, this, [sounds](const QStringList& files) {
        std::vector<std::filesystem::path> paths;
        for (const auto& file : files) {
            paths.emplace_back(file.toStdString());
        }
        sounds->importSoundFiles(paths);
    });
    dialog->open();
}

void SoundManagerViewController::finderButtonClicked() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(soundManager_->soundFolderUrl().string())));
}

// Closes without calling onSelectSound, so the owner's sound stays as it was.
void SoundManagerViewController::cancelButtonClicked() {
    close();
}

}  // namespace tovo
