/*
 * Lets the user record a key combination by catching the keys that reach a button. An event filter
 * on the button passes each key press to recordKey while recording_ is set, and recordKey cancels,
 * clears, rejects or accepts it. Accepted keys are stored as a keysym plus modifier flags through
 * change(), which also decides whether listeners are told. refresh() derives both the button text
 * and the visibility of the clear button from recording_ and shortcut_, so it must run after
 * either one changes.
 */
#include "Kx/UI/ShortcutField.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

#include <array>
#include <utility>

namespace kx {

namespace {

constexpr uint32_t keySymF1 = 0xffbe;
constexpr int functionKeyCount = 35;

// Tab and Backtab share one keysym because Qt reports Shift+Tab as Backtab, and the Shift is
// already kept in the flags. Return and the keypad's Enter stay distinct.
constexpr std::array<std::pair<int, uint32_t>, 20> specialKeys{{
    {Qt::Key_Escape, 0xff1b},   {Qt::Key_Tab, 0xff09},      {Qt::Key_Backtab, 0xff09},
    {Qt::Key_Backspace, 0xff08}, {Qt::Key_Return, 0xff0d},  {Qt::Key_Enter, 0xff8d},
    {Qt::Key_Insert, 0xff63},   {Qt::Key_Delete, 0xffff},   {Qt::Key_Pause, 0xff13},
    {Qt::Key_Print, 0xff61},    {Qt::Key_Home, 0xff50},     {Qt::Key_End, 0xff57},
    {Qt::Key_Left, 0xff51},     {Qt::Key_Up, 0xff52},       {Qt::Key_Right, 0xff53},
    {Qt::Key_Down, 0xff54},     {Qt::Key_PageUp, 0xff55},   {Qt::Key_PageDown, 0xff56},
    {Qt::Key_ScrollLock, 0xff14}, {Qt::Key_Space, 0x20},
}};

// The range is half open: F1 is 0xffbe and F35, the last one accepted, is 0xffbe + 34 = 0xffe0.
bool isFunctionKey(uint32_t keySymbol) { return keySymbol >= keySymF1 && keySymbol < keySymF1 + functionKeyCount; }

}  // namespace

ShortcutField::ShortcutField(QWidget* parent)
    : QWidget(parent), display_(new QPushButton(this)), clear_(new QToolButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(display_, 1);
    layout->addWidget(clear_);
    clear_->setText(QStringLiteral("×"));
    clear_->setToolTip(QStringLiteral("Clear"));
    // The filter sees keys before the button does, so a Space pressed while recording is judged as
    // a shortcut instead of clicking the button.
    display_->installEventFilter(this);
    connect(display_, &QPushButton::clicked, this, [this] {
        if (recording_) {
            cancelRecording();
        } else {
            startRecording();
        }
    });
    connect(clear_, &QToolButton::clicked, this, [this] {
        // Must precede change(), whose refresh() would otherwise keep showing the recording
        // prompt.
        recording_ = false;
        change(std::nullopt);
    });
    refresh();
}

// Leaves recording_ alone: a value set during a recording is stored, but the prompt stays until
// the recording ends.
void ShortcutField::setShortcut(const std::optional<Shortcut>& shortcut) {
    shortcut_ = shortcut;
    refresh();
}

void ShortcutField::startRecording() {
    recording_ = true;
    // Keys reach the filter only while the button has the focus, and losing it ends the recording.
    display_->setFocus(Qt::OtherFocusReason);
    refresh();
}

// shortcut_ is untouched, so the earlier combination reappears and no signal is sent.
void ShortcutField::cancelRecording() {
    recording_ = false;
    refresh();
}

QString ShortcutField::text() const { return display_->text(); }

std::optional<uint32_t> ShortcutField::keySymbol(int qtKey) {
    // Letters come before the ASCII range below, which would return them in upper case: Key_A
    // (0x41) becomes 'a' (0x61).
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
        return static_cast<uint32_t>(qtKey - Qt::Key_A + 'a');
    }
    // The remaining printable ASCII keys have the same value as their keysym. Space is left to the
    // table.
    if (qtKey > Qt::Key_Space && qtKey <= Qt::Key_AsciiTilde) {
        return static_cast<uint32_t>(qtKey);
    }
    // Latin-1: Qt names the upper-case letter, the stored keysym is the
    // lower-case one (× and ß have no case).
    if (qtKey >= Qt::Key_Agrave && qtKey <= Qt::Key_ydiaeresis) {
        // Adding 0x20 turns À (0xc0) into à (0xe0). ß (0xdf) lies just above Key_THORN (0xde) and
        // so passes unchanged.
        if (qtKey <= Qt::Key_THORN && qtKey != Qt::Key_multiply) {
            return static_cast<uint32_t>(qtKey + 0x20);
        }
        return static_cast<uint32_t>(qtKey);
    }
    // F5, for example, gives 0xffbe + 4 = 0xffc2.
    if (qtKey >= Qt::Key_F1 && qtKey < Qt::Key_F1 + functionKeyCount) {
        return keySymF1 + static_cast<uint32_t>(qtKey - Qt::Key_F1);
    }
    for (const auto& [key, symbol] : specialKeys) {
        if (key == qtKey) {
            return symbol;
        }
    }
    return std::nullopt;
}

// Other modifiers are dropped, so Ctrl+5 on the keypad, which Qt marks with KeypadModifier, is
// stored like Ctrl+5 on the main row.
uint32_t ShortcutField::modifierFlags(Qt::KeyboardModifiers modifiers) {
    uint32_t flags = 0;
    if (modifiers & Qt::ShiftModifier) {
        flags |= Shortcut::shift;
    }
    if (modifiers & Qt::ControlModifier) {
        flags |= Shortcut::control;
    }
    if (modifiers & Qt::AltModifier) {
        flags |= Shortcut::alt;
    }
    if (modifiers & Qt::MetaModifier) {
        flags |= Shortcut::super;
    }
    return flags;
}

bool ShortcutField::eventFilter(QObject* watched, QEvent* event) {
    if (watched != display_ || !recording_) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // While recording, the window's own shortcuts (Quit, Close) must not
        // fire: the keys are the user's answer to us.
        event->accept();
        return true;
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        recordKey(key->key(), key->modifiers());
        return true;
    }
    // Returning false lets the button handle the focus loss too.
    case QEvent::FocusOut:
        cancelRecording();
        return false;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

// Returns true only when a combination was stored. Cancelling and clearing also return false,
// although they end the recording.
bool ShortcutField::recordKey(int key, Qt::KeyboardModifiers modifiers) {
    const uint32_t flags = modifierFlags(modifiers);
    // Only a bare Esc cancels; Ctrl+Esc goes on to be recorded.
    if (flags == 0 && key == Qt::Key_Escape) {
        cancelRecording();
        return false;
    }
    if (flags == 0 && (key == Qt::Key_Backspace || key == Qt::Key_Delete)) {
        recording_ = false;
        change(std::nullopt);
        return false;
    }
    const auto symbol = keySymbol(key);
    // A combination without Ctrl, Alt or Super would take a plain typing key
    // from every program; function keys are the exception.
    const bool grabsTyping = (flags & (Shortcut::control | Shortcut::alt | Shortcut::super)) == 0;
    // A rejected key leaves recording_ set, so pressing Ctrl on its own just waits for the rest.
    // Shift+A is refused, while Ctrl+A and Shift+F5 pass.
    if (!symbol || (grabsTyping && !isFunctionKey(*symbol))) {
        return false;
    }
    recording_ = false;
    change(Shortcut(*symbol, flags));
    return true;
}

// Compares before overwriting and emits last, so listeners already read the new value and text.
// Recording the same combination again sends no signal.
void ShortcutField::change(const std::optional<Shortcut>& shortcut) {
    const bool changed = shortcut != shortcut_;
    shortcut_ = shortcut;
    refresh();
    if (changed) {
        emit shortcutChanged();
    }
}

void ShortcutField::refresh() {
    if (recording_) {
        display_->setText(QString::fromUtf8(recordingText));
    } else if (shortcut_) {
        display_->setText(QString::fromStdString(shortcut_->description()));
    } else {
        display_->setText(QString::fromUtf8(placeholderText));
    }
    // Depends on the stored value alone, so an existing shortcut can still be cleared in the
    // middle of a recording.
    clear_->setVisible(shortcut_.has_value());
}

}  // namespace kx
