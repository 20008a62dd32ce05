/*
 * Drives the script editor widget on real script files in a temporary folder, from completion and
 * indentation to caret, saving, error bubbles and colours. The shared fixture writes a script,
 * shows it through the controller and acts on the text view with made-up keys and cursors. Tests
 * then look at the view, the file on disk, the log or the alerts, which a presenter collects.
 * Edits save themselves, so a file can be read straight after one. Where caret saves or positions
 * matter, the main queue is drained after the script is shown and before anything else happens.
 */
#include "Brindle/ScriptManager/Script.hpp"
#include "Brindle/ScriptManager/ScriptHighlighter.hpp"
#include "Brindle/ScriptManager/ScriptManagerError.hpp"
#include "Brindle/ScriptManager/ScriptTextView.hpp"
#include "Brindle/ScriptManager/ScriptViewController.hpp"
#include "Brindle/Tests/TestSupport.hpp"

#include "Kx/CarrowinFoundation/Tests/KxLogCapture.hpp"
#include "Kx/UI/Alert.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"

#include <QAbstractItemModel>
#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QCompleter>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindle::script_editor_tests {
namespace {

// Leaves out the engine script that the colour test at the end passes in, so the other tests need
// not wait for colouring.
std::shared_ptr<ScriptHighlighter> colourlessHighlighter() {
    return std::make_shared<ScriptHighlighter>(ScriptHighlighter::Options{std::nullopt, false});
}

size_t occurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    // Moving on by one character also counts overlapping matches: "aa" occurs twice in "aaa".
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

void pressKey(QWidget& view, int key, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    // sendEvent delivers the key before it returns, so a test can check the result on the next
    // line, and the event may live on the stack.
    QApplication::sendEvent(&view, &press);
}

class ScriptEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::application();
        // Collects alerts for the tests to inspect. The presenter holds a pointer to this fixture,
        // so it must be taken out again in TearDown.
        kx::Alert::setPresenter([this](const kx::Alert& alert) { alerts.push_back(alert); });
        window.setWindowTitle("Script Manager");
        window.resize(600, 400);
    }
    void TearDown() override {
        kx::Alert::setPresenter({});
        // Queued work runs out here, while the window and the controller still exist.
        platform::testing::settle();
    }

    std::shared_ptr<Script> userScript(const std::string& name, const std::string& code,
                                       std::optional<int64_t> cursor = std::nullopt) {
        const auto path = folder.path() / (name + ".applescript");
        testing::writeFile(path, code);
        auto script = Script::load(path);
        if (cursor) {
            script->setCursorPosition(cursor);
            // Puts the position on disk, where a later Script::load finds it.
            script->saveAttributes();
        }
        // Keeps a reference to the script until the fixture goes, whatever the test does with its
        // own.
        scripts.push_back(script);
        return script;
    }

    ScriptTextView& view() { return *controller->codeTextView(); }
    QString text() { return view().document()->toPlainText(); }
    // Sets caret and anchor together, so an existing selection is dropped.
    void moveCaret(int position) {
        QTextCursor cursor(view().document());
        cursor.setPosition(position);
        view().setTextCursor(cursor);
    }
    void select(int from, int to) {
        QTextCursor cursor(view().document());
        // The first call places the anchor and the second drags the caret away from it, so the
        // caret ends at `to`.
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        view().setTextCursor(cursor);
    }

    // Before any widget of the fixture.
    QApplication& app = testing::application();
    // Declared before the scripts and the window, so the folder with the script files is destroyed
    // after them.
    testing::TemporaryFolder folder;
    std::vector<std::shared_ptr<Script>> scripts;
    std::vector<kx::Alert> alerts;
    QWidget window;
    // Built on the window, which therefore has to be declared before it.
    ScriptViewController* controller = new ScriptViewController(&window, colourlessHighlighter());
};

// MARK: completions

struct CompletionCase {
    // This is the whole text of the script, so the partial word starts at position 0.
    const char* partial;
    // The order counts, and so do doubled words, because the test compares whole lists.
    std::vector<const char*> expected;
};

class ScriptEditorCompletionTest : public ScriptEditorTest, public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(ScriptEditorCompletionTest, OffersTheTableWordsInCodePointOrder) {
    carrowin::testing::KxLogCapture log;
    auto script = userScript("Words", GetParam().partial);
    controller->showScript(script);
    // The byte count serves as a text length because the partial words in the table are plain
    // ASCII.
    const auto length = static_cast<int>(std::string(GetParam().partial).size());
    QStringList expected;
    for (const auto* word : GetParam().expected) {
        expected.append(word);
    }
    EXPECT_EQ(view().completions(0, length), expected);
    // A single letter offers nothing, as the "s" case shows, so the log line is asked for only
    // from two characters on. For "se" it contains "{0, 2}: se".
    if (length >= 2) {
        EXPECT_TRUE(log.contains("{0, " + std::to_string(length) + "}: " + GetParam().partial));
    }
}

// The cases fix both matching and order. "Ap" and "ap" give different words, so case matters. By
// code point a space comes before letters and capitals before small letters, which puts "choose
// URL" ahead of "choose application", while the bar in "the|0" sorts it after "then".
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptEditorCompletionTest,
    ::testing::Values(
        CompletionCase{"se", {"second", "set", "seventh"}},
        CompletionCase{"ch",
                       {"character", "characters", "choose URL", "choose application", "choose color", "choose file",
                        "choose file name", "choose folder", "choose from list", "choose remote application"}},
        CompletionCase{"th", {"that", "the clipboard", "then", "the|0", "third", "through", "thru"}},
        CompletionCase{"li", {"linefeed", "list", "list folder", "list folder"}},
        CompletionCase{"Ap", {"AppleScript"}}, CompletionCase{"ap", {"apart from", "application"}},
        CompletionCase{"s", {}}),
    [](const auto& info) {
        std::string name = std::string("Partial_") + info.param.partial;
        for (auto& c : name) {
            if (std::isupper(static_cast<unsigned char>(c))) {
                name += "_capital";
                break;
            }
        }
        return name;
    });

TEST(ScriptEditorKeywordTableTest, Holds183EntriesWithListFolderTwice) {
    const auto& words = ScriptTextView::keywords();
    // The doubled "list folder" is counted twice here, so merging the two entries would break this
    // number as well as the next check.
    EXPECT_EQ(words.size(), 183u);
    EXPECT_EQ(std::count(words.begin(), words.end(), QString("list folder")), 2);
}

// Escape offers the completions, and emitting the completer's signal stands for the user's choice.
// The chosen word has to go in like typed text, since an edit is what gets the script saved.
TEST_F(ScriptEditorTest, CompletingReplacesThePartialWordThroughAnOrdinaryEdit) {
    auto script = userScript("Complete", "se");
    controller->showScript(script);
    // The caret must stand behind the partial word, as it is the text before the caret that is
    // completed.
    moveCaret(2);
    pressKey(view(), Qt::Key_Escape);
    ASSERT_EQ(view().completer()->completionModel()->rowCount(), 3);
    Q_EMIT view().completer()->activated(QString("seventh"));
    EXPECT_EQ(text(), "seventh");
    // No save was asked for: the completion itself wrote the file.
    EXPECT_EQ(testing::readFile(*script->url()), "seventh");

    // The popup keeps the table's order and its doubled entry.
    view().selectAll();
    // Replaces the selected "seventh" and leaves the caret behind "li", ready for the next Escape.
    view().insertPlainText("li");
    pressKey(view(), Qt::Key_Escape);
    // Reads the popup's own model rather than completions(), so sorting or merging done by the
    // completer would show up here.
    const auto* model = view().completer()->completionModel();
    QStringList offered;
    for (int row = 0; row < model->rowCount(); ++row) {
        offered.append(model->index(row, 0).data().toString());
    }
    EXPECT_EQ(offered, (QStringList{"linefeed", "list", "list folder", "list folder"}));
}

// MARK: automatic indentation

struct ReturnCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    QString text;
    // Equal start and end mean a bare caret; otherwise the text between them is selected and gets
    // replaced.
    int selectionStart;
    int selectionEnd;
    QString expected;
    // The caret position expected after the key, counted from the start of the text.
    int caret;
};

class ScriptEditorReturnTest : public ScriptEditorTest, public ::testing::WithParamInterface<ReturnCase> {};

// Presses Return once per case and checks text, caret, file and undo, so that indentation stays a
// normal edit and not a change behind the document's back.
TEST_P(ScriptEditorReturnTest, IndentsLikeTheLineAboveInOneUndoStepThatIsSaved) {
    const auto& c = GetParam();
    auto script = userScript("Indent", c.text.toStdString());
    controller->showScript(script);
    select(c.selectionStart, c.selectionEnd);
    pressKey(view(), Qt::Key_Return, "\r");
    EXPECT_EQ(text(), c.expected);
    // In the first case the caret goes from 14 past one line feed and four copied spaces to 19.
    EXPECT_EQ(view().textCursor().position(), c.caret);
    // The file follows from the key press alone.
    EXPECT_EQ(QString::fromStdString(testing::readFile(*script->url())), c.expected) << "counted as a change and saved";
    // A single undo has to take back the line feed and the indentation together, and bring back a
    // replaced selection too.
    view().undo();
    EXPECT_EQ(text(), c.text) << "one undo step";
}

// Indentation is copied only from a line with something else on it: four spaces alone get just the
// line feed, so the caret goes from 4 to 5. In the last case "x to" at 5 to 9 is replaced by a
// line feed and a tab, which puts the caret at 7.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptEditorReturnTest,
    ::testing::Values(ReturnCase{"AfterAnIndentedLineTheIndentationFollows", "    set x to 1", 14, 14,
                                 "    set x to 1\n    ", 19},
                      ReturnCase{"OnALineOfSpacesAPlainLineFeedGoesIn", "    ", 4, 4, "    \n", 5},
                      ReturnCase{"OnAnEmptyLineAPlainLineFeedGoesIn", "a\n", 2, 2, "a\n\n", 3},
                      ReturnCase{"ASelectionIsReplacedByTheLineFeedAndIndentation", "\tset x to 1", 5, 9,
                                 "\tset \n\t 1", 7}),
    [](const auto& info) { return std::string(info.param.name); });

// MARK: caret

TEST_F(ScriptEditorTest, TheLoadWritesNoCaretThenEachNewPositionIsSavedOnce) {
    // The capture has to start before the script is shown, because the restore is logged during
    // the load.
    carrowin::testing::KxLogCapture log;
    auto script = userScript("Caret", "set x to 1\nset y to 2", 4);
    controller->showScript(script);
    // Finishes the load's queued work, so that the moves below count as the user's own.
    platform::testing::drainMainQueue();
    EXPECT_EQ(view().textCursor().position(), 4);
    moveCaret(7);
    // The same position again must not cause a second save.
    moveCaret(7);
    moveCaret(12);
    const auto text = log.text();
    EXPECT_EQ(occurrences(text, "restore cursor: 4, script: Caret"), 1u);
    // The restore moves the caret too, but that move is skipped, not saved.
    EXPECT_EQ(occurrences(text, "skip save cursor for script: Caret"), 1u);
    EXPECT_EQ(occurrences(text, "save cursor: 7, script: Caret"), 1u);
    EXPECT_EQ(occurrences(text, "save cursor: 12, script: Caret"), 1u);
    // Three moves give two saves. The colon in the search text keeps the "skip save cursor for
    // script" line out of the count.
    EXPECT_EQ(occurrences(text, "save cursor: "), 2u);
    // Loading afresh shows that the last position reached the file and not only the script object.
    EXPECT_EQ(Script::load(*script->url())->cursorPosition(), 12);
}

// The user's first caret move after a load is stored, whatever was stored
// before.
class ScriptEditorFirstMoveTest : public ScriptEditorTest,
                                  public ::testing::WithParamInterface<std::optional<int64_t>> {};

// Restoring a caret must skip its own save without also swallowing the user's next move. The risky
// cases are no stored position and a stored 0, where the restore may have no distance to move the
// caret.
TEST_P(ScriptEditorFirstMoveTest, IsSaved) {
    auto script = userScript("First", "set x to 1\nset y to 2", GetParam());
    controller->showScript(script);
    platform::testing::drainMainQueue();
    moveCaret(7);
    EXPECT_EQ(Script::load(*script->url())->cursorPosition(), 7);
}

INSTANTIATE_TEST_SUITE_P(StoredCarets, ScriptEditorFirstMoveTest,
                         ::testing::Values(std::nullopt, std::optional<int64_t>(0), std::optional<int64_t>(4)),
                         [](const auto& info) {
                             // Gives the names "NoneStored", "Stored0" and "Stored4".
                             return info.param ? "Stored" + std::to_string(*info.param) : std::string("NoneStored");
                         });

TEST_F(ScriptEditorTest, AStoredCaretBeyondTheEndIsCutToTheEnd) {
    auto script = userScript("Short", "abc", 999);
    controller->showScript(script);
    platform::testing::drainMainQueue();
    // The text has three characters, so 999 becomes 3, the position behind the last one.
    EXPECT_EQ(view().textCursor().position(), 3);
    // Only the view's caret is cut. The file keeps its 999 until the user moves the caret.
    EXPECT_EQ(Script::load(*script->url())->cursorPosition(), 999) << "restoring writes nothing";
}

TEST_F(ScriptEditorTest, AUserScriptIsEditableAndNamedInTheWindowTitle) {
    auto script = userScript("Mine", "set x to 1");
    // Set before the script is shown, so the check box starts unticked and one click must turn the
    // setting on.
    script->setAllowExecuteWhenBrIsActive(false);
    controller->showScript(script);
    EXPECT_FALSE(view().isReadOnly());
    EXPECT_EQ(text(), "set x to 1");
    EXPECT_TRUE(window.windowTitle().startsWith("Mine"));
    EXPECT_TRUE(window.windowTitle().contains("Script Manager"));
    EXPECT_TRUE(controller->allowExecuteWhenBrIsActiveButton()->isEnabled());
    EXPECT_FALSE(controller->allowExecuteWhenBrIsActiveButton()->isChecked());
    // The click changes the script object and its file at once, and the two checks below look at
    // each.
    controller->allowExecuteWhenBrIsActiveButton()->click();
    EXPECT_TRUE(script->allowExecuteWhenBrIsActive());
    EXPECT_TRUE(Script::load(*script->url())->allowExecuteWhenBrIsActive());
}

TEST_F(ScriptEditorTest, BuiltInScriptsAndTheEmptyViewAreReadOnly) {
    // A built-in script is made from a name and its code, with no file behind it.
    auto builtIn = std::make_shared<Script>("Type scan", "on scan_received(theScan, theDevice)\nend", true);
    controller->showScript(builtIn);
    EXPECT_TRUE(view().isReadOnly());
    pressKey(view(), Qt::Key_A, "a");
    // Return is tried besides a letter because the editor treats it specially for indentation, and
    // that path must respect the read-only state too.
    pressKey(view(), Qt::Key_Return, "\r");
    EXPECT_EQ(builtIn->code(), "on scan_received(theScan, theDevice)\nend");
    EXPECT_EQ(text(), "on scan_received(theScan, theDevice)\nend");

    // Showing no script must undo all that the last one left: text, check box and title.
    controller->showScript(nullptr);
    EXPECT_TRUE(view().isReadOnly());
    EXPECT_EQ(text(), "");
    EXPECT_FALSE(controller->allowExecuteWhenBrIsActiveButton()->isEnabled());
    EXPECT_FALSE(controller->allowExecuteWhenBrIsActiveButton()->isChecked());
    // The window's own title comes back in full, without a script name in front.
    EXPECT_EQ(window.windowTitle(), "Script Manager");
}

// MARK: saving

TEST_F(ScriptEditorTest, AFailedSaveIsShownOnceUntilASaveSucceeds) {
    // Follows one script through failure, recovery and a second failure. An alert is due at the
    // first failed save of a row, and a good save starts a new row.
    carrowin::testing::KxLogCapture log;
    auto script = userScript("Taken", "a");
    controller->showScript(script);
    // Another file takes the script file's place.
    const auto intruder = folder.path() / "intruder";
    testing::writeFile(intruder, "theirs");
    // The rename replaces the script's file with a different file under the same name, which the
    // next save has to notice.
    std::filesystem::rename(intruder, *script->url());
    // Puts the caret behind "a", so the letters inserted below add up to "abcd".
    moveCaret(1);
    view().insertPlainText("b");
    view().insertPlainText("c");
    // Both "b" and "c" failed to save, yet only the first is reported.
    ASSERT_EQ(alerts.size(), 1u) << "one alert for the failure";
    EXPECT_EQ(alerts[0].message(), "Script \"Taken\"");
    EXPECT_EQ(alerts[0].details(), "Script with this name already exists");
    EXPECT_EQ(alerts[0].style(), kx::Alert::Style::critical);
    EXPECT_TRUE(log.contains("error: Script with this name already exists"));
    EXPECT_TRUE(view().document()->isModified());
    EXPECT_TRUE(window.isWindowModified()) << "edits not on disk do not look saved";
    // The refused saves must leave the other file's content alone.
    EXPECT_EQ(testing::readFile(*script->url()), "theirs");

    // With the name free again the next edit saves the whole text, including the "b" and "c" that
    // failed before.
    std::filesystem::remove(*script->url());
    view().insertPlainText("d");
    EXPECT_EQ(testing::readFile(*script->url()), "abcd");
    EXPECT_FALSE(window.isWindowModified());
    EXPECT_FALSE(view().document()->isModified());

    testing::writeFile(intruder, "theirs again");
    // Takes the name a second time, now after a good save, so the alert is due once more.
    std::filesystem::rename(intruder, *script->url());
    view().insertPlainText("e");
    EXPECT_EQ(alerts.size(), 2u) << "a new failure after a good save is told again";
}

// MARK: errors

TEST_F(ScriptEditorTest, AMissingHandlerErrorGetsTheHintCentredNearTheTop) {
    // A child widget counts as visible only when its window is shown, so the bubble checks need
    // this.
    window.show();
    auto script = userScript("Runner", "set x to 1");
    controller->showScript(script);
    // The error carries no range, so there is no code to put the bubble beside and it gets a fixed
    // place instead.
    controller->showError(script, ScriptManagerError::appleScript(-1708, "Can't continue scan_received.", std::nullopt));
    ASSERT_TRUE(view().errorView()->isVisible());
    EXPECT_EQ(view().errorLabel()->text(),
              "Can't continue scan_received.. Possible script doesn't have \"scan_received\" handler");
    const auto frame = view().errorView()->geometry();
    EXPECT_EQ(frame.y(), 50);
    // Halves are rounded to whole pixels, hence the tolerance of one.
    EXPECT_NEAR(frame.center().x(), view().viewport()->width() / 2.0, 1.0);
    EXPECT_TRUE(alerts.empty());
    // The next change of the selection takes it away.
    moveCaret(3);
    // Moving the caret is enough; no edit is needed.
    EXPECT_FALSE(view().errorView()->isVisible());
}

// The bubble sits in the code: scrolling moves it with the text, whether the
// view scrolls a little or jumps far.
class ScriptEditorBubbleScrollTest : public ScriptEditorTest, public ::testing::WithParamInterface<int> {};

TEST_P(ScriptEditorBubbleScrollTest, ScrollsWithTheText) {
    window.show();
    std::string code;
    for (int line = 0; line < 200; ++line) {
        // Short numbered lines, many more than the view shows, leave room to scroll both ways.
        code += "set x" + std::to_string(line) + " to " + std::to_string(line) + "\n";
    }
    auto script = userScript("Long", code);
    controller->showScript(script);
    platform::testing::drainMainQueue();
    auto* bar = view().verticalScrollBar();
    bar->setValue(20);
    const int location = static_cast<int>(code.find("set x22 "));
    controller->showError(script, ScriptManagerError::appleScript(-2753, "The variable x22 is not defined.",
                                                                  platform::TextRange{static_cast<size_t>(location), 3}));
    ASSERT_TRUE(view().errorView()->isVisible());
    const int before = view().errorView()->y();
    // Every line of this script is one block of the same height.
    const qreal lineHeight = view().document()->documentLayout()->blockBoundingRect(view().document()->firstBlock()).height();
    // Read after showError, which selects the range and could have scrolled the view itself.
    const int first = bar->value();
    bar->setValue(first + GetParam());
    QCoreApplication::processEvents();
    // The bar limits the values it accepts, so the distance is measured and not taken from the
    // parameter.
    const int moved = bar->value() - first;
    ASSERT_NE(moved, 0);
    // The bar counts lines, not pixels. Scrolling down by 2 moves the text, and the bubble with
    // it, up by two line heights.
    EXPECT_NEAR(view().errorView()->y(), before - moved * lineHeight, 1.0);
    bar->setValue(first);
    QCoreApplication::processEvents();
    // Going back must bring the bubble to its old place, so repeated scrolling adds up no error.
    EXPECT_NEAR(view().errorView()->y(), before, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Distances, ScriptEditorBubbleScrollTest, ::testing::Values(2, -3, 60, -15),
                         [](const auto& info) {
                             // A minus sign is not allowed in a test name, so the direction is
                             // spelled out: -3 becomes "Up3".
                             return (info.param < 0 ? "Up" : "Down") + std::to_string(std::abs(info.param));
                         });

struct BubbleCase {
    const char* name;
    // Picks the line of the error: the first one, or the last that fits whole into the view.
    bool lastVisibleLine;
    // Puts the range at the far right of its line, where a bubble starting at the range would
    // stick out of the view.
    bool endOfLongLine;
    // The side expected for the bubble: below the range when true, above it when false.
    bool under;
};

class ScriptEditorBubbleTest : public ScriptEditorTest, public ::testing::WithParamInterface<BubbleCase> {};

// Works out the line's rectangle first, then shows the error and compares the bubble with it, in
// the viewport's coordinates.
TEST_P(ScriptEditorBubbleTest, TheRangedBubbleSitsBesideTheRangeInsideTheView) {
    const auto& c = GetParam();
    window.resize(500, 300);
    window.show();
    QString code;
    for (int line = 0; line < 40; ++line) {
        code += QString("set value%1 to %1").arg(line);
        if (line == 0 || line == 5) {
            // Makes the first line, which the long-line case uses, wide enough to reach far to the
            // right.
            code += " -- " + QString(80, u'x') + " end";
        }
        code += "\n";
    }
    auto script = userScript("Ranges", code.toStdString());
    controller->showScript(script);
    platform::testing::drainMainQueue();
    const int viewportHeight = view().viewport()->height();
    // The line: the first, or the last that the view shows whole.
    QTextBlock block = view().document()->firstBlock();
    if (c.lastVisibleLine) {
        for (auto candidate = block; candidate.isValid(); candidate = candidate.next()) {
            QTextCursor at(candidate);
            // A line cut off by the lower edge ends the search before it is taken, so `block`
            // stays on the last whole line.
            if (view().cursorRect(at).bottom() >= viewportHeight) {
                break;
            }
            block = candidate;
        }
    }
    // A block's length includes its line separator, so five back from its end is the space before
    // "end". Otherwise the range starts at 4, behind "set ", and covers "val".
    const int location = c.endOfLongLine ? block.position() + block.length() - 5 : block.position() + 4;
    const int length = 3;
    QTextCursor start(view().document());
    start.setPosition(location);
    // Taken before the error is shown, so the checks below also require that showing it does not
    // shift the line.
    const auto lineRect = view().cursorRect(start);
    controller->showError(script, ScriptManagerError::appleScript(-2741, "Expected end of line but found identifier.",
                                                                  platform::TextRange{size_t(location), size_t(length)}));
    EXPECT_EQ(view().textCursor().selectionStart(), location) << "the range is selected";
    EXPECT_EQ(view().textCursor().selectionEnd(), location + length);
    ASSERT_TRUE(view().errorView()->isVisible());
    const QRectF frame = view().errorView()->geometry();
    const qreal width = view().viewport()->width();
    if (c.under) {
        // Top plus height is used because QRect::bottom() lies one pixel higher. The gap between
        // line and bubble is 8 either way.
        EXPECT_NEAR(frame.top(), lineRect.top() + lineRect.height() + 8, 1.5);
    } else {
        EXPECT_NEAR(frame.top() + frame.height(), lineRect.top() - 8, 1.5);
    }
    if (c.endOfLongLine) {
        // Here the right edge decides the position, so the bubble no longer starts at the range.
        EXPECT_NEAR(frame.left() + frame.width(), width - 8, 1.5) << "kept 8 pt inside the right edge";
    } else {
        EXPECT_NEAR(frame.left(), lineRect.left(), 1.5) << "starts at the range's left edge";
    }
    EXPECT_EQ(view().errorLabel()->text(), "Expected end of line but found identifier.");
}

// The first line has no room above it and the last visible line none below it, which decides the
// side. The third case changes only the horizontal position.
INSTANTIATE_TEST_SUITE_P(Table, ScriptEditorBubbleTest,
                         ::testing::Values(BubbleCase{"UnderARangeNearTheTop", false, false, true},
                                           BubbleCase{"OverARangeNearTheBottom", true, false, false},
                                           BubbleCase{"MovedLeftAtTheEndOfALongLine", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptEditorTest, AnotherScriptsErrorOrOneWithoutAMessageOpensACriticalAlert) {
    auto shown = userScript("Shown", "set x to 1");
    auto other = userScript("Other", "set y to 2");
    controller->showScript(shown);
    // A bubble would point into the wrong code, because the editor is showing another script.
    controller->showError(other, ScriptManagerError::appleScript(-2741, "Syntax error", platform::TextRange{0, 3}));
    // This one belongs to the script on show but goes to an alert all the same.
    controller->showError(shown, ScriptManagerError::scriptExists());
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].message(), "Script \"Other\"");
    // The alert cannot select the range, so it is written out as start and length.
    EXPECT_EQ(alerts[0].details(), "Syntax error @ {0, 3}");
    EXPECT_EQ(alerts[0].style(), kx::Alert::Style::critical);
    EXPECT_EQ(alerts[1].message(), "Script \"Shown\"");
    EXPECT_EQ(alerts[1].details(), "Script with this name already exists");
    EXPECT_FALSE(view().errorView()->isVisible());
}

// MARK: appearance

// The colours of the text as the code view shows them.
std::vector<QColor> shownColours(QTextDocument& document) {
    std::vector<QColor> colours;
    for (auto block = document.firstBlock(); block.isValid(); block = block.next()) {
        // Highlighting lives in each block's layout and not in the document's own character
        // formats, so the colours have to be read from there.
        for (const auto& range : block.layout()->formats()) {
            colours.push_back(range.format.foreground().color());
        }
    }
    return colours;
}

bool shows(QTextDocument& document, const QColor& colour) {
    const auto colours = shownColours(document);
    // One piece of text in the colour is enough; where it stands is not checked.
    return std::find(colours.begin(), colours.end(), colour) != colours.end();
}

TEST_F(ScriptEditorTest, AColouredScriptWithABubbleInTheDarkAndTheLightTheme) {
    // The fixture's highlighter has no engine script, so this test makes its own, with a window
    // and an editor to go with it.
    auto highlighter = std::make_shared<ScriptHighlighter>(
        ScriptHighlighter::Options{QString(ScriptHighlighter::engineScriptResource), false});
    // The theme is set before the editor exists, so the editor has to pick up the current one when
    // it is built.
    highlighter->apply("dark");
    platform::testing::drainMainQueue();
    QWidget shot;
    shot.setWindowTitle("Script Manager");
    auto* editor = new ScriptViewController(&shot, highlighter);
    (new QVBoxLayout(&shot))->addWidget(editor);
    shot.resize(640, 400);
    shot.show();
    // Contains a comment, keywords, strings and a number, one for each colour checked below, and a
    // stray "x" for the error to point at.
    const std::string code =
        "-- Types every scan into the frontmost application.\n"
        "on scan_received(theScan, theDevice)\n"
        "\tset theData to scan_data of theScan\n"
        "\tif theData is not \"\" then\n"
        "\t\ttell application \"System Events\" to keystroke theData & return\n"
        "\t\tdelay 0.5 x\n"
        "\tend if\n"
        "end scan_received\n";
    auto script = userScript("Type scan data", code);
    editor->showScript(script);
    auto& document = *editor->codeTextView()->document();
    const auto& dark = ScriptHighlighter::Theme::dark();
    // Colouring arrives later through the main queue, so the test waits for the keywords before it
    // looks at the other colours.
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return shows(document, dark.keywords.color); }));
    EXPECT_TRUE(shows(document, dark.strings.color));
    EXPECT_TRUE(shows(document, dark.comments.color));
    EXPECT_TRUE(shows(document, dark.numbers.color));
    // The search finds the space in front of the stray "x", and adding one moves the range onto
    // the letter itself.
    const auto errorAt = code.find(" x\n") + 1;
    const auto error = ScriptManagerError::appleScript(-2741, "Expected end of line but found identifier.",
                                                       platform::TextRange{errorAt, 1});
    editor->showError(script, error);
    EXPECT_EQ(editor->codeTextView()->palette().color(QPalette::Base), dark.background);
    const auto darkShot = shot.grab();
    ASSERT_FALSE(darkShot.isNull());
    // The picture is kept for people to look at; the test only checks that it could be written.
    EXPECT_TRUE(darkShot.save(QString::fromStdString((testing::screenshotFolder() / "script-editor-dark.png").string())));

    // The appearance turns light: background, font and every colour follow.
    highlighter->apply("light");
    const auto& light = ScriptHighlighter::Theme::light();
    // The shown script has to be coloured again without being reloaded, which also takes some
    // turns of the main queue.
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return shows(document, light.strings.color); }));
    // A dark colour still present would mean that part of the text kept its old formats.
    EXPECT_FALSE(shows(document, dark.keywords.color));
    EXPECT_EQ(editor->codeTextView()->palette().color(QPalette::Base), light.background);
    EXPECT_EQ(editor->codeTextView()->font(), *light.default_.font);
    // Shown again so that the light picture has the bubble in it as well.
    editor->showError(script, error);
    const auto lightShot = shot.grab();
    ASSERT_FALSE(lightShot.isNull());
    EXPECT_TRUE(lightShot.save(QString::fromStdString((testing::screenshotFolder() / "script-editor-light.png").string())));
    EXPECT_TRUE(editor->codeTextView()->errorView()->isVisible());
}

}  // namespace
}  // namespace brindle::script_editor_tests
