#pragma once

// moc cannot parse the standard library's concepts behind this header.
#ifndef Q_MOC_RUN
#include "Kx/UI/HotKey/Shortcut.hpp"
#endif

#include <QWidget>

#include <cstdint>
#include <optional>

class QPushButton;
class QToolButton;

namespace kx {

// Records a key combination for a global hot key: a click starts recording,
// the next combination with Ctrl, Alt or Super (or a function key alone) is
// taken, Esc cancels, Backspace or Delete empties the field, and so does the
// clear button beside it.
class ShortcutField : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* placeholderText = "Record Shortcut";
    static constexpr const char* recordingText = "Type Shortcut";

    explicit ShortcutField(QWidget* parent = nullptr);

    std::optional<Shortcut> shortcut() const { return shortcut_; }
    // Shows the combination without announcing a change.
    void setShortcut(const std::optional<Shortcut>& shortcut);
    bool isRecording() const { return recording_; }
    void startRecording();
    void cancelRecording();
    // What the field shows.
    QString text() const;

    // The keysym a Qt key is stored as; none for keys a shortcut cannot name
    // (a modifier alone, keys without a keysym of ours).
    static std::optional<uint32_t> keySymbol(int qtKey);
    static uint32_t modifierFlags(Qt::KeyboardModifiers modifiers);

signals:
    // The user recorded or cleared a combination.
    void shortcutChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool recordKey(int key, Qt::KeyboardModifiers modifiers);
    void change(const std::optional<Shortcut>& shortcut);
    void refresh();

    QPushButton* display_;
    QToolButton* clear_;
    std::optional<Shortcut> shortcut_;
    bool recording_ = false;
};

}  // namespace kx
