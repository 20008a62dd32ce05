/*
 * Displays the sounds assigned to two slots, scan and tagPresented, and opens a chooser to replace
 * either. showSounds reads the manager's map into the read-only fields, both at the start and
 * whenever the sound manager reports changed options. changeSoundClicked prepares the chooser and
 * remembers the slot; the choice comes back through onSelectSound to soundChosen, which updates
 * the map and the field.
 */
#include "Tovo/UI/PrefsSoundsViewController.hpp"

#include "Kx/UI/WindowPlacement.hpp"
#include "Kx/CarrowinFoundation/NotificationObserver.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/Util/SoundManager.hpp"
#include "Tovo/UI/SoundManagerViewController.hpp"
#include "Tovo/UI/TovoStoryboard.hpp"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tovo {

namespace prefs_sounds_view_controller_detail {
namespace {

// A slot without an entry reads like one set to Sound::none(). The lookup uses find, so asking
// never adds an entry.
std::string soundName(const CarrowinDeviceManager::SoundMap& sounds, SoundOption slot) {
    const auto found = sounds.find(slot);
    return (found == sounds.end() ? Sound::none() : found->second).description();
}

}  // namespace
}  // namespace prefs_sounds_view_controller_detail

PrefsSoundsViewController::PrefsSoundsViewController(std::shared_ptr<CarrowinDeviceManager> manager, QWidget* parent)
    : PreferencesViewController(std::move(manager), parent),
      nobserver_(std::make_unique<carrowin::NotificationObserver>()),
      soundOnScanField_(new QLineEdit(this)),
      soundOnTagField_(new QLineEdit(this)),
      soundOnScanButton_(new QPushButton("Change…", this)),
      soundOnTagButton_(new QPushButton("Change…", this)) {
    setWindowTitle("Sounds");
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel("Sound on scan:", this), 0, 0);
    layout->addWidget(soundOnScanField_, 0, 1);
    layout->addWidget(soundOnScanButton_, 0, 2);
    layout->addWidget(new QLabel("Sound on tag presented:", this), 1, 0);
    layout->addWidget(soundOnTagField_, 1, 1);
    layout->addWidget(soundOnTagButton_, 1, 2);
    layout->setRowStretch(2, 1);
    for (auto* field : {soundOnScanField_, soundOnTagField_}) {
        // The text is a view of the manager's map; it changes through showSounds and soundChosen,
        // not by typing.
        field->setReadOnly(true);
        field->setMinimumWidth(180);
    }
    connect(soundOnScanButton_, &QPushButton::clicked, this, [this] { changeSoundClicked(soundOnScanButton_); });
    connect(soundOnTagButton_, &QPushButton::clicked, this, [this] { changeSoundClicked(soundOnTagButton_); });
    showSounds();
    // The sound manager changes the sounds itself when a chosen file goes
    // away, from its folder watcher's thread: the fields follow on the main
    // queue, where the pane lives.
    QPointer<PrefsSoundsViewController> self(this);
    nobserver_->add(std::string(SoundManager::soundOptionsChanged), nullptr, platform::DispatchQueue::main(),
                    [self](const platform::Notification&) {
                        // A notification may still wait on the main queue when the pane is
                        // destroyed, so the block checks the QPointer before it touches the pane.
                        if (self) {
                            self->showSounds();
                        }
                    });
}

// Defined here because the header only forward-declares NotificationObserver, and unique_ptr needs
// the complete type to delete it.
PrefsSoundsViewController::~PrefsSoundsViewController() = default;

void PrefsSoundsViewController::showSounds() {
    auto shown = manager();
    // Without a manager an empty map is used, so both fields show the description of
    // Sound::none().
    const auto sounds = shown ? shown->sounds() : CarrowinDeviceManager::SoundMap{};
    using prefs_sounds_view_controller_detail::soundName;
    soundOnScanField_->setText(QString::fromStdString(soundName(sounds, SoundOption::scan)));
    soundOnTagField_->setText(QString::fromStdString(soundName(sounds, SoundOption::tagPresented)));
}

void PrefsSoundsViewController::changeSoundClicked(QObject* sender) {
    if (!qobject_cast<QPushButton*>(sender)) {
        return;
    }
    auto shown = manager();
    if (!shown) {
        return;
    }
    // Any button other than soundOnScanButton_ is taken as the tag button, which is why the sender
    // must be one of the two.
    const SoundOption slot = sender == soundOnScanButton_ ? SoundOption::scan : SoundOption::tagPresented;
    auto chooser = TovoStoryboard::instantiate<SoundManagerViewController>(SoundManagerViewController::sceneIdentifier);
    const auto sounds = shown->sounds();
    const auto current = sounds.find(slot);
    // The selection has to be set before reloadSounds, which uses it to pick the highlighted row;
    // the reload in the chooser's constructor ran before it was known.
    chooser->selectedItem = current == sounds.end() ? std::nullopt : std::optional(current->second);
    chooser->reloadSounds();
    QPointer<PrefsSoundsViewController> self(this);
    // The slot is captured by value, so the chooser need not know which sound it is replacing. The
    // QPointer covers a choice made after the pane is gone.
    chooser->onSelectSound = [self, slot](const Sound& sound) {
        if (self) {
            self->soundChosen(slot, sound);
        }
    };
    // A sheet of the pane's window: window-modal, gone when it closes.
    chooser_ = chooser.release();
    chooser_->setParent(window(), Qt::Sheet | Qt::Dialog);
    chooser_->setWindowModality(Qt::WindowModal);
    chooser_->setAttribute(Qt::WA_DeleteOnClose);
    // As a sheet stands: centred over the settings window, at the top of its
    // content, and whole on the screen.
    chooser_->ensurePolished();
    // Styled and sized before it is shown, because the placement below needs the final width and
    // height.
    chooser_->adjustSize();
    const QRect settings = window()->geometry();
    // For a settings window at x 100 and 800 wide, center().x() is 499; a chooser 320 wide then
    // starts at 499 - 160 = 339.
    const QRect content(QPoint(settings.center().x() - chooser_->width() / 2, settings.top()), chooser_->size());
    kx::WindowPlacement::fitContent(*chooser_, content, kx::WindowPlacement::availableGeometry(*window()));
    chooser_->show();
}

void PrefsSoundsViewController::soundChosen(SoundOption slot, const Sound& sound) {
    auto shown = manager();
    if (!shown) {
        return;
    }
    // The whole map is read, changed in one slot and written back, so the other slot keeps its
    // sound. A slot that had no entry gets one.
    auto sounds = shown->sounds();
    sounds[slot] = sound;
    shown->setSounds(sounds);
    (slot == SoundOption::tagPresented ? soundOnTagField_ : soundOnScanField_)
        ->setText(QString::fromStdString(sound.description()));
}

}  // namespace tovo
