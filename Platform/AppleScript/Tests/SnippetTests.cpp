/*
 * Runs short AppleScript sources and compares what comes out with an expected value or error. Most
 * cases are rows of three tables that feed one parameterized test, which creates the script,
 * installs a fixed clock and a delay that does not wait, executes it and checks the described
 * value or the error's number, message and source range. The separate tests cover budgets, nesting
 * limits, text encoding, state kept between calls and the hooks. Hooks have to be set before the
 * script is executed, since the run takes its clock, delay, log and budgets from them.
 */
#include "Platform/AppleScript/AppleScript.hpp"
#include "Platform/AppleScript/Lexer.hpp"
#include "Platform/AppleScript/ScriptException.hpp"
#include "Platform/AppleScript/RecordingDesktopActions.hpp"
#include "Platform/AppleScript/Tests/DescriptorText.hpp"
#include "Platform/Testing/CaseName.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace platform {
namespace {

// 2024-03-01 10:20:30 UTC, a Friday; tests run with TZ=UTC.
constexpr std::chrono::seconds fixedNow{1709288430};

// Rows are filled by position, so the order of these members is part of every table. A row that
// expects a value stops after the second member; a row with null there goes on with the error
// fields.
struct Snippet {
    const char* source;
    const char* result;         // the value, written as AppleScript shows it; null when an error is expected
    int errorNumber = 0;
    // Null leaves the message unchecked, unlike a null errorSpan, which demands that the error has
    // no range. The "by 0" row uses this and checks only the number and the span.
    const char* errorMessage = nullptr;
    const char* errorSpan = nullptr;  // the source text the error range covers; null: no range
};

// GoogleTest prints a failing parameter through this operator, so a report shows the script text
// instead of the raw bytes of the struct. It has to stay in the namespace of Snippet to be found
// by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const Snippet& s) { return os << s.source; }

class SnippetTest : public ::testing::TestWithParam<Snippet> {};

// The result member decides the branch: a non-null text wants a value and ends the test early,
// null wants an error. The ASSERT checks come before the lines that read the value, the error or
// the range, since each of those exists only in one outcome.
TEST_P(SnippetTest, RunsToTheExpectedResultOrError) {
    const Snippet& s = GetParam();
    auto script = AppleScript::create(s.source);
    ASSERT_TRUE(script);
    script->setDesktopActions(std::make_shared<RecordingDesktopActions>());
    // The members are delay, clock and log, in that order. With a delay that does nothing and a
    // constant clock, "delay 2" returns at once and "year of (current date)" gives 2024 on every
    // run.
    script->setHooks({[](double) {}, [] { return std::chrono::system_clock::time_point(fixedNow); }, {}});
    auto result = script->execute();
    if (s.result) {
        ASSERT_TRUE(result.has_value()) << result.error().number << " " << result.error().message;
        EXPECT_EQ(testing::describe(*result), s.result);
        return;
    }
    // The streamed text is evaluated only if the assertion fails, which is just when there is a
    // value to dereference.
    ASSERT_FALSE(result.has_value()) << "got " << testing::describe(*result);
    EXPECT_EQ(result.error().number, s.errorNumber) << result.error().message;
    if (s.errorMessage) {
        EXPECT_EQ(result.error().message, s.errorMessage);
    }
    if (s.errorSpan) {
        ASSERT_TRUE(result.error().range.has_value());
        std::string source = s.source;
        auto range = *result.error().range;
        // substr counts bytes while ranges count UTF-16 units, so a row with a span needs ASCII
        // source up to the end of that span. The bound is asserted first because substr throws for
        // a start beyond the end.
        ASSERT_LE(range.location + range.length, source.size());
        EXPECT_EQ(source.substr(range.location, range.length), s.errorSpan);
    } else {
        EXPECT_FALSE(result.error().range.has_value());
    }
}

const Snippet values[] = {
    {"1 + 2 * 3", "7"},
    {"(1 + 2) * 3", "9"},
    {"7 / 2", "3.5r"},
    {"7 div 2", "3"},
    {"-7 mod 3", "-1"},
    {"2 ^ 10", "1024r"},
    {"-2 ^ 2", "4r"},
    {"536870911 + 1", "5.36871e+08r"},
    {"\"3\" + 4", "7"},
    {"1.5 + 1", "2.5r"},
    {"\"ab\" & \"cd\"", "\"abcd\""},
    {"\"n=\" & 5", "\"n=5\""},
    {"1 & \"a\"", "{1, \"a\"}"},
    {"{1, 2} & 3", "{1, 2, 3}"},
    {"{1} & {2, {3}}", "{1, 2, {3}}"},
    {"{a:1} & {b:2, a:3}", "{a:1, b:2}"},
    {"\"ABC\" = \"abc\"", "true"},
    {"\"abc\" is not \"abd\"", "true"},
    {"3 is greater than 2", "true"},
    {"3 ≥ 3 and 2 ≤ 1", "false"},
    {"3 >= 3 or 2 <= 1", "true"},
    {"1 = 1.0", "true"},
    {"\"1\" = 1", "false"},
    {"\"10\" < \"9\"", "true"},
    {"10 < \"9\"", "false"},
    {"\"hello world\" contains \"WORLD\"", "true"},
    {"\"hello\" does not contain \"x\"", "true"},
    {"{1, 2, 3} contains 2", "true"},
    {"{1, 2, 3} contains {2, 3}", "true"},
    {"2 is in {1, 2}", "true"},
    {"\"abc\" starts with \"AB\"", "true"},
    {"\"abc\" begins with \"b\"", "false"},
    {"\"abc\" ends with \"bc\"", "true"},
    {"{1, 2, 3} ends with 3", "true"},
    {"not true", "false"},
    {"not 1 = 2", "true"},
    {"\"12\" as integer", "12"},
    {"\"2.5\" as real", "2.5r"},
    {"\"7\" as number", "7"},
    {"2.5 as integer", "2"},
    {"3.5 as integer", "4"},
    {"12 as text", "\"12\""},
    {"0.5 as text", "\"0.5\""},
    {"20000.0 as text", "\"2.0E+4\""},
    {"{1, \"a\", 2.5} as text", "\"1a2.5\""},
    {"\"true\" as boolean", "true"},
    {"5 as list", "{5}"},
    {"class of \"x\"", "\"text\""},
    {"class of 1.5 is real", "true"},
    {"length of \"héllo\"", "5"},
    {"count of {1, 2, 3}", "3"},
    {"count \"abc\"", "3"},
    {"count items of {1, 2}", "2"},
    {"item 2 of {\"a\", \"b\", \"c\"}", "\"b\""},
    {"item -1 of {\"a\", \"b\", \"c\"}", "\"c\""},
    {"items 2 thru 3 of {1, 2, 3, 4}", "{2, 3}"},
    {"items 3 thru 2 of {1, 2, 3, 4}", "{2, 3}"},
    {"last item of {1, 2, 3}", "3"},
    {"first item of {4, 5}", "4"},
    {"second item of {4, 5}", "5"},
    {"middle item of {1, 2, 3}", "2"},
    {"rest of {1, 2, 3}", "{2, 3}"},
    {"reverse of {1, 2, 3}", "{3, 2, 1}"},
    {"character 2 of \"héllo\"", "\"é\""},
    {"characters 1 thru 3 of \"hello\"", "{\"h\", \"e\", \"l\"}"},
    {"text 2 thru 4 of \"hello\"", "\"ell\""},
    {"text 2 thru -1 of \"hello\"", "\"ello\""},
    {"words of \"Hello, big-world 3.14 don't\"", "{\"Hello\", \"big\", \"world\", \"3.14\", \"don't\"}"},
    {"word 1 of \"  ABC123 rest\"", "\"ABC123\""},
    {"last word of \"one two\"", "\"two\""},
    {"paragraphs of (\"a\" & return & \"b\" & linefeed & \"c\")", "{\"a\", \"b\", \"c\"}"},
    {"count paragraphs of \"a\nb\n\"", "2"},
    {"every character of \"ab\"", "{\"a\", \"b\"}"},
    {"set AppleScript's text item delimiters to \",\"\ntext items of \"a,b,,c\"", "{\"a\", \"b\", \"\", \"c\"}"},
    {"set text item delimiters to \"-\"\nset x to {\"a\", \"b\"} as text\nset text item delimiters to \"\"\nx", "\"a-b\""},
    {"set AppleScript's text item delimiters to {\",\", \";\"}\ntext items of \"a,b;c\"", "{\"a\", \"b\", \"c\"}"},
    {"set AppleScript's text item delimiters to \":\"\ntext item 2 of \"k:v:w\"", "\"v\""},
    {"text item delimiters of AppleScript", "\"\""},
    {"set r to {name:\"x\", age:3}\nage of r", "3"},
    {"set r to {name:\"x\", age:3}\nr's name", "\"x\""},
    {"set r to {name:\"x\", age:3}\nset age of r to 4\nr", "{name:\"x\", age:4}"},
    {"set r to {|Mixed Case|:1}\n|Mixed Case| of r", "1"},
    {"set r to {scanData:\"q\"}\nSCANDATA of r", "\"q\""},
    {"length of {a:1, b:2}", "2"},
    {"set x to 5\nset X to X + 1\nx", "6"},
    {"set l to {1, 2}\nset m to l\nset end of m to 3\nl", "{1, 2, 3}"},
    {"set l to {1, 2}\ncopy l to m\nset end of m to 3\nl", "{1, 2}"},
    {"set l to {1, 2}\nset beginning of l to 0\nset item 2 of l to 9\nl", "{0, 9, 2}"},
    {"set {a, b} to {1, 2}\nb & a", "{2, 1}"},
    {"set s to \"\"\nrepeat with i from 1 to 3\nset s to s & i\nend repeat\ns", "\"123\""},
    {"set s to \"\"\nrepeat with i from 5 to 1 by -2\nset s to s & i\nend repeat\ns", "\"531\""},
    {"set s to 0\nrepeat with x in {1, 2, 3}\nset s to s + x\nend repeat\ns", "6"},
    {"set s to \"\"\nrepeat with c in \"abc\"\nset s to c & s\nend repeat\ns", "\"cba\""},
    {"set n to 0\nrepeat 4 times\nset n to n + 1\nend repeat\nn", "4"},
    {"set n to 0\nrepeat while n < 3\nset n to n + 1\nend repeat\nn", "3"},
    {"set n to 0\nrepeat until n = 5\nset n to n + 1\nend\nn", "5"},
    {"set n to 0\nrepeat\nset n to n + 1\nif n = 7 then exit repeat\nend repeat\nn", "7"},
    {"set x to 3\nif x > 5 then\n\"big\"\nelse if x > 2 then\n\"mid\"\nelse\n\"small\"\nend if", "\"mid\""},
    {"if 1 = 2 then set y to 1\ny is 1", nullptr, -2753, "The variable y is not defined.", "y"},
    {"try\nerror \"boom\" number 42\non error m number n\n{m, n}\nend try", "{\"boom\", 42}"},
    {"try\nitem 5 of {1}\non error errText\nerrText\nend try", "\"Can’t get item 5 of {1}.\""},
    {"try\n1 / 0\nend try\n\"after\"", "\"after\""},
    {"on double(x)\nreturn x * 2\nend double\ndouble(21)", "42"},
    {"on greet(a, b)\na & \" \" & b\nend greet\ngreet(\"hi\", \"you\")", "\"hi you\""},
    {"on f()\nreturn\nend f\nf()", "missing value"},
    {"on fact(n)\nif n ≤ 1 then return 1\nreturn n * fact(n - 1)\nend fact\nfact(10)", "3628800"},
    {"property items_ : {1, -2, {a:\"x\"}}\nitems_", "{1, -2, {a:\"x\"}}"},
    {"property counter : 10\non bump()\nset counter to counter + 1\nend bump\nbump()\nbump()\ncounter", "12"},
    {"global g\non setG()\nset g to \"set\"\nend setG\nsetG()\ng", "\"set\""},
    {"on leak()\nset hidden to 1\nend leak\nleak()\nhidden", nullptr, -2753, "The variable hidden is not defined.", "hidden"},
    {"on f()\nlocal a\nset a to 1\nreturn a\nend f\nf()", "1"},
    {"tell application \"Finder\"\nset x to my helper()\nend tell\non helper()\nreturn 7\nend helper\nx", "7"},
    {"-- a comment\n# another\n(* block (* nested *) comment *)\n1 + ¬\n  2", "3"},
    {"\"tab\\tquote\\\"\"", "\"tab\tquote\"\""},
    {"{\"a\", ¬\n \"b\"}", "{\"a\", \"b\"}"},
    {"{}", "{}"},
    {"missing value", "missing value"},
    {"x", nullptr, -2753, "The variable x is not defined.", "x"},
    {"quoted form of \"it's\"", "\"'it'\\''s'\""},
    {"year of (current date)", "2024"},
    {"(month of (current date)) as integer", "3"},
    {"month of (current date) is March", "true"},
    {"weekday of (current date) as text", "\"Friday\""},
    {"day of (current date)", "1"},
    {"time string of (current date)", "\"10:20:30 AM\""},
    {"(current date) - (current date)", "0"},
    {"log \"hi\"\ndelay 2\n\"done\"", "\"done\""},
    {"with timeout of 5 seconds\nset x to 2\nend timeout\nx", "2"},
    // deep and self-referencing values neither crash nor leak
    {"set l to {}\nrepeat 100000 times\nset l to {l}\nend repeat\ncount l", "1"},
    {"set l to {1}\nset end of l to l\nset end of l to l\nl", "{1, {1}, {1, {1}}}"},
    {"set r to {a:1, b:0}\nset b of r to r\nr", "{a:1, b:{a:1, b:0}}"},
};

// The snippet's source as words, its operators spelled out ("-7 mod 3" gives
// "Minus7Mod3").
std::string snippetName(const Snippet& snippet) {
    // The first entry that fits wins, so ">=" and "<=" must stand before ">" and "<"; with ">"
    // first, "3 >= 3" would read "greater equals". The spaces around each word keep it apart from
    // its neighbours.
    static const std::pair<std::string_view, std::string_view> spelled[] = {
        {"+", " plus "},   {"-", " minus "},  {"*", " times "},  {"/", " over "},       {"^", " power "},
        {"&", " and "},    {"≥", " at least "}, {"≤", " at most "}, {">=", " at least "}, {"<=", " at most "},
        {"=", " equals "}, {"<", " less "},   {">", " greater "}, {"~", " tilde "},     {"{", " list "},
        {".", " point "}};
    std::string words;
    // Each pass removes a whole operator or a single byte, so the view shrinks every time and the
    // loop ends.
    for (std::string_view rest = snippet.source; !rest.empty();) {
        auto match = std::find_if(std::begin(spelled), std::end(spelled),
                                  [&](const auto& entry) { return rest.starts_with(entry.first); });
        if (match != std::end(spelled)) {
            words += match->second;
            rest.remove_prefix(match->first.size());
        } else {
            words += rest.front();
            rest.remove_prefix(1);
        }
    }
    // The cut comes after caseName, so it limits the finished name to 60 characters. Long scripts
    // that begin alike can therefore get the same text here.
    return testing::caseName(words).substr(0, 60);
}

// GoogleTest requires the names within one instantiation to differ, so the generator passes
// caseName the whole table and the row's index along with snippetName.
INSTANTIATE_TEST_SUITE_P(Values, SnippetTest, ::testing::ValuesIn(values),
                         [](const auto& info) { return testing::caseName(values, info.index, snippetName); });

// For "set item 3 of x to 0" the span is the target "item 3 of x" alone, not the statement.
// Messages show values instead of source, so "b of r" is reported as b of {a:1}. A list 1000
// levels deep fails as the script's result with -2706 and no range, although the values table
// builds one 100000 levels deep and only counts it. A row here may also expect a value, as the "do
// shell script" row does, because the test body is the same.
const Snippet errors[] = {
    // syntax errors: -2741 with the range of the offending token
    {"set x to", nullptr, -2741, "Expected expression but found end of script.", ""},
    {"set x 5", nullptr, -2741, "Expected “to” but found number.", "5"},
    {"if true then\n1\n", nullptr, -2741, "Expected “end” but found end of script.", ""},
    {"repeat 3\nend repeat", nullptr, -2741, "Expected “times” but found end of line.", "\n"},
    {"\"abc", nullptr, -2741, "Expected “\"” but found end of script.", "\"abc"},
    {"(* open", nullptr, -2741, "Expected “*)” but found end of script.", "(* open"},
    {"1 + + ", nullptr, -2741, "Expected expression but found end of script.", ""},
    {"set y to (1 + 2", nullptr, -2741, "Expected “)” but found end of script.", ""},
    {"on f(a, a)\nend f", nullptr, -2741, "The a parameter is specified more than once.", "a"},
    {"on f()\nend g", nullptr, -2741, "Expected “end f” but found identifier.", "g"},
    {"exit repeat", nullptr, -2741, "“exit” can only be used inside a repeat.", "exit"},
    {"set 5 to 1", nullptr, -2741, "Can’t set 5.", "5"},
    {"1 ~ 2", nullptr, -2741, "Expected expression but found unknown token “~”.", "~"},
    {"property p : f()\non f()\nrepeat\nend repeat\nend f", nullptr, -2741, "A property’s initial value must be a constant.", "f()"},
    {"considering case\nend considering", nullptr, -2741, "“considering” blocks are not supported.", "considering"},
    {"{a:1, a:2}", nullptr, -2741, "The a property is specified more than once.", "a"},
    // run-time errors with AppleScript's numbers
    {"item 4 of {1, 2, 3}", nullptr, -1728, "Can’t get item 4 of {1, 2, 3}.", "item 4 of {1, 2, 3}"},
    {"character 0 of \"ab\"", nullptr, -1728, "Can’t get character 0 of \"ab\".", "character 0 of \"ab\""},
    {"set r to {a:1}\nb of r", nullptr, -1728, "Can’t get b of {a:1}.", "b of r"},
    {"set r to {a:1}\nset b of r to 2", nullptr, -10006, "Can’t set b of {a:1} to 2.", "b of r"},
    {"\"abc\" as integer", nullptr, -1700, "Can’t make \"abc\" into type integer.", "\"abc\" as integer"},
    {"{a:1} as text", nullptr, -1700, "Can’t make {a:1} into type text.", "{a:1} as text"},
    {"1 / 0", nullptr, -2701, "Can’t divide 1 by zero.", "1 / 0"},
    {"5 mod 0", nullptr, -2701, "Can’t divide 5 by zero.", "5 mod 0"},
    {"error \"custom\" number 1001", nullptr, 1001, "custom", "error \"custom\" number 1001"},
    {"error \"plain\"", nullptr, -2700, "plain", "error \"plain\""},
    {"error number -128", nullptr, -128, "User canceled.", "error number -128"},
    {"nothere(1)", nullptr, -1708, "«script» doesn’t understand the “nothere” message.", "nothere(1)"},
    {"on f(a)\nend f\nf(1, 2)", nullptr, -1721, "{1, 2} doesn’t match the parameters {a} for f.", "f(1, 2)"},
    {"on f()\nf()\nend f\nf()", nullptr, -2706, "Stack overflow.", "f()"},
    {"keystroke \"a\"", nullptr, -1708, "«script» doesn’t understand the “keystroke” message.", "keystroke \"a\""},
    {"repeat with i from 1 to 3 by 0\nend repeat", nullptr, -2700, nullptr, "0"},
    {"tell application \"Safari\"\ndo JavaScript \"1\" in current tab of first window\nend tell", nullptr, -1728,
     "Can’t get application \"Safari\".", "do JavaScript \"1\" in current tab of first window"},
    {"tell application \"Microsoft Excel\" to set value of range \"A1\" of active sheet to 1", nullptr, -1728,
     "Can’t get application \"Microsoft Excel\".", "value of range \"A1\" of active sheet"},
    {"set x to {1, 2}\nset item 3 of x to 0", nullptr, -10006, "Can’t set item 3 of {1, 2} to 0.", "item 3 of x"},
    {"do shell script \"x\"\n", "\"\""},
    {"set l to {}\nrepeat 1000 times\nset l to {l}\nend repeat\nl", nullptr, -2706, "Stack overflow.", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Errors, SnippetTest, ::testing::ValuesIn(errors),
                         [](const auto& info) { return testing::caseName(errors, info.index, snippetName); });

// Characters and text items are found by scanning to them, not by splitting
// the whole text: every index form, from both ends, past both ends.
const Snippet textPieces[] = {
    {"character -1 of \"héllo\"", "\"o\""},
    {"character -5 of \"héllo\"", "\"h\""},
    {"character 6 of \"hello\"", nullptr, -1728, "Can’t get character 6 of \"hello\".", "character 6 of \"hello\""},
    {"character -3 of \"ab\"", nullptr, -1728, "Can’t get character -3 of \"ab\".", "character -3 of \"ab\""},
    {"last character of \"héllo\"", "\"o\""},
    {"first character of \"\"", nullptr, -1728, "Can’t get character 1 of \"\".", "first character of \"\""},
    {"middle character of \"abcd\"", "\"b\""},
    {"characters -3 thru -1 of \"héllo\"", "{\"l\", \"l\", \"o\"}"},
    {"text -3 thru 2 of \"héllo\"", "\"él\""},
    {"item 2 of \"abc\"", "\"b\""},
    {"character 2 of 1234", "\"2\""},
    {"set AppleScript's text item delimiters to \", \"\ntext item -1 of \"a, b, c\"", "\"c\""},
    {"set AppleScript's text item delimiters to \",\"\ntext items 2 thru 3 of \"a,b,,c\"", "{\"b\", \"\"}"},
    {"set AppleScript's text item delimiters to \",\"\ntext items -1 thru 3 of \"a,b,,c\"", "{\"\", \"c\"}"},
    {"set AppleScript's text item delimiters to \",\"\ntext item 3 of \"a,b\"", nullptr, -1728,
     "Can’t get text item 3 of \"a,b\".", "text item 3 of \"a,b\""},
    {"set AppleScript's text item delimiters to \",\"\nlast text item of \"a,b,\"", "\"\""},
    {"set AppleScript's text item delimiters to \",\"\nmiddle text item of \"x,y,z\"", "\"y\""},
    {"set AppleScript's text item delimiters to \",\"\ntext item 1 of \"\"", "\"\""},
    {"text item 1 of \"\"", "\"\""},
    {"text item 2 of \"ab\"", "\"b\""},
    {"set s to \"ab\"\nrepeat 20 times\nset s to s & s\nend repeat\n(character -1 of s) & (length of s)", "\"b2097152\""},
};

// In these rows a negative index counts from the end and a reversed span is put in order: in "text
// -3 thru 2" of the five-character "héllo", -3 is character 3, so characters 2 to 3 give "él". The
// middle of an even count is the lower one, "b" in "abcd". Doubling "ab" 20 times gives 2 * 2^20 =
// 2097152 characters, the length in the last row.
INSTANTIATE_TEST_SUITE_P(TextPieces, SnippetTest, ::testing::ValuesIn(textPieces),
                         [](const auto& info) { return testing::caseName(textPieces, info.index, snippetName); });

// Untrusted source runs within its budgets; no `try` of the script keeps it
// going past them.
TEST(AppleScriptTest, StepBudgetEndsAnEndlessLoopEvenInsideTry) {
    // Every pass raises an error that the script's own try swallows, so the loop has no exit of
    // its own. The error for the spent budget must get through that try; if it were caught like
    // "again", execute would not return.
    auto script = AppleScript::create("repeat\ntry\nerror \"again\"\non error\nset x to 1\nend try\nend repeat");
    ScriptHooks hooks;
    hooks.stepBudget = 500;
    script->setHooks(std::move(hooks));
    auto result = script->execute();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().number, -1712);
}

TEST(AppleScriptTest, SizeBudgetStopsATextFromGrowingPastIt) {
    // Forty doublings of "ab" would need 2 * 2^40 = 2^41 characters, while the 11th already
    // reaches 2 * 2^11 = 4096. Were the error caught by the try, the last line would return a
    // length, so the ASSERT below tells the two outcomes apart.
    auto script = AppleScript::create("set s to \"ab\"\ntry\nrepeat 40 times\nset s to s & s\nend repeat\nend try\nlength of s");
    ScriptHooks hooks;
    hooks.sizeBudget = 4096;
    script->setHooks(std::move(hooks));
    auto result = script->execute();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().number, -108);
    EXPECT_EQ(result.error().message, "Out of memory.");
}

TEST(AppleScriptTest, ErrorRangesCountUtf16Units) {
    // "é" is one UTF-16 unit, "😀" two; the range starts after both.
    auto script = AppleScript::create("set s to \"é😀\"\nundefinedName");
    ASSERT_TRUE(script);
    auto result = script->execute();
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().range);
    // Nine units of "set s to ", the opening quote, one for é, two for the emoji, the closing
    // quote and the line break make 15. Counting UTF-8 bytes would give 18 and counting code
    // points 14, so the three ways cannot be confused.
    EXPECT_EQ(result.error().range->location, 15u);
    EXPECT_EQ(result.error().range->length, 13u);
}

TEST(AppleScriptTest, CreateRefusesTextThatIsNotUtf8) {
    // The byte FF cannot occur in UTF-8, and create already refuses it, before any compile.
    EXPECT_FALSE(AppleScript::create("set x to \"\xff\""));
    // The explicit length keeps the zero byte in the string; built from the literal alone it would
    // be just "1". The zero byte is refused although it is legal UTF-8.
    EXPECT_FALSE(AppleScript::create(std::string("1\0", 2)));
    EXPECT_TRUE(AppleScript::create(""));
}

TEST(AppleScriptTest, FailedCompileKeepsTheEarlierCompiledForm) {
    auto script = AppleScript::create("on scan_received(a, b)\nreturn 1\nend scan_received");
    ASSERT_TRUE(script->compile());
    EXPECT_TRUE(script->isCompiled());
    auto broken = AppleScript::create("on scan_received(");
    // create accepts this text because it is valid UTF-8. Its grammar is checked by compile, which
    // returns the error and leaves isCompiled false.
    auto error = broken->compile();
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().number, -2741);
    EXPECT_FALSE(broken->isCompiled());
}

// Every recursive form of the syntax, repeated far past the nesting limit,
// is refused as a syntax error while compiling; none exhausts the stack.
TEST(AppleScriptTest, DeeplyNestedFormsAreRefusedWhileCompiling) {
    // The script: `prefix`, then `open` many times, `middle`, and `close`
    // as many times.
    struct Form {
        const char* open;
        const char* middle;
        // Stays empty for prefix forms, which need nothing to end them.
        const char* close = "";
    };
    // Each open text is repeated directly after itself, so its trailing blank or line break
    // matters: "- " repeated stays a row of minus signs, while "--" would begin a comment.
    const Form forms[] = {
        {"item 1 of ", "{1}"},
        {"character 1 of ", "\"a\""},
        {"length of ", "\"a\""},
        {"every item of ", "{1}"},
        {"end of ", "{1}"},
        {"first item of ", "{1}"},
        {"text 1 thru 1 of ", "\"a\""},
        {"x's ", "x"},
        {"(", "1", ")"},
        {"- ", "1"},
        {"not ", "true"},
        {"{", "1", "}"},
        {"2 ^ ", "2"},
        {"if true then\n", "set y to 1\n", "end if\n"},
    };
    const auto script = [](const Form& form, int levels) {
        // An if block is a statement and cannot stand after "set y to ", so it starts the source
        // itself, while the other forms are expressions. With "(" and two levels the source is
        // "set x to {1}" followed by "set y to ((1))".
        std::string source = std::string_view(form.open).starts_with("if") ? "" : "set x to {1}\nset y to ";
        for (int level = 0; level < levels; ++level) source += form.open;
        source += form.middle;
        for (int level = 0; level < levels; ++level) source += form.close;
        return AppleScript::create(source);
    };
    for (const auto& form : forms) {
        // 40 levels have to compile and 15000 have to be refused, which brackets the limit without
        // fixing its value.
        EXPECT_TRUE(script(form, 40)->compile()) << form.open;
        const auto compiled = script(form, 15000)->compile();
        ASSERT_FALSE(compiled) << form.open;
        EXPECT_EQ(compiled.error().number, -2741) << form.open;
        EXPECT_EQ(compiled.error().message, "The script is nested too deeply.") << form.open;
    }
}

// Each operator of a run makes the tree one level deeper, and running it one
// call deeper: a run past the nesting limit is refused while compiling, as a
// nested form is, and a shorter one compiles and runs.
TEST(AppleScriptTest, ARunOfOperatorsPastTheNestingLimitIsRefusedWhileCompiling) {
    // `operand` after the first 1 `terms` times.
    const auto script = [](std::string_view operand, int terms) {
        // The handler lets the run be compiled first and evaluated later by an event. Two terms of
        // " + 1" give "return 1 + 1 + 1".
        std::string source = "on f()\nreturn 1";
        for (int term = 0; term < terms; ++term) source += operand;
        return AppleScript::create(source + "\nend f");
    };
    for (const char* operand : {" + 1", " * 1", " & 1", " and true", " or true", " = 1", " as text"}) {
        auto fits = script(operand, 100);
        ASSERT_TRUE(fits->compile()) << operand;
        // Only success is checked, since the values differ by operator: 100 terms of " + 1" sum to
        // 101, while " & 1" builds a list of 101 items.
        EXPECT_TRUE(fits->executeAppleEvent(Descriptor::subroutineEvent("f", {}))) << operand;
        const auto compiled = script(operand, 100000)->compile();
        ASSERT_FALSE(compiled) << operand;
        EXPECT_EQ(compiled.error().number, -2741) << operand;
        EXPECT_EQ(compiled.error().message, "The script is nested too deeply.") << operand;
    }
}

TEST(AppleScriptTest, PropertiesKeepTheirValuesBetweenCalls) {
    auto script = AppleScript::create("property calls : 0\non tick()\nset calls to calls + 1\nreturn calls\nend tick");
    ASSERT_TRUE(script->compile());
    auto event = Descriptor::subroutineEvent("tick", {});
    // The same event is sent twice. The property's initial 0 is not applied again at each call, so
    // the second call finds 1 and returns 2.
    EXPECT_EQ(script->executeAppleEvent(event)->integerValue(), 1);
    EXPECT_EQ(script->executeAppleEvent(event)->integerValue(), 2);
}

TEST(AppleScriptTest, DelayAndLogGoThroughTheHooks) {
    // A bare delay passes 0 to the hook. log hands over a text without quotes but a list in its
    // source form, so "one" arrives plain while the "b" inside the list keeps its quotes.
    auto script = AppleScript::create("delay 1.5\ndelay\nlog \"one\"\nlog {1, \"b\"}");
    std::vector<double> sleeps;
    std::vector<std::string> lines;
    // The two lambdas hold references to the vectors above, so the script must not run once those
    // are gone. The clock in the middle stays empty; nothing in this script asks for the date.
    script->setHooks({[&](double s) { sleeps.push_back(s); }, {}, [&](const std::string& l) { lines.push_back(l); }});
    ASSERT_TRUE(script->execute());
    EXPECT_EQ(sleeps, (std::vector<double>{1.5, 0}));
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "{1, \"b\"}"}));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(AppleScriptTest, HalfWrittenDelimiterPhraseIsASyntaxErrorInsideTheSource) {
    // Found by the parser fuzz target: the phrase used to be taken as complete.
    std::string source = "set x to AppleScript's text ito";
    auto script = AppleScript::create(source);
    auto result = script->compile();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().number, -2741);
    ASSERT_TRUE(result.error().range);
    // The text ends inside the phrase, so a range reaching for the words that should follow would
    // run past the source. The two sides compare directly because ASCII has one UTF-16 unit per
    // byte.
    EXPECT_LE(result.error().range->location + result.error().range->length, source.size());
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(AppleScriptTest, OverlongUtf8DigitIsNotANumber) {
    // Found by the parser fuzz target: C0 B0 decoded as "0" and the lexer
    // then made empty number tokens forever. Such text never reaches the
    // parser through AppleScript::create, which refuses it.
    EXPECT_FALSE(AppleScript::create("set x to \xC0\xB0"));
    try {
        // Called directly, the lexer throws, where compile returns an error object. C0 B0 carries
        // the payload bits 00000 and 110000, which make 0x30, the digit 0, in two bytes although
        // one is enough; UTF-8 forbids such forms.
        ascript::Lexer("1 + \xC0\xB0").tokenize();
        FAIL() << "an overlong sequence is not a token";
    } catch (const ScriptException& e) {
        EXPECT_EQ(e.number(), -2741);
        // "1 + " takes offsets 0 to 3, so 4 is the position of the byte C0, the first of the
        // refused sequence.
        EXPECT_EQ(e.begin(), 4u);
    }
}

}  // namespace
}  // namespace platform
