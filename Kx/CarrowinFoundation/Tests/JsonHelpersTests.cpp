/*
 * Pins down the Base64, JSON and device name helpers with tables of inputs and expected results.
 * Bad input is expected to give an absent optional, not an exception, so malformed cases stand
 * beside good ones. The strict and the blank-skipping Base64 readers get overlapping tables that
 * show where they part, and a small struct is sent through encoding and back to check the
 * conversions together.
 */
#include "Kx/CarrowinFoundation/JsonHelpers.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace carrowin;

namespace {

struct TriggerSetting {
    std::string command;
    bool isHex = false;
    platform::Data raw;
    platform::Date changed;
    friend bool operator==(const TriggerSetting&, const TriggerSetting&) = default;
};
// The generated reader looks up each key with at(), which throws on a missing one; decode turns
// that into an absent result.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(TriggerSetting, command, isHex, raw, changed)

} // namespace

TEST(JsonHelpersTest, Base64OfTexts) {
    // The last text is built with an explicit length because its zero byte would otherwise end the
    // literal. FF FE 00 splits into the six-bit groups 63, 63, 56, 0, hence "//4A".
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, ""}, {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"}, {"user:pa\xC3\x9F", "dXNlcjpwYcOf"}, {std::string("\xFF\xFE\x00", 3), "//4A"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(base64(text), expected);
        // Absent and empty text both encode to "", so only present texts can be read back.
        // Decoding "" gives empty data, which is not the same as absent.
        if (text) {
            EXPECT_EQ(base64Decoded(expected), platform::Data::fromString(*text));
        }
    }
    for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v!A==", "=Zm9"}) {
        EXPECT_EQ(base64Decoded(bad), std::nullopt) << bad;
    }
}

// Base64 wrapped in lines, as mail and many XML-RPC servers write it, reads
// whole where blanks are skipped; the plain reading still refuses them.
TEST(JsonHelpersTest, Base64WithBlanksReadsOnlyWhereBlanksAreSkipped) {
    const std::pair<std::string_view, std::string_view> wrapped[] = {
        {"Zm9v\r\nYmFy", "foobar"}, {"Zm9v\nYmFy\n", "foobar"}, {" Zm 9v Ym Fy ", "foobar"},
        {"Zm9v\tYg==", "foob"}, {"Zm9vYg=\r\n=", "foob"}, {"Zm9vYg==\r\n", "foob"}, {"\r\n", ""},
    };
    for (const auto& [text, bytes] : wrapped) {
        EXPECT_EQ(base64DecodedSkippingBlanks(text), platform::Data::fromString(std::string(bytes))) << text;
        EXPECT_EQ(base64Decoded(text), std::nullopt) << text;
    }
    // Skipping blanks relaxes nothing else: "Zg==\nZg==" still has data after its padding,
    // "Zm9\nvY" leaves five characters, which is no multiple of four, and a vertical tab does not
    // count as a blank.
    for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zg==\nZg==", "Zm9v!A==", "=Zm9", "Zm9\nvY", "Zm9v\vYmFy"}) {
        EXPECT_EQ(base64DecodedSkippingBlanks(bad), std::nullopt) << bad;
    }
}

TEST(JsonHelpersTest, DecodeGivesAbsentForBadTextOrShape) {
    EXPECT_EQ(decode<std::vector<int>>("[1,2,3]"), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(decode<std::vector<int>>("not json"), std::nullopt);
    EXPECT_EQ(decode<std::vector<int>>("{\"a\":1}"), std::nullopt);
    EXPECT_EQ(decode<std::vector<int>>(""), std::nullopt);
    EXPECT_EQ(decode<TriggerSetting>("{\"command\":\"T\"}"), std::nullopt);  // missing keys
    // All keys are present here, but "%%" is not Base64, so the whole decode fails instead of
    // leaving raw empty.
    EXPECT_EQ(decode<TriggerSetting>("{\"command\":\"T\",\"isHex\":false,\"raw\":\"%%\",\"changed\":0}"), std::nullopt);
}

TEST(JsonHelpersTest, EncodeIsCompactAndReadsBack) {
    // An absent value gives no text at all, not "null".
    EXPECT_EQ(encodeToJson(std::optional<std::vector<int>>()), std::nullopt);
    EXPECT_EQ(encodeToJson(std::vector<int>{1, 2}), "[1,2]");
    EXPECT_EQ(encodeToJson(std::map<std::string, std::string>{{"k", "v"}}), "{\"k\":\"v\"}");
    EXPECT_EQ(encodeToJson(std::string("\xFF")), std::nullopt);  // not UTF-8

    const TriggerSetting setting{"1B 31", true, platform::Data{0x1B, 0x31}, platform::Date(978307200 + 12.5)};
    const auto json = encodeToJson(setting);
    ASSERT_TRUE(json);
    // Keys come out sorted, not in declaration order, because nlohmann's default object is a
    // sorted map. The date is written as seconds past 978307200, so 12.5 remains.
    EXPECT_EQ(*json, "{\"changed\":12.5,\"command\":\"1B 31\",\"isHex\":true,\"raw\":\"GzE=\"}");
    EXPECT_EQ(decode<TriggerSetting>(*json), setting);
}

// Lookup is exact: another letter case, a leading blank, a missing part after the comma or an
// unlisted model gives the input back unchanged.
TEST(JsonHelpersTest, DeviceNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"iPhone10,3", "iPhone X Global"},
        {"AppleTV5,3", "Apple TV 4"},
        {"AppleTV11,1", "Apple TV 4K 2"},
        {"AudioAccessory1,1", "HomePod"},
        {"iPhone1,1", "iPhone"},
        {"iPhone3,2", "iPhone 4 GSM Rev A"},
        {"iPhone12,8", "iPhone SE 2nd Gen"},
        {"iPod7,1", "iPod 6th Gen"},
        {"iPad2,1", "2nd Gen iPad"},
        {"iPad4,9", "iPad Mini 3 (China)"},
        {"iPad5,2", "4th Gen iPad mini (WiFi+Cellular)"},
        {"iPad6,11", "iPad (2017)"},
        {"iPad8,2", "iPad Pro 11 inch (1TB, WiFi)"},
        {"iPad11,2", "iPad mini 5th Gen"},
        {"Watch5,9", "Apple Watch SE 40mm case (GPS)"},
        {"Watch6,18", "Apple Watch Ultra"},
        {"iPhone9,1", "iPhone 7"},
        {"iPhone9,3", "iPhone 7"},
        {"iPad13,4", "iPad Pro 11 inch 5th Gen"},
        {"iPad13,7", "iPad Pro 11 inch 5th Gen"},
        {"iphone10,3", "iphone10,3"},
        {" iPhone10,3", " iPhone10,3"},
        {"iPhone10", "iPhone10"},
        {"MacBookPro18,1", "MacBookPro18,1"},
        {"", ""},
    };
    for (const auto& [model, name] : cases) {
        EXPECT_EQ(findDeviceName(model), name) << model;
    }
}
