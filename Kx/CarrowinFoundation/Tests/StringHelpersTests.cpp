#include "Kx/CarrowinFoundation/RegularExpression.hpp"
#include "Kx/CarrowinFoundation/StringHelpers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <stdexcept>

using namespace carrowin;

namespace {
const std::string shEAcute = "\xC3\xA9";            // U+00E9
const std::string shECombining = "e\xCC\x81";       // e + U+0301
const std::string shFlagDe = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // two regional indicators
} // namespace

TEST(StringHelpersTest, CharactersAreGraphemeClusters) {
    EXPECT_EQ(characterCount(""), 0);
    EXPECT_EQ(characterCount("abc"), 3);
    EXPECT_EQ(characterCount(shECombining + "x"), 2);
    EXPECT_EQ(characterCount(shFlagDe), 1);
    EXPECT_EQ(characterCount("a\r\nb"), 3);
}

TEST(StringHelpersTest, SplitIntoPieces) {
    using List = std::vector<std::string>;
    EXPECT_EQ(split("abcde", 2), (List{"ab", "cd", "e"}));
    EXPECT_EQ(split("abcd", 2), (List{"ab", "cd"}));
    EXPECT_EQ(split("", 2), List{});
    EXPECT_EQ(split("abc", -1), List{});
    EXPECT_EQ(split("abc", 0), List{});
    EXPECT_EQ(split(shECombining + "x" + shFlagDe, 2), (List{shECombining + "x", shFlagDe}));
}

TEST(StringHelpersTest, SubstringAndCharacterAt) {
    struct Case {
        std::string text;
        int64_t from;
        int64_t length;
        std::string expected;
    };
    const Case cases[] = {
        {"abc", 3, 1, ""},     {"abc", 7, 2, ""},      {"abcdef", 2, 100, "cdef"}, {"abcdef", 0, 0, ""},
        {"abcdef", 1, 2, "bc"}, {"x" + shECombining + "y", 1, 1, shECombining},
        {"abc", 0, std::numeric_limits<int64_t>::max(), "abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(substring(c.text, c.from, c.length), c.expected) << c.text << " " << c.from << " " << c.length;
    }
    EXPECT_EQ(character("abc", 3), "");
    EXPECT_EQ(character("abc", -1), "");
    EXPECT_EQ(character("abc", 1), "b");
    EXPECT_EQ(character("a\r\nb", 1), "\r\n");
}

TEST(StringHelpersTest, SliceBetweenDelimiters) {
    EXPECT_EQ(slice("x[1]y", "[", "]"), "1");
    EXPECT_EQ(slice("[]", "[", "]"), "");
    EXPECT_EQ(slice("x[1", "[", "]"), std::nullopt);
    EXPECT_EQ(slice("x]1[", "[", "]"), std::nullopt);
    EXPECT_EQ(slice("<a><b>", "<", ">"), "a");
    EXPECT_EQ(slice("ab", "", "b"), std::nullopt);
    // "to" is searched only after the end of "from", not inside it.
    EXPECT_EQ(slice("aXa", "aX", "a"), "");
    EXPECT_EQ(slice("key=value;", "key=", ";"), "value");
}

TEST(StringHelpersTest, IntegerParsing) {
    struct Case {
        const char* text;
        int64_t expected;
    };
    const Case cases[] = {
        {"", 7},
        {"+", 7},
        {"-", 7},
        {" 12", 7},
        {"12 ", 7},
        {"12a", 7},
        {"1.5", 7},
        {"0x10", 7},
        {"++1", 7},
        {"9223372036854775808", 7},
        {"-9223372036854775809", 7},
        {"\xD9\xA1", 7},  // Arabic-Indic one is no ASCII digit
        {"+12", 12},
        {"-12", -12},
        {"007", 7},
        {"0", 0},
        {"-0", 0},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toInteger(c.text, 7), c.expected) << '"' << c.text << '"';
    }
}

TEST(StringHelpersTest, HexStringOfCharacterCodes) {
    EXPECT_EQ(hexString("AZ"), "415A");
    EXPECT_EQ(hexString(""), "");
    EXPECT_EQ(hexString(shEAcute + "1"), "0031");
    EXPECT_EQ(hexString(shECombining + "1"), "6531");
    EXPECT_EQ(hexString("\r\n"), "0D");
    EXPECT_EQ(hexString(std::string("\0a", 2)), "0061");
}

TEST(StringHelpersTest, PercentEncodingForWebForms) {
    struct Case {
        std::string text;
        bool plusForSpace;
        std::string expected;
    };
    const Case cases[] = {
        {"a b&c", false, "a%20b%26c"},
        {"a b&c", true, "a+b%26c"},
        {"\xC3\xBC", false, "\xC3\xBC"},  // ü is a letter
        {shECombining, false, shECombining},    // marks stay
        {"\xD9\xA1", false, "\xD9\xA1"},    // numbers of any script stay
        {"*-._", false, "*-._"},
        {"~+=/?:@", false, "%7E%2B%3D%2F%3F%3A%40"},
        {"\xE2\x82\xAC", false, "%E2%82%AC"},  // the euro sign is a symbol
        {"a+b", true, "a%2Bb"},               // a literal plus never reads as a space
        {"", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(addingPercentEncodingForWebForm(c.text, c.plusForSpace), c.expected) << c.text;
    }
    EXPECT_EQ(addingPercentEncodingForWebForm("\xFF"), std::nullopt);
}

TEST(StringHelpersTest, UrlRequests) {
    const auto request = urlRequest("https://example.com/upload.php?a=1&b=%20#x");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url, "https://example.com/upload.php?a=1&b=%20#x");
    EXPECT_EQ(request->timeoutInterval, 60);
    EXPECT_EQ(request->cachePolicy, UrlRequest::CachePolicy::useProtocolCachePolicy);
    EXPECT_TRUE(urlRequest("relative/path"));
    for (const char* bad : {"", "http://exa mple.com", "http://x/%2", "http://x/%zz", "1http://x", "ht tp://x",
                            "http://x/\xC3\xBC", "http://x/\"q\""}) {
        EXPECT_FALSE(urlRequest(bad)) << bad;
    }
}

TEST(StringHelpersTest, CaseInsensitiveAndOrderedSearch) {
    EXPECT_TRUE(containsCaseInsensitive("Hello World", "WORLD"));
    EXPECT_TRUE(containsCaseInsensitive("STRASSE", "stra\xC3\x9F" "e"));  // ß folds to ss
    EXPECT_FALSE(containsCaseInsensitive("Hello", "bye"));

    EXPECT_TRUE(contains("a-b-c", {}));
    EXPECT_TRUE(contains("a-b-c", {"a", "c"}));
    EXPECT_FALSE(contains("a-b-c", {"c", "a"}));
    EXPECT_FALSE(contains("aa", {"aa", "a"}));  // occurrences never overlap
    EXPECT_TRUE(contains("aaa", {"aa", "a"}));
    EXPECT_FALSE(contains("A-B", {"a", "b"}));
    EXPECT_TRUE(contains("A-B", {"a", "b"}, caseInsensitive));
}

TEST(StringHelpersTest, PaddingRepeatsThePadWhole) {
    EXPECT_EQ(padding("ab", 5, "xy", false), "abxyxyxy");
    EXPECT_EQ(padding("ab", 5, "0", true), "000ab");
    EXPECT_EQ(padding("abcdef", 3, "x", true), "abcdef");
    EXPECT_EQ(padding(shECombining, 2, " ", false), shECombining + " ");
    EXPECT_EQ(padding("7", 3, "", true), "7");
}

TEST(StringHelpersTest, PathExtensionsOnPlainText) {
    struct Case {
        std::string text;
        std::optional<std::string> ext;
        std::optional<std::string> add;
        std::string inPlace;
        std::string copied;
    };
    const Case cases[] = {
        {"dir.old/file", std::nullopt, std::nullopt, "dir", "dir"},
        {"file", std::nullopt, std::nullopt, "file", "file"},
        {"name.txt", std::nullopt, "txt", "name.txt", "name.txt"},
        {"name.txt", "csv", "txt", "name.txt.txt", "name.txt"},
        {"name.csv", "csv", "txt", "name.txt", "name.txt"},
        {"namecsv", "csv", std::nullopt, "namecsv", "namecsv"},
        {"a.b.c", std::nullopt, std::nullopt, "a.b", "a.b"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        removePathExtension(text, c.ext, c.add);
        EXPECT_EQ(text, c.inPlace) << c.text;
        EXPECT_EQ(removingPathExtension(c.text, c.ext, c.add), c.copied) << c.text;
    }
    EXPECT_EQ(makeSureIfPathExtension("log.zip", "zip"), "log.zip");
    EXPECT_EQ(makeSureIfPathExtension("log", "zip"), "log.zip");
    EXPECT_EQ(makeSureIfPathExtension("logzip", "zip"), "logzip.zip");
}

TEST(StringHelpersTest, PatternMatchOperator) {
    EXPECT_TRUE(matchesPattern("FW 1.23", "\\d+\\.\\d+"));
    EXPECT_FALSE(matchesPattern("FW x", "\\d+"));
    EXPECT_FALSE(matchesPattern("(", "("));  // does not compile: false, no crash
}

TEST(RegularExpressionTest, CaptureGroupsAndUtf16Ranges) {
    const RegularExpression groups("(a)|(b)");
    EXPECT_EQ(groups.matchValues("ab"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(RegularExpression("\\d+").matchValues("12 34"), std::vector<std::string>{});

    const RegularExpression version("V(\\d+)\\.(\\d+)");
    EXPECT_EQ(version.firstMatchGroup("fw V2.10 V3.1"), "2");
    EXPECT_EQ(version.matchValues("fw V2.10 V3.1"), (std::vector<std::string>{"2", "10", "3", "1"}));
    EXPECT_EQ(version.firstMatchGroup("none"), std::nullopt);
    EXPECT_EQ(RegularExpression("\\d").firstMatchGroup("1"), std::nullopt);
    EXPECT_EQ(RegularExpression("x(y)?").firstMatchGroup("x"), "");

    // The emoji takes two UTF-16 units, so the digits start at unit 3.
    const auto matches = RegularExpression("(\\d+)").matches("\xF0\x9F\x98\x80" "a42");
    ASSERT_EQ(matches.size(), 1u);
    ASSERT_EQ(matches[0].ranges.size(), 2u);
    EXPECT_EQ(matches[0].ranges[0], (RegularExpression::Range{3, 2}));
    EXPECT_EQ(RegularExpression("(\\w+)").firstMatchGroup(shEAcute + "t" + shEAcute + "!"), shEAcute + "t" + shEAcute);

    const auto optional = RegularExpression("x(y)?").matches("x");
    ASSERT_EQ(optional.size(), 1u);
    EXPECT_EQ(optional[0].ranges[1], std::nullopt);
}

TEST(RegularExpressionTest, OptionsAndCompileFailures) {
    EXPECT_TRUE(RegularExpression("ok", RegularExpression::caseInsensitive).match("OK"));
    EXPECT_FALSE(RegularExpression("ok").match("OK"));
    EXPECT_EQ(RegularExpression("a(b)c").numberOfCaptureGroups(), 1);
    EXPECT_THROW(RegularExpression("("), std::invalid_argument);
    EXPECT_FALSE(RegularExpression::make("[a-"));
    // Lazy quantifiers, \b, \s and \S as the drivers' patterns use them.
    EXPECT_EQ(RegularExpression("<(.+?)>").matchValues("<a><b>"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(RegularExpression("\\bID:\\s*(\\S+)").firstMatchGroup("ID:  04A1 rest"), "04A1");
}

TEST(StringHelpersTest, DateParsing) {
    const auto utc = TimeZone::utc();
    EXPECT_EQ(parseDate("2024-02-29 13:45:10", std::nullopt, std::nullopt, utc), platform::Date(1709214310));
    EXPECT_EQ(parseDate("240229_134510", std::string("yyMMdd_HHmmss"), std::nullopt, utc), platform::Date(1709214310));
    const auto berlin = TimeZone::named("Europe/Berlin");
    ASSERT_TRUE(berlin);
    EXPECT_EQ(parseDate("2024-02-29 14:45:10", std::nullopt, std::nullopt, berlin), platform::Date(1709214310));
    EXPECT_EQ(parseDate("2024-02-30 13:45:10", std::nullopt, std::nullopt, utc), std::nullopt);
    EXPECT_EQ(parseDate("2024-02-29 13:45:10 junk", std::nullopt, std::nullopt, utc), std::nullopt);
    EXPECT_EQ(parseDate("not a date"), std::nullopt);
    EXPECT_EQ(parseDate("", std::nullopt, std::nullopt, utc), std::nullopt);
    EXPECT_EQ(parseDate("29 Feb 2024", std::string("dd MMM yyyy"), std::string("en_US"), utc), platform::Date(1709164800));
}

TEST(StringHelpersTest, DateParsingUsesTheCurrentZoneByDefault) {
    setenv("TZ", "Asia/Tokyo", 1);
    EXPECT_EQ(parseDate("2024-01-01 09:00:00"), platform::Date(1704067200));
    EXPECT_EQ(TimeZone::current().secondsFromGmt(platform::Date(0)), 9 * 3600);
    setenv("TZ", "UTC", 1);
    EXPECT_EQ(parseDate("2024-01-01 09:00:00"), platform::Date(1704099600));
}

TEST(TimeZoneTest, NamedZonesAndUtc) {
    EXPECT_EQ(TimeZone::utc().secondsFromGmt(platform::Date(1709214310)), 0);
    EXPECT_EQ(&TimeZone::utc(), &TimeZone::utc());
    EXPECT_FALSE(TimeZone::named("Mars/Olympus"));
    const auto berlin = TimeZone::named("Europe/Berlin");
    ASSERT_TRUE(berlin);
    EXPECT_EQ(berlin->secondsFromGmt(platform::Date(1719792000)), 7200);  // July: summer time
    EXPECT_EQ(berlin->secondsFromGmt(platform::Date(1704067200)), 3600);
}

TEST(StringHelpersTest, CharacterTests) {
    EXPECT_EQ(asciiValue("A"), 65);
    EXPECT_EQ(asciiValue(shEAcute), std::nullopt);
    EXPECT_EQ(asciiValue(shECombining), 101);
    EXPECT_EQ(asciiValue("\r\n"), 13);
    EXPECT_EQ(asciiValue(""), std::nullopt);
    for (const char* digit : {"0", "5", "9"}) {
        EXPECT_TRUE(isDigit(digit)) << digit;
    }
    for (const char* other : {"a", "/", ":", "", "\xD9\xA1"}) {
        EXPECT_FALSE(isDigit(other)) << other;
    }
}
