#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovo {

// The data elements of a driver-licence or ID-card barcode in the AAMVA
// DL/ID layout: a header with separators and subfile designators, then
// subfiles of three-letter elements. Positions count bytes (the data is
// ASCII). Values are kept as read; no dates are parsed.
class DriverLicenseDecoder {
public:
    class DriverLicenseDataItem {
    public:
        const std::string& abbr() const { return abbr_; }
        const std::string& value() const { return value_; }
        const std::optional<std::string>& text() const { return text_; }
        // abbr "(" text or "n/a" "): " value.
        std::string description() const;

    private:
        friend class DriverLicenseDecoder;
        DriverLicenseDataItem(std::string abbr, std::string value, std::optional<std::string> text)
            : abbr_(std::move(abbr)), value_(std::move(value)), text_(std::move(text)) {}

        std::string abbr_;
        std::string value_;
        std::optional<std::string> text_;
    };

    // None when the header or a subfile designator is missing or cut short.
    static std::optional<DriverLicenseDecoder> create(std::string_view string);

    // The 90 element IDs with their English names, in the standard's order.
    static const std::vector<std::pair<std::string_view, std::string_view>>& elementTexts();

    std::optional<std::string> operator[](std::string_view elementId) const;
    const std::vector<DriverLicenseDataItem>& fields() const { return orderedDataFields_; }

    std::optional<std::string> firstName() const;
    std::optional<std::string> middleName() const;
    std::optional<std::string> lastName() const;
    std::optional<std::string> fullName() const;
    std::optional<std::string> nameSuffix() const;
    std::optional<std::string> namePrefix() const;
    std::optional<std::string> licenseNumber() const;
    std::optional<std::string> licenseExpirationDate() const;
    std::optional<std::string> licenseIssueDate() const;
    std::optional<std::string> streetAddress1() const;
    std::optional<std::string> streetAddress2() const;
    std::optional<std::string> city() const;
    std::optional<std::string> state() const;
    std::optional<std::string> zipcode() const;
    std::optional<std::string> dateOfBirth() const;
    std::optional<std::string> sex() const;
    std::optional<std::string> height() const;
    std::optional<std::string> weight() const;
    std::optional<std::string> eyeColor() const;
    std::optional<std::string> hairColor() const;

    const std::optional<std::string>& fileType() const { return fileType_; }
    std::optional<int64_t> issuerIdentificationNumber() const { return issuerIdentificationNumber_; }
    std::optional<int64_t> versionNumber() const { return versionNumber_; }
    std::optional<int64_t> jurisdictionVersion() const { return jurisdictionVersion_; }

private:
    DriverLicenseDecoder() = default;

    std::optional<std::string> firstOf(std::initializer_list<std::string_view> elementIds) const;
    void parseSubfile(std::string_view input, const std::string& type, int64_t offset, int64_t length);

    std::optional<std::string> complianceIndicator_;
    char dataElementSeparator_ = 0;
    char recordSeparator_ = 0;
    char segmentTerminator_ = 0;
    std::optional<std::string> fileType_;
    std::optional<int64_t> issuerIdentificationNumber_;
    std::optional<int64_t> versionNumber_;
    std::optional<int64_t> jurisdictionVersion_;
    std::vector<DriverLicenseDataItem> orderedDataFields_;
    std::map<std::string, std::string, std::less<>> dataFields_;
};

}  // namespace tovo
