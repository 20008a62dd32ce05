/*
 * Feeds made-up licence texts to DriverLicenseDecoder::create and checks what the resulting
 * decoder reports, or that there is none. Texts are written out by hand where an exact offset or a
 * broken header matters; otherwise licenceText builds them and works out the offsets, so a test
 * need only name its elements. The cases go from the header through the subfiles and their
 * elements to the name getters, the log and the table of element names. A malformed header gives
 * no decoder, while a subfile that cannot be reached still gives one, without fields.
 */
#include "Tovo/Sources/Scans/DriverLicenseDecoder.hpp"

#include "Platform/Testing/CaseName.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace tovo {
namespace driver_license_decoder_tests {
namespace {

struct LicenceSubfile {
    // Two characters, since licenceText reckons with ten per designator: two of type, four of
    // offset, four of length.
    std::string type;
    std::string body;  // elements separated by "\n", ended by "\r"
};

// A made-up card: separators LF, RS, CR; issuer 636000; the designators'
// offsets and lengths computed from the subfiles that follow the header.
std::string licenceText(const std::string& version, const std::vector<LicenceSubfile>& subfiles,
                        const std::string& prefix = "") {
    // Two-digit versions compare as strings in number order. From 02 on a jurisdiction version
    // follows, here 00, so the header with its count has 21 characters instead of 19, plus the
    // prefix.
    std::string header = prefix + "@\n\x1e\rANSI 636000" + version + (version >= "02" ? "00" : "");
    char count[3];
    std::snprintf(count, sizeof count, "%02zu", subfiles.size());
    header += count;
    // The first subfile starts behind the designators. For version 08, one subfile and no prefix
    // that is 21 + 10 = 31.
    size_t offset = header.size() + subfiles.size() * 10;
    std::string designators;
    std::string bodies;
    for (const auto& subfile : subfiles) {
        // The designator's length covers the type repeated at the start of the subfile: DL with
        // DAQ9 and CR makes 7.
        const std::string content = subfile.type + subfile.body;
        char designator[16];
        std::snprintf(designator, sizeof designator, "%s%04zu%04zu", subfile.type.c_str(), offset, content.size());
        designators += designator;
        bodies += content;
        offset += content.size();
    }
    return header + designators + bodies;
}

TEST(DriverLicenseDecoderHeader, VersionTwoAndUpReadTheJurisdictionVersionFirst) {
    // After 636000 come version 08, jurisdiction version 07 and count 01. The designator gives
    // offset 31, where DLDAQ12 begins, and length 8, CR included.
    const auto v8 = DriverLicenseDecoder::create("@\n\x1e\rANSI 6360000807" "01" "DL00310008DLDAQ12\r");
    ASSERT_TRUE(v8);
    EXPECT_EQ(v8->versionNumber(), 8);
    EXPECT_EQ(v8->jurisdictionVersion(), 7);
    EXPECT_EQ(v8->issuerIdentificationNumber(), 636000);
    EXPECT_EQ(v8->fileType(), "ANSI ");
    EXPECT_EQ(v8->licenseNumber(), "12");

    // Here the count follows the version directly, so the subfile moves up two characters, to 29.
    const auto v1 = DriverLicenseDecoder::create("@\n\x1e\rANSI 63600001" "01" "DL00290008DLDAQ12\r");
    ASSERT_TRUE(v1);
    EXPECT_EQ(v1->jurisdictionVersion(), std::nullopt);
    EXPECT_EQ(v1->licenseNumber(), "12");
}

struct RefusedCase {
    std::string name;
    std::string text;
};

class DriverLicenseDecoderRefusal : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(DriverLicenseDecoderRefusal, GivesNoDecoder) {
    EXPECT_FALSE(DriverLicenseDecoder::create(GetParam().text));
}

// The second text is 18 characters long but has 16 from the at sign on, one too few for a
// two-digit version. In the last, the designator asks for 12 characters while 4 follow it. The
// names contain spaces, which GoogleTest does not accept in a parameter name, hence caseName.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverLicenseDecoderRefusal,
    ::testing::Values(RefusedCase{"no at sign", "ANSI 636000080100"},
                      RefusedCase{"sixteen characters from the at sign", "xx@\n\x1e\rANSI 6360000"},
                      RefusedCase{"header stops after the version", "@\n\x1e\rANSI 63600001"},
                      RefusedCase{"header stops after the jurisdiction version", "@\n\x1e\rANSI 6360000800"},
                      RefusedCase{"designator cut short", "@\n\x1e\rANSI 6360000101DL0029"},
                      RefusedCase{"designator length past the end", "@\n\x1e\rANSI 6360000101DL00000012DAQ1"}),
    [](const auto& info) { return platform::testing::caseName(info.param.name); });

TEST(DriverLicenseDecoderSubfiles, ElementsOfAllSubfilesInReadingOrder) {
    // DAQ comes twice: fields() keeps both in place, the getter gives the later one. DB is too
    // short for a three-letter ID and is dropped; DBA has an ID but no value and stays, with an
    // empty string. RS splits elements as LF does.
    const auto text = licenceText("08", {{"DL", "DAQ123\nDCSDOE\nDCTJANE\nDAQ456\nDB\nDBA\r"},
                                         {"ZZ", "ZZZlocal\x1eZZYx\r"}});
    const auto decoder = DriverLicenseDecoder::create(text);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->licenseNumber(), "456");
    EXPECT_EQ(decoder->lastName(), "DOE");
    EXPECT_EQ(decoder->firstName(), "JANE");
    EXPECT_EQ(decoder->licenseExpirationDate(), "");
    std::vector<std::string> descriptions;
    for (const auto& item : decoder->fields()) {
        descriptions.push_back(item.description());
    }
    EXPECT_EQ(descriptions,
              (std::vector<std::string>{"DAQ(License or ID Number): 123", "DCS(Last Name): DOE", "DCT(First Name): JANE",
                                        "DAQ(License or ID Number): 456", "DBA(License Expiration Date): ",
                                        "ZZZ(n/a): local", "ZZY(n/a): x"}));
}

TEST(DriverLicenseDecoderSubfiles, OffsetsCountFromTheStartOfTheInput) {
    // The prefix has 8 characters, so the subfile starts at 8 + 19 + 10 = 37. A decoder counting
    // from the at sign would look at 45, past the 44 characters of input.
    const auto decoder = DriverLicenseDecoder::create(licenceText("01", {{"DL", "DAQ9\r"}}, "garbage "));
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->licenseNumber(), "9");
}

TEST(DriverLicenseDecoderSubfiles, TruncationIndicatorsAreTheLastNameFallbacks) {
    // With no DCS or DCT on the card, the last and first name come from DDE and DDF, and the
    // middle name from DDG.
    const auto decoder = DriverLicenseDecoder::create(licenceText("01", {{"DL", "DDFT\nDDGN\nDDEU\nDAEJR\nDAFDR\r"}}));
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->firstName(), "T");
    EXPECT_EQ(decoder->middleName(), "N");
    EXPECT_EQ(decoder->lastName(), "U");
    EXPECT_EQ(decoder->nameSuffix(), "JR");
    EXPECT_EQ(decoder->namePrefix(), "DR");
}

TEST(DriverLicenseDecoderSubfiles, SubfilePastTheEndOrNegativeIsSkipped) {
    // Designator: offset 40, length 0006 passes the check from the end of the
    // designator but runs past the input.
    const auto past = DriverLicenseDecoder::create("@\n\x1e\rANSI 6360000101DL00400006DLDAQ1\r");
    ASSERT_TRUE(past);
    EXPECT_TRUE(past->fields().empty());
    // The four places of a number can hold a minus sign: here the offset reads as -1, in the next
    // text the length as -6.
    const auto negativeOffset = DriverLicenseDecoder::create("@\n\x1e\rANSI 6360000101DL-0010006DLDAQ1\r");
    ASSERT_TRUE(negativeOffset);
    EXPECT_TRUE(negativeOffset->fields().empty());
    const auto negativeLength = DriverLicenseDecoder::create("@\n\x1e\rANSI 6360000101DL0029-006DLDAQ1\r");
    ASSERT_TRUE(negativeLength);
    EXPECT_TRUE(negativeLength->fields().empty());
    const auto negativeCount = DriverLicenseDecoder::create("@\n\x1e\rANSI 636000010-1");
    ASSERT_TRUE(negativeCount);
    EXPECT_TRUE(negativeCount->fields().empty());
    // An element the card lacks gives nullopt, unlike one present without a value, which gives an
    // empty string.
    EXPECT_EQ(negativeCount->firstName(), std::nullopt);
}

TEST(DriverLicenseDecoderLog, ListsElementIdsButNoValue) {
    std::vector<std::string> lines;
    setLogObserver([&lines](std::string_view line) { lines.emplace_back(line); });
    const auto decoder =
        DriverLicenseDecoder::create(licenceText("08", {{"DL", "DAQSECRET1\nDCSSECRET2\nDBBSECRET3\r"}}));
    // Reset before the assertions: a failing ASSERT returns at once and would leave the observer
    // with a reference to a dead vector.
    setLogObserver(nullptr);
    ASSERT_TRUE(decoder);
    // With no line captured, the loop below would pass without checking anything.
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    }
    EXPECT_EQ(lines.back(), "[tovo] [DLD] orderedDataFields: 3 [DAQ, DCS, DBB]");
}

TEST(DriverLicenseDecoderTable, NinetyNamedElements) {
    const auto& texts = DriverLicenseDecoder::elementTexts();
    // Asserted first, because front() and back() need a table that is not empty.
    ASSERT_EQ(texts.size(), 90u);
    EXPECT_EQ(texts.front().first, "DAA");
    EXPECT_EQ(texts.back(), (std::pair<std::string_view, std::string_view>{"ZWF", "Revision Date"}));
}

}  // namespace
}  // namespace driver_license_decoder_tests
}  // namespace tovo
