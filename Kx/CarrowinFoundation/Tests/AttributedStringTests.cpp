/*
 * Exercises text with attributes: reading and writing it as HTML, applying attributes to all of it
 * or to matches, and joining pieces. Most tests are tables whose expected values are put together
 * from the small attribute constants below with + and |. Equality is the main check, and it works
 * because equal neighbouring runs are merged, so the way a value was built does not show. HTML is
 * judged by reading it back, not by comparing markup. Several tests also keep a copy or the
 * original to show that an operation did not change it.
 */
#include "Kx/CarrowinFoundation/AttributedString.hpp"
#include "Kx/CarrowinFoundation/Tests/KxLogCapture.hpp"

#include <gtest/gtest.h>

using namespace carrowin;
using platform::Value;

namespace {

using A = AttributedString;
using Attributes = AttributedString::Attributes;

// A trait that is off is left out, not stored as false, since a stored false would make the
// dictionaries unequal.
Attributes font(bool bold, bool italic) {
    Value::Dictionary traits;
    if (bold) traits["bold"] = true;
    if (italic) traits["italic"] = true;
    return {{"font", traits}};
}
const Attributes bold = font(true, false);
const Attributes italic = font(false, true);
const Attributes boldItalic = font(true, true);
const Attributes underline{{"underlineStyle", 1}};
const Attributes strike{{"strikethroughStyle", 1}};
Attributes color(const std::string& value) { return {{"foregroundColor", value}}; }
Attributes link(const std::string& value) { return {{"link", value}}; }

// On a shared key the right side replaces the left, with no merging inside the value. bold |
// italic would hold the "font" entry of italic alone, which is why boldItalic is built by
// font(true, true).
Attributes operator|(Attributes left, const Attributes& right) {
    for (const auto& [key, value] : right) left.insert_or_assign(key, value);
    return left;
}

A b(const std::string& text) { return A(text, bold); }

const std::string eAcute = "\xC3\xA9";           // U+00E9, two bytes
const std::string grinning = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16
const std::string sharpS = "\xC3\x9F";           // U+00DF

} // namespace

TEST(AttributedStringTest, HtmlReadsTheSupportedMarkupAndRoundTrips) {
    struct Case {
        std::string html;
        A expected;
    };
    // Rows worth knowing: a second <p> closes the open one, and the end of the text closes what is
    // left, adding a newline that is not bold. In "<b>x<i>y</b>z</i>" the </b> also ends the
    // italic, so z is plain. White space collapses across tags, so "<b>a </b> b" keeps only the
    // bold space. An unknown entity, or one without its semicolon, stays as text, and so does a
    // "<" that starts no tag.
    const Case cases[] = {
        {"<p><b>Hello</b></p>", A("Hello", bold) + "\n"},
        {"<strong>a</strong><em>b</em><b><i>c</i></b>", A("a", bold) + A("b", italic) + A("c", boldItalic)},
        {"<u>u</u><s>s</s><strike>t</strike><del>d</del>", A("u", underline) + A("std", strike)},
        {"<font color=\"#ff0000\">red</font> <a href=\"https://x.test/?a=1&amp;b=2\">go</a>",
         A("red", color("#ff0000")) + " " + A("go", link("https://x.test/?a=1&b=2"))},
        {"<a href=\"u\"><font color=\"blue\"><b><u>all</u></b></font></a>",
         A("all", link("u") | color("blue") | bold | underline)},
        {"a<br>b<br/>c", A("a\nb\nc")},
        {"<p>one</p><p>two</p>", A("one\ntwo\n")},
        {"<p>open<p><b>unclosed", A("open\n") + A("unclosed", bold) + "\n"},
        {"&lt;t&gt; &amp; &quot;q&quot; &#233;&#xE9; &#x1F600; &nbsp;x &bogus; &amp",
         A("<t> & \"q\" " + eAcute + eAcute + " " + grinning + " \u00A0x &bogus; &amp")},
        {"  Hello \n\t  world  ", A("Hello world")},
        {"<b>a </b> b", A("a ", bold) + "b"},
        {"<pre>\n  two  spaces\n</pre>after", A("  two  spaces\nafter")},
        {"<span style=\"white-space: pre-wrap\"> kept\n</span>", A(" kept\n")},
        {"<!DOCTYPE html><html><head><title>T</title><style>b{}</style></head><body><!-- note -->"
         "<script>if (a<b) x();</script>Text</body></html>",
         A("Text")},
        {"<b>x<i>y</b>z</i>", A("x", bold) + A("y", boldItalic) + "z"},
        {"<FONT COLOR=blue>x</FONT><a href='u v'>y</a>", A("x", color("blue")) + A("y", link("u v"))},
        {"<b>" + eAcute + grinning + "</b>x", A(eAcute + grinning, bold) + "x"},
        {"a < b, 1<2 </ c", A("a < b, 1<2 </ c")},
        {"", A()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        const A read = A::fromHtml(c.html);
        EXPECT_EQ(read, c.expected);
        const auto html = read.toHtml();
        ASSERT_TRUE(html);
        // The written markup may differ from the row's, so it is read again and the values are
        // compared.
        EXPECT_EQ(A::fromHtml(*html), read) << *html;
    }
}

TEST(AttributedStringTest, WrittenHtmlReadsBackUnchanged) {
    // Reading collapses white space, so the writer has to protect repeated spaces, tabs, line ends
    // and text that begins or ends with them. The empty link is there because a link with no
    // target still differs from no link.
    const A cases[] = {
        A(),
        A("plain"),
        A("  leading\n\ttab  two spaces\r\nCRLF\r\n\nend  "),
        A("\"quoted\" <&> 'x'", bold) + A(" ", italic) + A("\n", underline),
        A("a", bold) + A("b", boldItalic) + A("c", italic | strike) + A("d", underline | strike),
        A("here", link("https://x.test/?q=\"a\"&b=<c>") | color("#00ff00")) + " " + A("there", link("")),
        A(eAcute + grinning, color("red")) + sharpS,
    };
    for (const auto& value : cases) {
        SCOPED_TRACE(value.description());
        const auto html = value.toHtml();
        ASSERT_TRUE(html);
        EXPECT_EQ(A::fromHtml(*html), value) << *html;
    }
}

TEST(AttributedStringTest, HtmlOfPlainTextIsADocumentHoldingTheEscapedText) {
    const auto html = A("a < b & c").toHtml();
    ASSERT_TRUE(html);
    EXPECT_TRUE(html->starts_with("<!DOCTYPE html>")) << *html;
    // Only the start and the escaped text are fixed; the markup between them is free to change.
    EXPECT_NE(html->find("a &lt; b &amp; c"), std::string::npos) << *html;
}

TEST(AttributedStringTest, AttributesWithoutAnHtmlFormAreLeftOutOfIt) {
    // Neither "custom" nor "kern" has an HTML form, and an underline style of 0 means no
    // underline. Leaving them out is no failure: toHtml() still gives a result, and y keeps its
    // bold.
    const A value = A("x", Attributes{{"custom", 5}, {"underlineStyle", 0}}) + A("y", bold | Attributes{{"kern", 2.0}});
    const auto html = value.toHtml();
    ASSERT_TRUE(html);
    EXPECT_EQ(A::fromHtml(*html), A("x") + A("y", bold)) << *html;
}

TEST(AttributedStringTest, UnterminatedMarkupGivesTheHtmlAsPlainTextAndALogLine) {
    // Each row ends inside something still open: a tag, a comment, a quoted value or a
    // declaration. In the third the quote is never closed, so the later ">" characters belong to
    // the value and end no tag.
    for (const std::string html : {"bold <b", "text <!-- comment", "<a href=\"x>y</a>", "<!DOCTYPE html"}) {
        SCOPED_TRACE(html);
        // A new capture for each row, so a line logged for an earlier row cannot satisfy the
        // check.
        carrowin::testing::KxLogCapture log;
        EXPECT_EQ(A::fromHtml(html), A(html));
        // The message is matched letter for letter, spelling included, so changing it in the code
        // means changing it here.
        EXPECT_TRUE(log.contains("Failed to create attibuted string from html: \"" + html + "\":")) << log.text();
    }
}

TEST(AttributedStringTest, HtmlThatIsNotUtf8IsPlainTextWithoutALogLine) {
    carrowin::testing::KxLogCapture log;
    // The byte FF never occurs in UTF-8. A hex escape takes in every hex digit that follows, and
    // it ends here only because "<" is not one.
    const std::string html = "\xFF<b>x</b>";
    const A read = A::fromHtml(html);
    EXPECT_EQ(read, A(html));
    // Has to come before toHtml() below, which does log a line with "Failed".
    EXPECT_FALSE(log.contains("Failed")) << log.text();

    // Such text has no HTML form either.
    EXPECT_FALSE(read.toHtml());
    EXPECT_TRUE(log.contains("Failed to create html from attibuted string: \"")) << log.text();
}

TEST(AttributedStringTest, WholeTextAttributesAddToACopy) {
    const A original = A("a", bold | underline) + "b";
    // Compared at the end to show that none of the calls changed the value they were made on.
    const A held = original;

    EXPECT_EQ(original.underlined(), A("a", bold | underline) + A("b", underline));
    EXPECT_EQ(original.struckthrough(), A("a", bold | underline | strike) + A("b", strike));
    // A key already set takes the new value; other keys stay.
    const Attributes red = color("red") | Attributes{{"underlineStyle", 2}};
    // The underline style of "a" goes from 1 to 2 and its bold stays, while "b" had no attributes
    // and gets exactly the new ones.
    EXPECT_EQ(original.applying(red), A("a", bold | red) + A("b", red));
    EXPECT_EQ(original, held);

    // Empty text has no character to carry an attribute, so nothing is added and it stays equal to
    // A().
    EXPECT_EQ(A().underlined(), A());
    EXPECT_EQ(A().struckthrough(), A());
    EXPECT_EQ(A("x").applying({}), A("x"));
}

TEST(AttributedStringTest, SetGivesTheWholeTextTheAttributes) {
    EXPECT_EQ(set("abc", bold), A("abc", bold));
    // A run is written as {{start, length}, attributes}.
    EXPECT_EQ(set("abc", bold).runs(), (std::vector<A::Run>{{{0, 3}, bold}}));
    EXPECT_EQ(set("", bold), A());
}

TEST(AttributedStringTest, PatternMatchesGetTheAttributes) {
    struct Case {
        std::string text;
        std::string pattern;
        RegularExpression::Options options;
        A expected;
    };
    // In "aaaa" the two matches of "aa" touch and merge into one bold run. The pattern "x*"
    // matches "ab" only with empty ranges, which change nothing. Case counts unless the option
    // says otherwise.
    const Case cases[] = {
        {"abc abc", "b", 0, A("a") + b("b") + "c a" + b("b") + "c"},
        {"Hello hello", "hello", RegularExpression::caseInsensitive, b("Hello") + " " + b("hello")},
        {"Hello hello", "hello", 0, A("Hello ") + b("hello")},
        {"a1b22", "\\d+", 0, A("a") + b("1") + "b" + b("22")},
        // Matches after characters of two and four UTF-8 bytes (one and two
        // UTF-16 units) land on the right bytes.
        {eAcute + grinning + "x" + grinning, grinning, 0, A(eAcute) + b(grinning) + "x" + b(grinning)},
        {grinning + eAcute + grinning + "x", "x", 0, A(grinning + eAcute + grinning) + b("x")},
        {"aaaa", "aa", 0, b("aaaa")},
        {"ab", "x*", 0, A("ab")},
        {"", "a", 0, A()},
        {"", ".*", 0, A()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " ~ " + c.pattern);
        const A original(c.text);
        EXPECT_EQ(original.applyingToRangesMatching(bold, c.pattern, c.options), c.expected);
        EXPECT_EQ(original, A(c.text));
    }
}

TEST(AttributedStringTest, PatternThatDoesNotCompileGivesBackTheValue) {
    carrowin::testing::KxLogCapture log;
    const A value = A("a[b", italic) + "c";
    EXPECT_EQ(value.applyingToRangesMatching(bold, "[b"), value);
    // The bad pattern must not show up in the log. The value's own text also contains "[b", so
    // logging that would be noticed too.
    EXPECT_FALSE(log.contains("[b")) << log.text();
}

TEST(AttributedStringTest, OccurrencesAreFoundLiterally) {
    struct Case {
        std::string text;
        std::string needle;
        A expected;
    };
    // Characters special to a pattern are plain text here: "a.b" does not match "axb". A regular
    // expression quotes text between \Q and \E, so a needle holding \E would end such a quote
    // early. The search goes on after each match, so "aaa" has one "aa" and a plain last letter.
    // An empty needle matches nothing.
    const Case cases[] = {
        {"a.b axb", "a.b", b("a.b") + " axb"},
        {"a(b[c", "(b[", A("a") + b("(b[") + "c"},
        {"aaa", "aa", b("aa") + "a"},
        {"ABC abc", "abc", A("ABC ") + b("abc")},
        // A quote end inside the text is text too.
        {"x\\Ey \\E", "\\E", A("x") + b("\\E") + "y " + b("\\E")},
        {"a\\E(b", "\\E(", A("a") + b("\\E(") + "b"},
        {"Stra" + sharpS + "e stra" + sharpS + "e", sharpS, A("Stra") + b(sharpS) + "e stra" + b(sharpS) + "e"},
        {grinning + grinning, grinning, b(grinning + grinning)},
        {"abc", "", A("abc")},
        {"", "a", A()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.needle);
        EXPECT_EQ(A(c.text).applyingToOccurrencesOf(bold, c.needle), c.expected);
    }
}

TEST(AttributedStringTest, ConcatenationKeepsBothSidesAttributes) {
    const A left("ab", bold);
    const A right("cd", italic);

    const A joined = left + right + "ef";
    EXPECT_EQ(joined.string(), "abcdef");
    // The plain "ef" does not take over the italic before it but becomes a run without attributes,
    // so the runs cover the whole text.
    EXPECT_EQ(joined.runs(), (std::vector<A::Run>{{{0, 2}, bold}, {{2, 2}, italic}, {{4, 2}, {}}}));
    EXPECT_EQ(left, A("ab", bold));
    EXPECT_EQ(right, A("cd", italic));

    // Equal neighbours become one run, so equal values compare equal.
    EXPECT_EQ((A("a", bold) + A("b", bold)).runs(), (std::vector<A::Run>{{{0, 2}, bold}}));
    // Adding empty text must leave no empty run behind, or the values would differ.
    EXPECT_EQ(A("a") + "" + A(), A("a"));
}

TEST(AttributedStringTest, CompoundAssignmentLeavesOtherHoldersAlone) {
    A value("a", bold);
    const A held = value;
    value += A("b", italic);
    value += "c";
    EXPECT_EQ(value, A("a", bold) + A("b", italic) + "c");
    // The copy was made before the appends and must not see them, even though += changes the value
    // in place.
    EXPECT_EQ(held, A("a", bold));

    // Source and target are the same object here, so the append must not read text or runs that it
    // has already changed.
    value += value;
    EXPECT_EQ(value.string(), "abcabc");
    // Offset 3 is the "a" that opens the second copy, still bold, and offset 5 is its "c", which
    // never had attributes.
    EXPECT_EQ(value.attributes(3), bold);
    EXPECT_EQ(value.attributes(5), Attributes{});
}
