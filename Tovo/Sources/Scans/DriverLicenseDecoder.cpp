/*
 * Splits the raw text of a licence barcode into three-letter elements and answers questions about
 * them. The factory reads the fixed header from the '@' on, takes the separator characters from
 * it, then walks the subfile designators and passes each one to the subfile parser. That parser
 * fills two stores: an ordered list that keeps each element as it came, and a map for look-up by
 * ID. The named getters at the end read only the map, trying several IDs in order of preference.
 */
#include "Tovo/Sources/Scans/DriverLicenseDecoder.hpp"

#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <charconv>

namespace tovo {
namespace driver_license_decoder_detail {
namespace {

// A decimal number with an optional sign and nothing else.
std::optional<int64_t> decoderNumber(std::string_view text) {
    // std::from_chars takes a minus sign but no plus, so the plus is removed by hand. The second
    // test keeps "+-5" from being read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be used up: "12" gives 12, while "1A", "12 " and a value too large for
    // 64 bits give none.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Shows an unreadable number as nil in the log, so it cannot be taken for a real 0.
std::string numberOrNil(const std::optional<int64_t>& number) {
    return number ? std::to_string(*number) : "nil";
}

// Cuts the text at each separator and drops empty pieces, so "a||b" cut at '|' gives a and b. The
// pieces are views into the given text and are valid only as long as it is.
std::vector<std::string_view> decoderPieces(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        // With no separator left, npos is clamped to the text size; start then becomes size + 1,
        // which ends the loop after the last piece.
        const size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) {
            pieces.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return pieces;
}

}  // namespace
}  // namespace driver_license_decoder_detail

namespace dld = driver_license_decoder_detail;

// The result holds the value itself, which may be personal data; create() therefore logs only the
// abbreviations.
std::string DriverLicenseDecoder::DriverLicenseDataItem::description() const {
    return abbr_ + "(" + text_.value_or("n/a") + "): " + value_;
}

const std::vector<std::pair<std::string_view, std::string_view>>& DriverLicenseDecoder::elementTexts() {
    // Built once, on the first call. Several IDs share a name, such as DAB, DBO and DCS for "Last
    // Name", so the table can be searched by ID but not reliably by name.
    static const std::vector<std::pair<std::string_view, std::string_view>> texts{
        {"DAA", "Full Name"},
        {"DAB", "Last Name"},
        {"DAC", "First Name"},
        {"DAD", "Middle Name"},
        {"DAE", "Name Suffix"},
        {"DAF", "Name Prefix"},
        {"DAG", "Mailing Street Address1"},
        {"DAH", "Mailing Street Address2"},
        {"DAI", "Mailing City"},
        {"DAJ", "Mailing Jurisdiction Code"},
        {"DAK", "Mailing Postal Code"},
        {"DAL", "Residence Street Address1"},
        {"DAM", "Residence Street Address2"},
        {"DAN", "Residence City"},
        {"DAO", "Residence Jurisdiction Code"},
        {"DAP", "Residence Postal Code"},
        {"DAQ", "License or ID Number"},
        {"DAR", "License Classification Code"},
        {"DAS", "License Restriction Code"},
        {"DAT", "License Endorsements Code"},
        {"DAU", "Height in FT_IN"},
        {"DAV", "Height in CM"},
        {"DAW", "Weight in LBS"},
        {"DAX", "Weight in KG"},
        {"DAY", "Eye Color"},
        {"DAZ", "Hair Color"},
        {"DBA", "License Expiration Date"},
        {"DBB", "Date of Birth"},
        {"DBC", "Sex"},
        {"DBD", "License or ID Document Issue Date"},
        {"DBE", "Issue Timestamp"},
        {"DBF", "Number of Duplicates"},
        {"DBG", "Medical Indicator Codes"},
        {"DBH", "Organ Donor"},
        {"DBI", "Non-Resident Indicator"},
        {"DBJ", "Unique Customer Identifier"},
        {"DBK", "Social Security Number"},
        {"DBL", "Date Of Birth"},
        {"DBM", "Social Security Number"},
        {"DBN", "Full Name"},
        {"DBO", "Last Name"},
        {"DBP", "First Name"},
        {"DBQ", "Middle Name"},
        {"DBR", "Suffix"},
        {"DBS", "Prefix"},
        {"DCA", "Virginia Specific Class"},
        {"DCB", "Virginia Specific Restrictions"},
        {"DCD", "Virginia Specific Endorsements"},
        {"DCE", "Physical label Weight Range"},
        {"DCF", "Document Discriminator"},
        {"DCG", "Country territory of issuance"},
        {"DCH", "Federal Commercial Vehicle Codes"},
        {"DCI", "Place of birth"},
        {"DCJ", "Audit information"},
        {"DCK", "Inventory Control Number"},
        {"DCL", "Race Ethnicity"},
        {"DCM", "Standard vehicle classification"},
        {"DCN", "Standard endorsement code"},
        {"DCO", "Standard restriction code"},
        {"DCP", "Jurisdiction specific vehicle classification label"},
        {"DCQ", "Jurisdiction-specific"},
        {"DCR", "Jurisdiction specific restriction code label"},
        {"DCS", "Last Name"},
        {"DCT", "First Name"},
        {"DCU", "Suffix"},
        {"DDA", "Compliance Type"},
        {"DDB", "Card Revision Date"},
        {"DDC", "HazMat Endorsement Expiry Date"},
        {"DDD", "Limited Duration Document Indicator"},
        {"DDE", "Family Name Truncation"},
        {"DDF", "First Names Truncation"},
        {"DDG", "Middle Names Truncation"},
        {"DDH", "Under 18 Until"},
        {"DDI", "Under 19 Until"},
        {"DDJ", "Under 21 Until"},
        {"DDK", "Organ Donor Indicator"},
        {"DDL", "Veteran Indicator"},
        {"PAA", "Permit Classification Code"},
        {"PAB", "Permit Expiration Date"},
        {"PAC", "Permit Identifier"},
        {"PAD", "Permit IssueDate"},
        {"PAE", "Permit Restriction Code"},
        {"PAF", "Permit Endorsement Code"},
        {"ZVA", "Court Restriction Code"},
        {"ZWA", "Control Number"},
        {"ZWB", "WA_SPECIFIC_ENDORSMENT"},
        {"ZWC", "Transaction Types"},
        {"ZWD", "Under 18 Until"},
        {"ZWE", "Under 21 Until"},
        {"ZWF", "Revision Date"},
    };
    return texts;
}

std::optional<DriverLicenseDecoder> DriverLicenseDecoder::create(std::string_view string) {
    const size_t at = string.find('@');
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view header = string.substr(at);
    // The fixed part takes 17 bytes: 1 for the indicator, 3 separators, 5 for the file type, 6 for
    // the issuer number and 2 for the version. The substr calls below rely on this check.
    if (header.size() < 17) {
        return std::nullopt;
    }
    DriverLicenseDecoder decoder;
    decoder.complianceIndicator_ = std::string(header.substr(0, 1));
    decoder.dataElementSeparator_ = header[1];
    decoder.recordSeparator_ = header[2];
    decoder.segmentTerminator_ = header[3];
    decoder.fileType_ = std::string(header.substr(4, 5));
    log("[tovo] [DLD] complianceIndicator: " + *decoder.complianceIndicator_);
    log("[tovo] [DLD] fileType: " + *decoder.fileType_);
    // An issuer or version field that is not a number is stored as none and does not fail the
    // decode.
    decoder.issuerIdentificationNumber_ = dld::decoderNumber(header.substr(9, 6));
    decoder.versionNumber_ = dld::decoderNumber(header.substr(15, 2));
    log("[tovo] [DLD] issuerIdentificationNumber: " + dld::numberOrNil(decoder.issuerIdentificationNumber_));
    log("[tovo] [DLD] versionNumber: " + dld::numberOrNil(decoder.versionNumber_));

    size_t position = 17;
    // Position never passes the end of the header, because each step forward follows a check of
    // left(). Without that the unsigned subtraction would wrap to a huge number and let later
    // checks pass.
    const auto left = [&] { return header.size() - position; };
    if (left() < 2) {
        return std::nullopt;
    }
    // Only version 2 and up carries the two-digit jurisdiction version. For version 1, or an
    // unreadable one, the entry count stands at byte 17 instead of 19.
    if (decoder.versionNumber_.value_or(0) >= 2) {
        decoder.jurisdictionVersion_ = dld::decoderNumber(header.substr(position, 2));
        log("[tovo] [DLD] jurisdictionVersion: " + dld::numberOrNil(decoder.jurisdictionVersion_));
        position += 2;
        if (left() < 2) {
            return std::nullopt;
        }
    }
    // A negative count reads as none.
    const int64_t entries = std::max<int64_t>(dld::decoderNumber(header.substr(position, 2)).value_or(0), 0);
    position += 2;
    for (int64_t entry = 0; entry < entries; ++entry) {
        // A designator is 10 bytes: 2 for the type, 4 for the offset, 4 for the length.
        // "DL00310100" means type DL, offset 31, length 100; 31 is also where a version 2 header
        // with one entry ends, 17 + 2 + 2 + 10.
        if (left() < 10) {
            return std::nullopt;
        }
        const std::string type(header.substr(position, 2));
        const int64_t offset = dld::decoderNumber(header.substr(position + 2, 4)).value_or(0);
        // An unreadable length becomes 0, and a subfile of length 0 yields no elements.
        const int64_t length = dld::decoderNumber(header.substr(position + 6, 4)).value_or(0);
        position += 10;
        // Counted from the end of the designator in the whole input.
        if (static_cast<int64_t>(string.size()) < static_cast<int64_t>(at + position) + length) {
            // A length that reaches past the input fails the whole decode, while an offset that
            // does so only makes parseSubfile skip that one subfile.
            return std::nullopt;
        }
        decoder.parseSubfile(string, type, offset, length);
    }
    // Only the element IDs: the values are personal data and logs get uploaded.
    std::string ids;
    for (const auto& item : decoder.orderedDataFields_) {
        ids += (ids.empty() ? "" : ", ") + item.abbr_;
    }
    log("[tovo] [DLD] orderedDataFields: " + std::to_string(decoder.orderedDataFields_.size()) + " [" + ids + "]");
    return decoder;
}

// Cuts the subfile by segment terminator, then record separator, then element separator, so an
// element ends at whichever of the three comes first. The separators must have been read from the
// header before this runs. Results are appended, so several subfiles add up in the order of their
// designators.
void DriverLicenseDecoder::parseSubfile(std::string_view input, const std::string& type, int64_t offset,
                                        int64_t length) {
    // A negative offset or length points nowhere: the subfile is skipped.
    if (offset < 0 || length < 0 || static_cast<int64_t>(input.size()) < offset + length) {
        return;
    }
    std::string_view subfile = input.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
    // The subfile may repeat its type in front of the first element. Left in place, "DLDAQ123"
    // would give the ID DLD with the value AQ123 instead of DAQ with 123.
    if (subfile.starts_with(type)) {
        subfile.remove_prefix(std::min<size_t>(2, subfile.size()));
    }
    for (const auto segment : dld::decoderPieces(subfile, segmentTerminator_)) {
        for (const auto record : dld::decoderPieces(segment, recordSeparator_)) {
            for (const auto element : dld::decoderPieces(record, dataElementSeparator_)) {
                // A piece shorter than three bytes cannot hold an ID. One of exactly three is
                // kept, as an element with an empty value.
                if (element.size() < 3) {
                    continue;
                }
                std::string abbr(element.substr(0, 3));
                std::string value(element.substr(3));
                std::optional<std::string> text;
                const auto& texts = elementTexts();
                // An ID that is not in the table is still stored, without a text, and
                // description() shows it as n/a.
                if (const auto found = std::ranges::find(texts, std::string_view(abbr),
                                                         &std::pair<std::string_view, std::string_view>::first);
                    found != texts.end()) {
                    text = std::string(found->second);
                }
                // For a repeated ID the map keeps the last value, while the list keeps each
                // occurrence. The map copies both strings, so this has to come before the next
                // line moves them away.
                dataFields_.insert_or_assign(abbr, value);
                orderedDataFields_.push_back(DriverLicenseDataItem(std::move(abbr), std::move(value), std::move(text)));
            }
        }
    }
}

std::optional<std::string> DriverLicenseDecoder::operator[](std::string_view elementId) const {
    if (const auto found = dataFields_.find(elementId); found != dataFields_.end()) {
        return found->second;
    }
    return std::nullopt;
}

// The order of the IDs is the order of preference. An element that is present but empty counts as
// found and ends the search, so a later ID with a value is not tried.
std::optional<std::string> DriverLicenseDecoder::firstOf(std::initializer_list<std::string_view> elementIds) const {
    for (const auto id : elementIds) {
        if (auto value = (*this)[id]) {
            return value;
        }
    }
    return std::nullopt;
}

// With both DAC and DCT in the data, the value of DAC is returned.
std::optional<std::string> DriverLicenseDecoder::firstName() const { return firstOf({"DAC", "DBP", "DCT", "DDF"}); }
std::optional<std::string> DriverLicenseDecoder::middleName() const { return firstOf({"DAD", "DBQ", "DDG"}); }
std::optional<std::string> DriverLicenseDecoder::lastName() const { return firstOf({"DAB", "DBO", "DCS", "DDE"}); }
std::optional<std::string> DriverLicenseDecoder::fullName() const { return firstOf({"DAA", "DBN"}); }
std::optional<std::string> DriverLicenseDecoder::nameSuffix() const { return firstOf({"DAE", "DBR", "DCU"}); }
std::optional<std::string> DriverLicenseDecoder::namePrefix() const { return firstOf({"DAF", "DBS"}); }
std::optional<std::string> DriverLicenseDecoder::licenseNumber() const { return firstOf({"DAQ"}); }
std::optional<std::string> DriverLicenseDecoder::licenseExpirationDate() const { return firstOf({"DBA"}); }
std::optional<std::string> DriverLicenseDecoder::licenseIssueDate() const { return firstOf({"DBD"}); }
// Mailing elements come before residence ones here and in the city, state and zipcode getters.
// Each getter chooses on its own, so a barcode with only some mailing elements can give an address
// mixed from both.
std::optional<std::string> DriverLicenseDecoder::streetAddress1() const { return firstOf({"DAG", "DAL"}); }
std::optional<std::string> DriverLicenseDecoder::streetAddress2() const { return firstOf({"DAH", "DAM"}); }
std::optional<std::string> DriverLicenseDecoder::city() const { return firstOf({"DAI", "DAN"}); }
std::optional<std::string> DriverLicenseDecoder::state() const { return firstOf({"DAJ", "DAO"}); }
std::optional<std::string> DriverLicenseDecoder::zipcode() const { return firstOf({"DAK", "DAP"}); }
std::optional<std::string> DriverLicenseDecoder::dateOfBirth() const { return firstOf({"DBB", "DBL"}); }
std::optional<std::string> DriverLicenseDecoder::sex() const { return firstOf({"DBC"}); }
// The table lists DAU as feet and inches and DAV as centimetres, and weight() has the same kind of
// pair in pounds and kilograms. The result does not say which ID matched, so a caller that needs
// to know must look the IDs up itself.
std::optional<std::string> DriverLicenseDecoder::height() const { return firstOf({"DAU", "DAV"}); }
std::optional<std::string> DriverLicenseDecoder::weight() const { return firstOf({"DAW", "DAX"}); }
std::optional<std::string> DriverLicenseDecoder::eyeColor() const { return firstOf({"DAY"}); }
std::optional<std::string> DriverLicenseDecoder::hairColor() const { return firstOf({"DAZ"}); }

}  // namespace tovo
