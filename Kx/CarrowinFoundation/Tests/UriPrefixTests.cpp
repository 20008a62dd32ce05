#include "Kx/CarrowinFoundation/UriPrefix.hpp"

#include <gtest/gtest.h>

using namespace carrowin;

TEST(UriPrefixTest, RemovePrefixTable) {
    struct Case {
        const char* input;
        UriPrefix scheme;
        const char* rest;
    };
    const Case cases[] = {
        {"http://www.example.com", UriPrefix::httpwww, "example.com"},
        {"HTTP://WWW.Example.com/Path", UriPrefix::httpwww, "Example.com/Path"},
        {"https://www.a.b", UriPrefix::httpswww, "a.b"},
        {"http://a.b", UriPrefix::http, "a.b"},
        {"https://a.b", UriPrefix::https, "a.b"},
        {"tel:+4930", UriPrefix::tel, "+4930"},
        {"mailto:x@y.z", UriPrefix::mailto, "x@y.z"},
        {"ftp://anonymous:anonymous@host", UriPrefix::ftpanonymous, "host"},
        {"ftp://ftp.host", UriPrefix::ftpftp, "host"},
        {"ftp://host", UriPrefix::ftp, "host"},
        {"sips:alice", UriPrefix::sips, "alice"},
        {"sip:alice", UriPrefix::sip, "alice"},
        {"urn:epc:id:sgtin:1", UriPrefix::urn, "epc:id:sgtin:1"},
        {"urn:nfc:sn:x", UriPrefix::urn, "nfc:sn:x"},
        {"file:///tmp", UriPrefix::file, "/tmp"},
        {"example.com", UriPrefix::empty, "example.com"},
        {"", UriPrefix::empty, ""},
        {"http:/", UriPrefix::empty, "http:/"},
        {"Ünïcode://x", UriPrefix::empty, "Ünïcode://x"},
        {"http://www.ünï.de", UriPrefix::httpwww, "ünï.de"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(removePrefix(c.input), (UriPrefixSplit{c.scheme, c.rest}));
    }
}

TEST(UriPrefixTest, CodesPrefixesAndAllCases) {
    EXPECT_EQ(uriPrefix(0x00), UriPrefix::empty);
    EXPECT_EQ(uriPrefix(0x22), UriPrefix::urnepc);
    EXPECT_EQ(uriPrefix(0x23), std::nullopt);
    EXPECT_EQ(uriPrefix(0xFF), std::nullopt);
    EXPECT_EQ(description(UriPrefix::empty), "");
    EXPECT_EQ(description(UriPrefix::ftpanonymous), "ftp://anonymous:anonymous@");
    EXPECT_EQ(description(UriPrefix::urnepcraw), "urn:epc:raw:");
    EXPECT_EQ(description(UriPrefix::file), "file://");
    EXPECT_EQ(rawValue(UriPrefix::irdaobex), 0x1C);

    const auto& all = allUriPrefixes();
    ASSERT_EQ(all.size(), 35u);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(rawValue(all[i]), i);
    }
}

TEST(UriPrefixTest, EveryPrefixExceptShadowedOnesSplitsToItsOwnCode) {
    // The urn:epc: family is shadowed by urn: and never produced.
    for (const auto prefix : allUriPrefixes()) {
        if (prefix == UriPrefix::empty || rawValue(prefix) >= rawValue(UriPrefix::urnepcid)) {
            continue;
        }
        const auto split = removePrefix(std::string(description(prefix)) + "rest");
        EXPECT_EQ(split.str, "rest") << description(prefix);
        EXPECT_EQ(description(split.scheme), description(prefix));
    }
}

TEST(UriPrefixTest, HexNibble) {
    const std::pair<char32_t, std::optional<uint8_t>> cases[] = {
        {U'0', 0}, {U'9', 9}, {U'A', 10}, {U'F', 15}, {U'a', 10}, {U'f', 15},
        {U'g', std::nullopt}, {U'G', std::nullopt}, {U'/', std::nullopt}, {U':', std::nullopt},
        {U'\uFF10', std::nullopt},  // full-width zero is no hex digit
    };
    for (const auto& [scalar, value] : cases) {
        EXPECT_EQ(hexNibble(scalar), value) << static_cast<uint32_t>(scalar);
    }
}
