/*
 * Tests script colouring from the bottom up: decoding character references, turning span markup
 * into styled runs, running the engine that produces the markup, shutting it down, and picking a
 * theme. Styled results go through runsOf, which checks that the runs join up and cover the text,
 * and entryOf, which names a format by its dark theme colour, so expectations about colours need
 * the dark theme in force. Most engine tests share one highlighter; tests that shut one down or
 * count its notices make their own. Applying a theme queues a notice on the main queue, which the
 * tests that do so drain before they end.
 */
#include "Brindle/ScriptManager/HtmlEntity.hpp"
#include "Brindle/ScriptManager/ScriptHighlighter.hpp"
#include "Brindle/ScriptManager/ScriptTextStorage.hpp"
#include "Brindle/Tests/TestSupport.hpp"

#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"

#include <QTemporaryFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace brindle::script_highlighter_tests {
namespace {

using Theme = ScriptHighlighter::Theme;
using StyledText = ScriptHighlighter::StyledText;

// The highlighter with the application's own engine script, made once per
// process like the shared one (an engine takes a while to evaluate it).
std::shared_ptr<ScriptHighlighter> engineHighlighter() {
    // The themes use fonts, and Qt wants its application object to exist before a QFont is made.
    testing::application();
    // The shared_ptr is held through a raw pointer that is not deleted, so the highlighter is not
    // torn down during static destruction at exit.
    static auto* highlighter = new std::shared_ptr<ScriptHighlighter>(
        std::make_shared<ScriptHighlighter>(ScriptHighlighter::Options{QString(ScriptHighlighter::engineScriptResource), false}));
    return *highlighter;
}

// Which entry of the dark theme, where every colour differs, a format is.
std::string entryOf(const QTextCharFormat& format) {
    // The comparison is by foreground colour alone, so it suits only text styled with the dark
    // theme; a light format could come out as "other" or under the wrong entry.
    const auto& theme = Theme::dark();
    const auto colour = format.foreground().color();
    const std::pair<const char*, const Theme::Attributes*> entries[] = {
        {"default", &theme.default_}, {"numbers", &theme.numbers},   {"strings", &theme.strings},
        {"comments", &theme.comments}, {"keywords", &theme.keywords}, {"literal", &theme.literal},
        {"builtin", &theme.builtin}};
    for (const auto& [name, attributes] : entries) {
        if (attributes->color == colour) {
            return name;
        }
    }
    // A format without properties is what a highlighter without an engine returns; "other" marks a
    // format that has some but whose colour is in no entry.
    return format.properties().isEmpty() ? "none" : "other";
}

struct StyledRun {
    std::string text;
    std::string entry;
    // Lets EXPECT_EQ compare whole vectors of runs.
    bool operator==(const StyledRun&) const = default;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// StyledRun; failed comparisons then print the text and entry instead of raw bytes.
void PrintTo(const StyledRun& run, std::ostream* out) {
    *out << "{\"" << run.text << "\", " << run.entry << "}";
}

// Reduces styled text to pairs of text and entry name, checking on the way that the first run
// starts at 0 and that there are no gaps or overlaps. For x "a&b" < the runs are 0 to 2, 2 to 7
// and 7 to 9, and 9 is the length of the text. The checks are EXPECT, since ASSERT cannot be used
// in a function that returns a value.
std::vector<StyledRun> runsOf(const StyledText& styled) {
    std::vector<StyledRun> runs;
    int expectedStart = 0;
    for (const auto& range : styled.runs) {
        EXPECT_EQ(range.start, expectedStart) << "runs follow each other";
        expectedStart = range.start + range.length;
        // Starts and lengths count UTF-16 units, as QString does, so an emoji takes two; the text
        // is turned into UTF-8 only after it has been cut out.
        runs.push_back({styled.string.mid(range.start, range.length).toStdString(), entryOf(range.format)});
    }
    // Empty text passes with no runs at all, because both sides are 0.
    EXPECT_EQ(expectedStart, styled.string.size()) << "runs cover the text to its end";
    return runs;
}

// GoogleTest accepts only letters, digits and underscores in the name of a parameterised test, so
// dark-high-contrast becomes dark_high_contrast.
std::string readableName(std::string text) {
    for (auto& c : text) {
        // The cast is needed because isalnum is undefined for a negative char.
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return text;
}

// MARK: decoding

struct DecodingCase {
    // Becomes part of the test's name, so it has to be unique in its table and free of spaces and
    // punctuation.
    const char* name;
    QString input;
    QString expected;
};

class ScriptHighlighterDecodingTest : public ::testing::TestWithParam<DecodingCase> {};

// Decoding changes the text in place. Only the string is compared here; what happens to the
// formats has a test of its own below.
TEST_P(ScriptHighlighterDecodingTest, DecodesEachReferenceOnceAndLeavesTheRestAlone) {
    auto text = ScriptHighlighter::plain(GetParam().input);
    ScriptHighlighter::decodeCharacterReferences(text);
    EXPECT_EQ(text.string, GetParam().expected);
}

// In the first case the ampersand that decoding yields is not read again with the "amp;" after it.
// "&#12ab;" gives code 12, a form feed, and the letters up to the semicolon go with it. 1114112 is
// 0x110000, one past the last code point, so it stays as written. The emoji literal is split
// before its "b" because a hex escape would otherwise take that letter as another digit.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptHighlighterDecodingTest,
    ::testing::Values(
        DecodingCase{"AmpersandReferenceFollowedByAmpIsDecodedOnce", "&amp;amp;", "&amp;"},
        DecodingCase{"LowerCaseHexApostrophe", "&#x27;", "'"},
        DecodingCase{"UpperCaseHexApostrophe", "&#X27;", "'"},
        DecodingCase{"DecimalApostrophe", "&#39;", "'"},
        DecodingCase{"DecimalLetterA", "&#65;", "A"},
        DecodingCase{"DigitsAreReadUpToTheFirstLetter", "&#12ab;", QString(QChar(0x0C))},
        DecodingCase{"NamesKeepTheirLetterCase", "&AMP;", "&AMP;"},
        DecodingCase{"UnknownNameStays", "&nosuch;", "&nosuch;"},
        DecodingCase{"TwoReferencesAreBothDecodedInPlace", "&quot;a&lt;b", "\"a<b"},
        DecodingCase{"AboveTheLastCodePointStays", "&#1114112;", "&#1114112;"},
        DecodingCase{"SurrogateStays", "&#xD800;", "&#xD800;"},
        DecodingCase{"ThirtyDigitsDoNotWrapRound", "&#100000000000000000000000000065;",
                     "&#100000000000000000000000000065;"},
        DecodingCase{"CharacterBeyondTheBasicPlaneTakesTwoUnits", "a&#x1F600;b", QString::fromUtf8("a\xF0\x9F\x98\x80" "b")},
        DecodingCase{"ApostropheNameFromTheTable", "&apos;&eacute;&hearts;", QString::fromUtf8("'\xC3\xA9\xE2\x99\xA5")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptHighlighterEntityTableTest, HoldsTheHtml4EntitiesAndApos) {
    // The keys include the ampersand and the semicolon. HTML 4 defines 252 entities, and apos
    // makes 253. Names are case-sensitive, which is why "&AMP;" is left alone in the table above.
    const auto& table = HtmlEntity::characterEntities();
    EXPECT_EQ(table.size(), 253);
    EXPECT_EQ(table.value("&nbsp;"), QChar(0xA0));
    EXPECT_EQ(table.value("&diams;"), QChar(0x2666));
    EXPECT_EQ(table.value("&rsaquo;"), QChar(0x203A));
    EXPECT_FALSE(table.contains("&AMP;"));
}

TEST(ScriptHighlighterDecodingFormatTest, AReplacementTakesTheFormatOfTheReferenceItReplaces) {
    testing::application();
    // Inside the span 19 characters of markup shrink to 5, so the run after it has to move back to
    // start at 7. The contiguity checks in runsOf would catch a run that kept its old start or
    // length.
    const auto styled = ScriptHighlighter::attributedString(
        R"(x <span class="string">&quot;a&amp;b&quot;</span> &lt;)", Theme::dark());
    EXPECT_EQ(runsOf(styled), (std::vector<StyledRun>{{"x ", "default"}, {"\"a&b\"", "strings"}, {" <", "default"}}));
}

// MARK: markup

struct MarkupCase {
    const char* name;
    QString markup;
    // The runs in text order, with neighbouring pieces of the same entry already joined.
    std::vector<StyledRun> runs;
};

class ScriptHighlighterMarkupTest : public ::testing::TestWithParam<MarkupCase> {};

// The markup is given by hand, so these cases need no engine.
TEST_P(ScriptHighlighterMarkupTest, TurnsSpansIntoRunsOfTheirThemeEntries) {
    testing::application();
    const auto styled = ScriptHighlighter::attributedString(GetParam().markup, Theme::dark());
    EXPECT_EQ(runsOf(styled), GetParam().runs);
}

// Adjacent spans leave no empty default run between them, and empty markup gives no run rather
// than one of length 0. In the nested case the inner opening tag is taken as text and the first
// closing tag ends the comment run, so " x" and the second closing tag follow in the default
// format.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptHighlighterMarkupTest,
    ::testing::Values(
        MarkupCase{"MarkupWithoutSpansGetsTheDefaultAttributes", "set x to y", {{"set x to y", "default"}}},
        MarkupCase{"EmptyMarkupGivesEmptyText", "", {}},
        MarkupCase{"EverySpanClassHasItsEntry",
                   R"(<span class="keyword">k</span><span class="number">1</span><span class="built_in">b</span>)"
                   R"(<span class="string">s</span><span class="comment">c</span><span class="literal">l</span>)",
                   {{"k", "keywords"}, {"1", "numbers"}, {"b", "builtin"}, {"s", "strings"}, {"c", "comments"},
                    {"l", "literal"}}},
        MarkupCase{"ACommentSpanOverTwoLinesIsOneRun",
                   "a <span class=\"comment\">(* one\ntwo *)</span>\nb",
                   {{"a ", "default"}, {"(* one\ntwo *)", "comments"}, {"\nb", "default"}}},
        MarkupCase{"AnEmojiAndCrLfAreKeptToTheEnd",
                   QString::fromUtf8("\xF0\x9F\x98\x80 <span class=\"string\">\"\xF0\x9F\x98\x80\"</span>\r\nx\r\n"),
                   {{"\xF0\x9F\x98\x80 ", "default"}, {"\"\xF0\x9F\x98\x80\"", "strings"}, {"\r\nx\r\n", "default"}}},
        MarkupCase{"AnUnknownClassStaysLiteral", R"(<span class="title">t</span>)",
                   {{R"(<span class="title">t</span>)", "default"}}},
        MarkupCase{"ANestedSpanStaysLiteral", R"(<span class="comment">-- <span class="doctag">TODO:</span> x</span>)",
                   {{R"(-- <span class="doctag">TODO:)", "comments"}, {" x</span>", "default"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// MARK: the engine

TEST(ScriptHighlighterEngineTest, TheApplicationsEngineScriptColoursAppleScript) {
    const auto highlighter = engineHighlighter();
    ASSERT_TRUE(highlighter->hasEngine());
    // highlight styles with the current theme, and entryOf knows only the dark colours.
    highlighter->apply("dark");
    // Applying a theme tells its observers on the main queue.
    platform::testing::drainMainQueue();
    // The ampersand has to survive the way into markup and back, so comparing the string with the
    // source covers decoding as well.
    const QString source = "on scan_received(theScan, theDevice)\n\tset x to \"a&b\" -- note\nend";
    const auto styled = highlighter->highlight(source);
    EXPECT_EQ(styled.string, source);
    std::vector<StyledRun> coloured;
    // Default runs are dropped to keep the expectation short; runsOf has already checked that
    // nothing is missing between the coloured ones.
    for (const auto& run : runsOf(styled)) {
        if (run.entry != "default") {
            coloured.push_back(run);
        }
    }
    EXPECT_EQ(coloured, (std::vector<StyledRun>{{"on", "keywords"},
                                          {"set", "keywords"},
                                          {"to", "keywords"},
                                          {"\"a&b\"", "strings"},
                                          {"-- note", "comments"},
                                          {"end", "keywords"}}));
}

TEST(ScriptHighlighterEngineTest, ATodoCommentComesBackWithLeftoverMarkup) {
    const auto highlighter = engineHighlighter();
    const QString source = "set x to 1 -- TODO: x";
    // The engine nests a doctag span inside the comment span, which the markup reader leaves as
    // text. The result is then longer than the source and its ranges do not fit it, so a caller
    // has to compare the two strings before using the runs.
    const auto styled = highlighter->highlight(source);
    EXPECT_NE(styled.string, source);
    EXPECT_TRUE(styled.string.contains("<span class=\"doctag\">"));
}

TEST(ScriptHighlighterEngineTest, ALineWithLeftoverMarkupIsNotColouredInTheStorage) {
    const auto highlighter = engineHighlighter();
    ScriptTextStorage storage;
    storage.setScriptHighlighter(highlighter);
    auto& document = *storage.textStorage();
    document.setPlainText("set x to 1\n-- TODO: x");
    ASSERT_TRUE(platform::testing::settle());
    // The colours are looked for in the formats of each paragraph's layout, not in the character
    // formats of the document.
    auto coloured = [&](int blockNumber) { return !document.findBlockByNumber(blockNumber).layout()->formats().isEmpty(); };
    EXPECT_FALSE(coloured(0)) << "the whole text came back with markup left in it";
    EXPECT_FALSE(coloured(1));
    QTextCursor cursor(&document);
    cursor.setPosition(10);
    cursor.insertText("2");
    ASSERT_TRUE(platform::testing::settle());
    EXPECT_TRUE(coloured(0)) << "the first paragraph alone comes back clean";
    EXPECT_FALSE(coloured(1));
}

TEST(ScriptHighlighterEngineTest, CallsFromSeveralThreadsAreServedOneAtATime) {
    const auto highlighter = engineHighlighter();
    std::vector<std::thread> threads;
    // Sized before the threads start, so that each can write its own element without a lock and no
    // element moves.
    std::vector<QString> results(4);
    for (size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value because the loop goes on changing it. arg fills both
        // places, giving "set x2 to 2", so a result handed to the wrong caller would show.
        threads.emplace_back([&, i] { results[i] = highlighter->highlight(QString("set x%1 to %1").arg(i)).string; });
    }
    for (auto& thread : threads) {
        // Joining blocks the test's thread, so highlight has to finish without any help from it.
        thread.join();
    }
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i], QString("set x%1 to %1").arg(i));
    }
}

TEST(ScriptHighlighterEngineTest, WithoutAnEngineScriptTheCodeComesBackWithoutFormats) {
    testing::application();
    // A path that cannot be read leaves the highlighter usable: the text comes back unchanged as
    // one run with an empty format.
    ScriptHighlighter missing(ScriptHighlighter::Options{QString("/nonexistent/highlight.applescript.js"), false});
    EXPECT_FALSE(missing.hasEngine());
    const auto styled = missing.highlight("set x to 1");
    EXPECT_EQ(styled.string, "set x to 1");
    EXPECT_EQ(runsOf(styled), (std::vector<StyledRun>{{"set x to 1", "none"}}));
}

// An engine script that answers at once, so that a test can make engines
// of its own without waiting for the application's.
QString echoEngineScript() {
    static const QString path = [] {
        // The object is not deleted, since its destructor would remove the file while later tests
        // still need the path.
        auto* file = new QTemporaryFile();
        file->open();
        // The code is returned as the markup without escaping, which is enough for input that has
        // no angle brackets or ampersands.
        file->write("window.hljs = { highlight: function (language, code) { return { value: code }; } }; true;");
        // The file stays open, so the text has to be flushed before anyone else reads it by name.
        file->flush();
        return file->fileName();
    }();
    return path;
}

TEST(ScriptHighlighterShutDownTest, CallsUnderWayEndAndLaterCallsGivePlainText) {
    testing::application();
    ScriptHighlighter highlighter(ScriptHighlighter::Options{echoEngineScript(), false});
    ASSERT_TRUE(highlighter.hasEngine());
    std::vector<std::thread> threads;
    std::vector<QString> results(8);
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round) {
                // A call may fall before, during or after the shutdown, so only the text is
                // compared; the formats depend on which it was.
                results[i] = highlighter.highlight(QString("set x%1 to %1").arg(i)).string;
            }
        });
    }
    // Called before the joins on purpose: some of the 160 calls may be waiting or not yet made,
    // and none may hang, or the joins below would not return.
    highlighter.shutDown();
    // Nothing of the engine runs any more; the callers only finish.
    EXPECT_FALSE(highlighter.hasEngine());
    for (auto& thread : threads) {
        thread.join();
    }
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i], QString("set x%1 to %1").arg(i));
    }
    EXPECT_EQ(runsOf(highlighter.highlight("set x to 1")), (std::vector<StyledRun>{{"set x to 1", "none"}}));
    // A second shutdown has to be accepted, and the destructor still runs after it.
    highlighter.shutDown();
}

// MARK: themes

TEST(ScriptHighlighterThemeTest, TheTwoThemesCarryTheirColoursAndFonts) {
    testing::application();
    // Tells which named fonts were found on this machine; the checks that depend on them are made
    // only if they were.
    const auto& fonts = Theme::Fonts::shared();
    const auto& dark = Theme::dark();
    const auto& light = Theme::light();
    EXPECT_EQ(dark.background, QColor(23, 23, 23));
    EXPECT_EQ(light.background, QColor(255, 255, 255));
    EXPECT_EQ(dark.default_.color, QColor(64, 128, 0));
    EXPECT_EQ(light.strings.color, QColor(196, 27, 23));
    EXPECT_EQ(dark.builtin.color, QColor(148, 96, 212));
    EXPECT_EQ(light.literal.color, QColor(25, 0, 255));
    EXPECT_EQ(dark.keywords.color, QColor(215, 215, 217));
    EXPECT_FALSE(dark.numbers.font.has_value());
    // Dark comments are in the italic system face, light ones in the default.
    ASSERT_TRUE(dark.comments.font);
    EXPECT_TRUE(dark.comments.font->italic());
    EXPECT_EQ(dark.comments.font->pointSize(), 14);
    EXPECT_FALSE(light.comments.font.has_value());
    // An entry without a font of its own gets the theme's default font when its format is built.
    EXPECT_EQ(light.format(light.comments).font(), *light.default_.font);
    if (fonts.inconsolata) {
        EXPECT_EQ(dark.default_.font->family(), "Inconsolata");
        EXPECT_EQ(dark.default_.font->pointSize(), 15);
    }
    if (fonts.inconsolataBold) {
        EXPECT_EQ(light.keywords.font->weight(), QFont::Bold);
    }
}

TEST(ScriptHighlighterThemeTest, WithTheNamedFontsAbsentTheFixedSystemFontStandsIn) {
    testing::application();
    // The lookup finds nothing whatever it is asked for, which forces the fallback even on a
    // machine that has the fonts.
    const auto fonts = Theme::Fonts::load([](const QString&, int, bool) { return std::optional<QFont>(); });
    for (const auto& theme : {Theme::dark(fonts), Theme::light(fonts)}) {
        ASSERT_TRUE(theme.default_.font);
        ASSERT_TRUE(theme.keywords.font);
        EXPECT_EQ(*theme.default_.font, fonts.fallback);
        // Keywords fall back to the same font, with normal weight, so no bold variant is made up
        // for them.
        EXPECT_EQ(*theme.keywords.font, fonts.fallback);
        EXPECT_EQ(theme.default_.font->pointSize(), 14);
        EXPECT_EQ(theme.default_.font->weight(), QFont::Normal);
        // What the face resolves to on this machine, not what it asks for:
        // the set-up installs a fixed-pitch family, whatever else is there.
        EXPECT_TRUE(QFontInfo(*theme.default_.font).fixedPitch()) << QFontInfo(*theme.default_.font).family().toStdString();
    }
}

struct AppearanceCase {
    const char* appearance;
    // The expected outcome, not an input to the highlighter.
    bool dark;
};

class ScriptHighlighterAppearanceTest : public ::testing::TestWithParam<AppearanceCase> {};

TEST_P(ScriptHighlighterAppearanceTest, OnlyTheExactDarkNameSelectsTheDarkTheme) {
    testing::application();
    ScriptHighlighter highlighter(ScriptHighlighter::Options{std::nullopt, false});
    // Starts from the opposite theme, so that an apply without effect fails. For "Dark" the light
    // theme is expected, so the dark one is set first.
    highlighter.apply(GetParam().dark ? "light" : "dark");
    highlighter.apply(GetParam().appearance);
    EXPECT_EQ(highlighter.currentTheme().background, (GetParam().dark ? Theme::dark() : Theme::light()).background);
    // Delivers the two queued notices while their sender still exists.
    platform::testing::drainMainQueue();
}

INSTANTIATE_TEST_SUITE_P(Table, ScriptHighlighterAppearanceTest,
                         ::testing::Values(AppearanceCase{"dark", true}, AppearanceCase{"light", false},
                                           AppearanceCase{"Dark", false}, AppearanceCase{"dark-high-contrast", false},
                                           AppearanceCase{"", false}),
                         [](const auto& info) {
                             // The prefix carries the expected theme; the empty appearance gives
                             // "Light_for_", which is still a valid name.
                             return (info.param.dark ? "Dark_" : "Light_") +
                                    readableName(std::string("for_") + info.param.appearance);
                         });

TEST(ScriptHighlighterNoticeTest, EveryApplyPostsOnTheMainQueueWithTheHighlighterAsSender) {
    testing::application();
    ScriptHighlighter highlighter(ScriptHighlighter::Options{std::nullopt, false});
    ScriptHighlighter other(ScriptHighlighter::Options{std::nullopt, false});
    auto& center = platform::NotificationCenter::defaultCenter();
    int notices = 0;
    // The observer is registered for this sender only, so the notice of the other highlighter must
    // not be counted.
    auto token = center.addObserver(ScriptHighlighter::themeChangedNotification, &highlighter, nullptr,
                                    [&](const platform::Notification&) { ++notices; });
    highlighter.apply("dark");
    highlighter.apply("dark");
    other.apply("dark");
    EXPECT_EQ(notices, 0) << "posted later, on the main queue";
    platform::testing::drainMainQueue();
    // Applying the theme already in force still posts, hence two notices and not one; a third
    // would have come from the other highlighter.
    EXPECT_EQ(notices, 2);
    // The block refers to a local variable, and the default center outlives this test.
    center.removeObserver(token);
}

}  // namespace
}  // namespace brindle::script_highlighter_tests
