/*
 * Drives a ShortcutField with synthetic clicks and key events and checks what it stores, what it
 * shows and how often it reports a change. The fixture builds a new field for each test and counts
 * its shortcutChanged signals, which tells a change by the user from one made by code. A click on
 * the display button starts recording, and the keys that follow go through press(). The last test
 * checks the static key and modifier conversions without recording.
 */
#include "Kx/UI/ShortcutField.hpp"
#include "Kx/UI/Tests/QtTestMain.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace kx {
namespace {

class ShortcutFieldTests : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first because a QWidget cannot be created before the application object exists.
        testApplication();
        fieldPointer = std::make_unique<ShortcutField>();
        QObject::connect(&field(), &ShortcutField::shortcutChanged, [this] { ++changes; });
        field().resize(220, 28);
        field().show();
    }

    // The two buttons are told apart by class: neither QPushButton nor QToolButton derives from
    // the other, so each lookup finds its own kind.
    QPushButton* display() { return field().findChild<QPushButton*>(); }
    QToolButton* clearButton() { return field().findChild<QToolButton*>(); }

    // Delivers the key as the window system would: to the focused button.
    bool press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Qt offers a key as ShortcutOverride before the KeyPress. A widget that accepts the offer
        // gets the key as ordinary input instead of a window shortcut firing, so the result tells
        // whether the field claimed the key.
        QKeyEvent override(QEvent::ShortcutOverride, key, modifiers);
        QApplication::sendEvent(display(), &override);
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(display(), &event);
        return override.isAccepted();
    }

    ShortcutField& field() { return *fieldPointer; }

    std::unique_ptr<ShortcutField> fieldPointer;
    int changes = 0;
};

TEST_F(ShortcutFieldTests, RecordsACombinationAndShowsIt) {
    EXPECT_EQ(field().text(), ShortcutField::placeholderText);
    // isVisibleTo() asks about the button's own hidden state relative to the field, so the answer
    // does not depend on the window being on screen.
    EXPECT_FALSE(clearButton()->isVisibleTo(&field()));

    display()->click();
    EXPECT_TRUE(field().isRecording());
    EXPECT_EQ(field().text(), ShortcutField::recordingText);
    EXPECT_TRUE(press(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier)) << "window shortcuts are held off";

    EXPECT_FALSE(field().isRecording());
    // The symbol is that of the lower-case letter: Qt::Key_K is 0x4b, the stored value 0x6b.
    EXPECT_EQ(field().shortcut(), Shortcut(0x6b, Shortcut::control | Shortcut::alt));
    EXPECT_EQ(field().text(), "Ctrl+Alt+K");
    EXPECT_TRUE(clearButton()->isVisibleTo(&field()));
    EXPECT_EQ(changes, 1);

    const auto path = std::filesystem::path(KX_UI_SCREENSHOT_DIR) / "shortcut-field.png";
    // save() returns false when the file cannot be written, so the screenshot directory has to
    // exist for this test to pass.
    EXPECT_TRUE(field().grab().save(QString::fromStdString(path.string())));
}

TEST_F(ShortcutFieldTests, KeysThatWouldTakeTypingAreIgnoredWhileRecording) {
    display()->click();
    // Four presses that must leave recording on: a bare letter, a shifted letter, a modifier by
    // itself and a key without a symbol.
    press(Qt::Key_K);
    press(Qt::Key_K, Qt::ShiftModifier);
    press(Qt::Key_Control, Qt::ControlModifier);
    press(Qt::Key_unknown, Qt::ControlModifier);
    EXPECT_TRUE(field().isRecording());
    EXPECT_EQ(field().shortcut(), std::nullopt);
    EXPECT_EQ(changes, 0);

    // Shift alone is enough for a function key, as it types nothing. F1 is 0xffbe, so F5 is four
    // further: 0xffc2.
    press(Qt::Key_F5, Qt::ShiftModifier);
    EXPECT_EQ(field().shortcut(), Shortcut(0xffc2, Shortcut::shift));
    EXPECT_EQ(changes, 1);
}

TEST_F(ShortcutFieldTests, EscapeCancelsAndBackspaceClears) {
    const Shortcut stored(0x31, Shortcut::super);
    field().setShortcut(stored);
    EXPECT_EQ(changes, 0) << "setting the field is not a change by the user";
    EXPECT_EQ(field().text(), "Super+1");

    display()->click();
    press(Qt::Key_Escape);
    EXPECT_FALSE(field().isRecording());
    EXPECT_EQ(field().shortcut(), stored);
    EXPECT_EQ(field().text(), "Super+1");

    display()->click();
    press(Qt::Key_Backspace);
    EXPECT_FALSE(field().isRecording());
    EXPECT_EQ(field().shortcut(), std::nullopt);
    EXPECT_EQ(field().text(), ShortcutField::placeholderText);
    // The cancelled recording added nothing, so the single change is the Backspace.
    EXPECT_EQ(changes, 1);
}

TEST_F(ShortcutFieldTests, ClearButtonEmptiesTheField) {
    field().setShortcut(Shortcut(0xffbe, 0));
    clearButton()->click();
    EXPECT_EQ(field().shortcut(), std::nullopt);
    EXPECT_FALSE(clearButton()->isVisibleTo(&field()));
    // setShortcut() is silent, so the one change counted comes from the click.
    EXPECT_EQ(changes, 1);
}

TEST_F(ShortcutFieldTests, KeysOutsideRecordingAreNotTaken) {
    EXPECT_FALSE(press(Qt::Key_K, Qt::ControlModifier));
    EXPECT_EQ(field().shortcut(), std::nullopt);
}

TEST_F(ShortcutFieldTests, QtKeysMapToStoredKeySymbols) {
    // Letters map to lower case and function keys count up from F1: F12 is 0xffbe + 11 = 0xffc9.
    // In Latin-1, Adiaeresis goes from 0xc4 to 0xe4, while the multiplication sign, which sits
    // among the capitals, and the sharp s keep their codes. Modifier keys have no symbol of their
    // own.
    const std::pair<int, std::optional<uint32_t>> cases[] = {
        {Qt::Key_A, 0x61},       {Qt::Key_Z, 0x7a},          {Qt::Key_0, 0x30},
        {Qt::Key_Exclam, 0x21},  {Qt::Key_AsciiTilde, 0x7e}, {Qt::Key_Space, 0x20},
        {Qt::Key_F1, 0xffbe},    {Qt::Key_F12, 0xffc9},      {Qt::Key_F35, 0xffe0},
        {Qt::Key_Escape, 0xff1b}, {Qt::Key_Delete, 0xffff},  {Qt::Key_PageDown, 0xff56},
        {Qt::Key_Adiaeresis, 0xe4}, {Qt::Key_multiply, 0xd7}, {Qt::Key_ssharp, 0xdf},
        {Qt::Key_Shift, std::nullopt}, {Qt::Key_Meta, std::nullopt}, {Qt::Key_unknown, std::nullopt},
    };
    for (const auto& [key, symbol] : cases) {
        EXPECT_EQ(ShortcutField::keySymbol(key), symbol) << std::hex << key;
    }
    // The keypad flag has no stored counterpart and is dropped; Meta becomes super.
    EXPECT_EQ(ShortcutField::modifierFlags(Qt::ShiftModifier | Qt::MetaModifier | Qt::KeypadModifier),
              Shortcut::shift | Shortcut::super);
}

}  // namespace
}  // namespace kx
