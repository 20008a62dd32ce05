/*
 * Tests how an edit to the script text turns into colours. The storage widens the edited range to
 * whole paragraphs, hands that text to a highlighter working in the background, and puts the
 * result on the blocks if it still fits the document. Two test highlighters record requests or
 * hold a call back, so that results arrive late or out of order on purpose. A test has to let the
 * work settle before it reads colours.
 */
#include "Brindle/ScriptManager/ScriptHighlighter.hpp"
#include "Brindle/ScriptManager/ScriptTextStorage.hpp"
#include "Brindle/Tests/TestSupport.hpp"

#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace brindle::script_text_storage_tests {
namespace {

using StyledText = ScriptHighlighter::StyledText;

// Colours every request in one colour of its own and records what it was
// asked for.
class RecordingHighlighter : public ScriptHighlighter {
public:
    RecordingHighlighter() : ScriptHighlighter(Options{std::nullopt, false}) {}

    // Runs on pool threads, possibly several at once, so the shared state is touched under the
    // mutex. The call number equals the request's index in requests_, which lets a test work out
    // from a block's colour which request produced it.
    StyledText highlight(const QString& code) const override {
        int call = 0;
        {
            std::unique_lock lock(mutex_);
            call = static_cast<int>(requests_.size());
            requests_.push_back(code);
        }
        // The pool may start the two calls in either order, so the held one
        // is picked by its text.
        if (holdUntilAnotherReturns && code == *holdUntilAnotherReturns) {
            // Bounded, so that a broken test cannot hang.
            std::unique_lock lock(mutex_);
            // Waiting releases the mutex, so the other call can get in, finish and raise the count
            // that ends this wait.
            returned_.wait_for(lock, std::chrono::seconds(5), [this] { return returnedCount_ >= 1; });
        }
        auto styled = plain(code);
        // Needs plain to return at least one run, even for the empty text that one of the tests
        // loads.
        styled.runs.first().format.setForeground(colourOf(call));
        std::lock_guard lock(mutex_);
        ++returnedCount_;
        returned_.notify_all();
        return styled;
    }

    // The hue moves 40 degrees a call and wraps at 360, so calls 0 to 8 differ and call 9 has the
    // colour of call 0 again.
    static QColor colourOf(int call) { return QColor::fromHsv((call * 40) % 360, 255, 255); }

    std::vector<QString> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Read without the lock, so set it before the highlighter is handed to the storage.
    std::optional<QString> holdUntilAnotherReturns;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable returned_;
    mutable std::vector<QString> requests_;
    mutable int returnedCount_ = 0;
};

class ScriptTextStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::application();
        storage.setScriptHighlighter(highlighter);
    }
    // Lets outstanding colouring finish while the storage and the highlighter still exist.
    void TearDown() override { platform::testing::settle(); }

    QTextDocument& document() { return *storage.textStorage(); }

    // Starts a test from a coloured document with no undo steps and a clear modified flag. It
    // settles at the end, so a later request can be counted from here. A failed assertion leaves
    // this helper but not the test that called it.
    void load(const QString& text) {
        document().setPlainText(text);
        document().clearUndoRedoStacks();
        document().setModified(false);
        ASSERT_TRUE(platform::testing::settle());
    }

    // A length of 0 inserts, and an empty text deletes.
    void replace(int location, int length, const QString& text) {
        QTextCursor cursor(&document());
        cursor.setPosition(location);
        cursor.setPosition(location + length, QTextCursor::KeepAnchor);
        cursor.insertText(text);
    }

    // The colour of each block, or none when it has no formats.
    std::vector<std::optional<QColor>> blockColours() {
        std::vector<std::optional<QColor>> colours;
        for (auto block = document().firstBlock(); block.isValid(); block = block.next()) {
            const auto formats = block.layout()->formats();
            colours.push_back(formats.isEmpty() ? std::nullopt
                                                : std::optional<QColor>(formats.first().format.foreground().color()));
        }
        return colours;
    }

    // Before any widget of the fixture.
    QApplication& app = testing::application();
    std::shared_ptr<RecordingHighlighter> highlighter = std::make_shared<RecordingHighlighter>();
    ScriptTextStorage storage;
};

TEST_F(ScriptTextStorageTest, OneCharacterTypedMidParagraphRequestsThatParagraphWithItsLineBreak) {
    load("on run\n    set x to 1\nend");
    const auto before = highlighter->requests().size();
    // The first line takes positions 0 to 6 and the indent 7 to 10, so 14 is right behind "set"
    // and the line becomes "sety x to 1".
    replace(14, 0, "y");
    ASSERT_TRUE(platform::testing::settle());
    const auto requests = highlighter->requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back(), "    sety x to 1\n");
    // The count taken before the edit is also the index of the one new request, and therefore its
    // colour.
    const auto colour = RecordingHighlighter::colourOf(static_cast<int>(before));
    const auto colours = blockColours();
    ASSERT_EQ(colours.size(), 3u);
    EXPECT_EQ(colours[1], colour) << "the result goes on the paragraph it was made for";
    EXPECT_NE(colours[0], colour);
    EXPECT_NE(colours[2], colour);
}

TEST_F(ScriptTextStorageTest, APasteOverThreeParagraphsRequestsOneRange) {
    load("one\ntwo\nthree\nfour\nfive");
    const auto before = highlighter->requests().size();
    // Positions 5 to 10 hold "wo", a line break and "thr". What is left of both lines, "t" and
    // "ee", joins the pasted text, so the request runs from "tA" to "Cee" with its line break.
    // Removal and insertion give one request, not two.
    replace(5, 6, "A\nB\nC");
    ASSERT_TRUE(platform::testing::settle());
    const auto requests = highlighter->requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back(), "tA\nB\nCee\n");
    EXPECT_EQ(storage.string(), "one\ntA\nB\nCee\nfour\nfive");
}

TEST_F(ScriptTextStorageTest, ALineBreakAlsoColoursTheBlockItSplitsOff) {
    load("set x to 1");
    replace(5, 0, "\n");
    ASSERT_TRUE(platform::testing::settle());
    // The request covers both halves. If it stopped at the line break, " to 1" would be left out.
    // There is no line break at the end because this is the last paragraph.
    EXPECT_EQ(highlighter->requests().back(), "set x\n to 1");
    const auto colours = blockColours();
    ASSERT_EQ(colours.size(), 2u);
    EXPECT_TRUE(colours[0] && colours[1]);
}

TEST_F(ScriptTextStorageTest, ALoadColoursTheWholeText) {
    load("a\nb");
    EXPECT_EQ(highlighter->requests().back(), "a\nb");
    const auto colours = blockColours();
    EXPECT_TRUE(colours[0] && colours[1]);
}

TEST_F(ScriptTextStorageTest, AResultMadeStaleByASecondKeystrokeIsDropped) {
    load("set x to 1");
    // The first answer arrives after the second, when the text it was made
    // from is no longer in place.
    auto held = std::make_shared<RecordingHighlighter>();
    // This is the text after the first keystroke alone, so it is the outdated request that is held
    // back.
    held->holdUntilAnotherReturns = "set x to 12";
    storage.setScriptHighlighter(held);
    replace(10, 0, "2");
    replace(11, 0, "3");
    ASSERT_TRUE(platform::testing::settle());
    const auto requests = held->requests();
    ASSERT_THAT(requests, ::testing::UnorderedElementsAre("set x to 12", "set x to 123"));
    // The pool decides which request is recorded first, so the index of the up-to-date text is
    // looked up and then used as the call number for the expected colour.
    const int current = requests[0] == "set x to 123" ? 0 : 1;
    EXPECT_EQ(blockColours(), (std::vector<std::optional<QColor>>{RecordingHighlighter::colourOf(current)}));
}

// One result offered to a document holding "set x to 1\nend". Location and length give the range
// the request was made for, and resultText is the text that comes back with the colours.
struct StaleCase {
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    int location;
    int length;
    QString resultText;
    bool applied;
};

class ScriptTextStorageApplyTest : public ScriptTextStorageTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(ScriptTextStorageApplyTest, AppliesOnlyAResultThatStillMatchesTheText) {
    // Without a highlighter the load leaves the blocks uncoloured, so a format found later can
    // only come from the direct call to apply.
    storage.setScriptHighlighter(nullptr);
    load("set x to 1\nend");
    auto result = ScriptHighlighter::plain(GetParam().resultText);
    result.runs.first().format.setForeground(Qt::red);
    storage.apply(result, GetParam().location, GetParam().length);
    const bool coloured = !document().firstBlock().layout()->formats().isEmpty();
    EXPECT_EQ(coloured, GetParam().applied);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScriptTextStorageApplyTest,
    ::testing::Values(StaleCase{"MatchingTextIsApplied", 0, 11, "set x to 1\n", true},
                      StaleCase{"TextChangedSinceTheRequestIsDropped", 0, 11, "set y to 1\n", false},
                      StaleCase{"TextShrunkBelowTheRangesEndIsDropped", 0, 40, "set x to 1\nend", false},
                      StaleCase{"LeftoverMarkupIsNeverApplied", 0, 11, "set x to 1<span class=\"doctag\">\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptTextStorageTest, DeletingBelowARequestedRangeDropsItsResult) {
    load("one\ntwo\nthree");
    auto result = ScriptHighlighter::plain("three");
    result.runs.first().format.setForeground(Qt::red);
    // Removes positions 4 to 12, leaving "one" and its line break. The result below was made for 8
    // to 12, which now lies past the end, so apply has to check the range before it reads or
    // formats that text.
    replace(4, 9, "");
    storage.setScriptHighlighter(nullptr);
    storage.apply(result, 8, 5);
    for (auto block = document().firstBlock(); block.isValid(); block = block.next()) {
        for (const auto& range : block.layout()->formats()) {
            EXPECT_NE(range.format.foreground().color(), QColor(Qt::red));
        }
    }
}

TEST_F(ScriptTextStorageTest, ReplacingTheWholeTextWithNothingChangesNothing) {
    load("set x to 1");
    load("");
    EXPECT_EQ(storage.string(), "");
    // An empty document is still sent to the highlighter, so highlight must cope with an empty
    // string.
    EXPECT_EQ(highlighter->requests().back(), "");
}

TEST_F(ScriptTextStorageTest, AChangeOfFormatAloneRequestsNothing) {
    load("set x to 1");
    const auto before = highlighter->requests().size();
    QTextCursor cursor(&document());
    cursor.setPosition(0);
    cursor.setPosition(3, QTextCursor::KeepAnchor);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    // Qt reports a change of format through the same contentsChange signal as an edit of the text,
    // so the storage has to tell the two apart.
    cursor.mergeCharFormat(bold);
    ASSERT_TRUE(platform::testing::settle());
    EXPECT_EQ(highlighter->requests().size(), before);
}

TEST_F(ScriptTextStorageTest, OnlyTheThemeNoticesOfItsOwnHighlighterColourTheWholeTextAgain) {
    load("a\nb");
    auto other = std::make_shared<RecordingHighlighter>();
    const auto before = highlighter->requests().size();
    other->apply("light");
    ASSERT_TRUE(platform::testing::settle());
    EXPECT_EQ(highlighter->requests().size(), before) << "a notice from another highlighter is ignored";
    highlighter->apply("light");
    ASSERT_TRUE(platform::testing::settle());
    // A change of theme leads to one request for the whole text, not one for each block.
    ASSERT_EQ(highlighter->requests().size(), before + 1);
    EXPECT_EQ(highlighter->requests().back(), "a\nb");
}

// Colours with the theme it finds when a call begins, as the real one does;
// the first call is held until a later one has returned.
class ThemeColourHighlighter : public ScriptHighlighter {
public:
    ThemeColourHighlighter() : ScriptHighlighter(Options{std::nullopt, false}) {}

    StyledText highlight(const QString& code) const override {
        // Read before the wait below, so the held call keeps the old theme's colour even if the
        // theme changes meanwhile.
        const auto colour = currentTheme().keywords.color;
        std::unique_lock lock(mutex_);
        if (calls_++ == 0) {
            // Wakes waitForTheFirstCall. The condition variable serves two conditions, a call
            // having begun and a call having returned, which is why all waiters are notified.
            returned_.notify_all();
            // Bounded, so that a broken test cannot hang.
            returned_.wait_for(lock, std::chrono::seconds(5), [this] { return returnedCount_ >= 1; });
        }
        ++returnedCount_;
        returned_.notify_all();
        auto styled = plain(code);
        styled.runs.first().format.setForeground(colour);
        return styled;
    }

    // Returns false if no call begins within five seconds.
    bool waitForTheFirstCall() const {
        std::unique_lock lock(mutex_);
        return returned_.wait_for(lock, std::chrono::seconds(5), [this] { return calls_ >= 1; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable returned_;
    mutable int calls_ = 0;
    mutable int returnedCount_ = 0;
};

TEST_F(ScriptTextStorageTest, ALoadColouredUnderTheOldThemeNeverLandsOverTheNewThemesColours) {
    const auto dark = ScriptHighlighter::Theme::dark().keywords.color;
    const auto light = ScriptHighlighter::Theme::light().keywords.color;
    ASSERT_NE(dark, light);
    auto themed = std::make_shared<ThemeColourHighlighter>();
    storage.setScriptHighlighter(themed);
    // The load's colouring starts under the dark theme and is still running
    // when the desktop reports the light one; it returns last.
    document().setPlainText("set x to 1\nend");
    ASSERT_TRUE(themed->waitForTheFirstCall());
    themed->apply("light");
    ASSERT_TRUE(platform::testing::settle());
    // The text never changed, so comparing it cannot expose the late dark result. The storage
    // needs another way to know that a newer colouring has replaced it.
    EXPECT_EQ(blockColours(), (std::vector<std::optional<QColor>>{light, light}));
}

TEST_F(ScriptTextStorageTest, ColouringLeavesUndoTheModifiedFlagAndTheTextAlone) {
    load("set x to 1");
    replace(10, 0, "2");
    EXPECT_EQ(document().availableUndoSteps(), 1);
    document().setModified(false);
    int textChanges = 0;
    // Connected after the edit, so that it counts only what the colouring causes. Formats set on
    // the document itself would emit this signal, while formats on the block layouts do not.
    QObject::connect(&document(), &QTextDocument::contentsChanged, [&] { ++textChanges; });
    ASSERT_TRUE(platform::testing::settle());
    ASSERT_TRUE(blockColours().front().has_value()) << "the colours went on";
    EXPECT_EQ(document().availableUndoSteps(), 1);
    EXPECT_FALSE(document().isModified());
    EXPECT_EQ(textChanges, 0);
}

TEST_F(ScriptTextStorageTest, WithoutAHighlighterEditsAreKeptUncoloured) {
    // Having no highlighter is a valid state: edits still reach the text, and the blocks simply
    // carry no formats.
    storage.setScriptHighlighter(nullptr);
    load("set x to 1");
    replace(0, 0, "x");
    ASSERT_TRUE(platform::testing::settle());
    EXPECT_EQ(storage.string(), "xset x to 1");
    EXPECT_EQ(blockColours().front(), std::nullopt);
}

}  // namespace
}  // namespace brindle::script_text_storage_tests
