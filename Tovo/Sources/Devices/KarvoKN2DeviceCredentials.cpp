// What the KN2 posts for a card: its serial number or the badge number of its
// access-control data, the facility code, the ISO 14443A identification and
// the iCLASS PACS read; and the credential-type upload.

#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Devices/KarvoKN2Device.hpp"
#include "Tovo/Sources/Scans/ScanDataConversions.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/TWN4Transport.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <charconv>

namespace tovo {

using platform::Data;

namespace karvo_kn2_device_credentials_detail {
namespace {

// Joins the bits in byte order, so a position in the text can serve as a bit position for the
// serial number cut and the facility code.
std::string bits(const Data& bytes) {
    std::string joined;
    for (const auto& byte : bytes.bitStrings()) {
        joined += byte;
    }
    return joined;
}

// Each character gives four bits, leading zeros included: "1A" becomes 00011010. A character that
// is not a hex digit counts as 0, which keeps the positions of those after it.
std::string nibbleBits(std::string_view hex) {
    std::string result;
    for (const char character : hex) {
        int value = 0;
        if (character >= '0' && character <= '9') {
            value = character - '0';
        } else if (character >= 'A' && character <= 'F') {
            value = character - 'A' + 10;
        } else if (character >= 'a' && character <= 'f') {
            value = character - 'a' + 10;
        }
        for (int bit = 3; bit >= 0; --bit) {
            result += (value >> bit) & 1 ? '1' : '0';
        }
    }
    return result;
}

// Gives the shortest binary form, without leading zeros: "13" becomes 1101. Empty text, a lone
// sign, trailing characters and values beyond 64 bits give nothing. A negative number keeps its
// minus, so "-5" becomes -101, which cannot match in a text of 0s and 1s.
std::optional<std::string> decimalBits(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    std::string binary;
    // The body runs once even for zero, so "0" gives "0" and not an empty text.
    do {
        binary.insert(binary.begin(), value & 1 ? '1' : '0');
        value >>= 1;
    } while (value != 0);
    return (negative && binary != "0" ? "-" : "") + binary;
}

// An access-control answer with nothing left once these are removed counts as holding no badge
// data. Both the error hint and the iCLASS retry rely on it.
const Data emptyPacsBytes{0x00, 0xFE, 0xFF};

}  // namespace
}  // namespace karvo_kn2_device_credentials_detail

// Fills in what the scan shows: the badge number when access-control data is preferred for this
// type, else the serial number. The tag must already have its type, since both the preference and
// the byte order are looked up by it.
void KarvoKN2Device::applyPacsCsnOptions(const std::shared_ptr<Tag>& tag, int64_t bitCount, const Data& idValue) {
    namespace detail = karvo_kn2_device_credentials_detail;
    log("[tovo] [KN2] idValue: " + idValue.hexString());
    if (getPreferredPacsDataForTagType(tag->tagType())) {
        // The raw value and its bit count are stored before the format is checked, so they are on
        // the tag even when no text is made or no profile fits.
        tag->set("bitCount", platform::Value(bitCount));
        tag->set("idValue", platform::Value(idValue.hexString()));
        tag->setDataLabel(ScanDataType::pac);
        if (csnOutputFormat == ScanDataFormat::off) {
            return;
        }
        std::string pac;
        try {
            pac = PacsProfile::apply(pacsProfiles, idValue, static_cast<int>(bitCount));
        } catch (const platform::Error& error) {
            // The hint depends on the bytes: an empty value points to the serial number setting,
            // anything else to a missing profile. The tag then stays without a badge number, and
            // the function returns normally to its caller.
            const std::string hint = idValue.removeAll(detail::emptyPacsBytes).empty()
                                         ? "\nPAC data may be stored in CSN.\nTry \"Preferred data type\" set to CSN"
                                         : "\nPlease use PAC wizard to setup PAC Profile for this credential.";
            DeviceManagerDelegate::shared()->postFailure(TovoError::other(error.message() + hint).error(),
                                                         shared_from_this());
            return;
        }
        std::string text = convertedHexTo(pac, csnOutputFormat);
        // Only pads, never cuts: with five digits "123" becomes "00123", while "1234567" stays.
        // This comes before the facility code is added, so the length counts the badge number
        // alone.
        if (fixedPacLengthEnabled && static_cast<int64_t>(text.size()) < fixedPacLengthDigits) {
            text.insert(0, static_cast<size_t>(fixedPacLengthDigits) - text.size(), '0');
        }
        if (appendFacilityCode) {
            // The code is cut from the raw value, not from the profile's result. With code 12,
            // delimiter "-" and number 00123 the text is 12-00123; when the bits are not there the
            // number goes out alone.
            if (const auto fac = getFac(idValue)) {
                text = *fac + facilityCodeDelimiter + text;
            }
        }
        tag->setData(text);
        log("[tovo] [KN2] (pacs) data: " + text);
        return;
    }
    tag->setDataLabel(ScanDataType::csn);
    if (csnOutputFormat == ScanDataFormat::off) {
        return;
    }
    Data bytes = idValue;
    // A byte order set for the type wins over the general one. Only littleEndian changes anything
    // here: 04 A1 B2 becomes B2 A1 04.
    const auto order = nfcDataFormats.find(tag->tagType());
    const auto format = order != nfcDataFormats.end() ? order->second : nfcDataFormat;
    if (format == NFCDataFormat::littleEndian) {
        std::reverse(bytes.begin(), bytes.end());
    }
    std::string hex = bytes.hexString();
    // A bit count of 0 keeps the whole number, and so does a number shorter than the count.
    // Otherwise the last bits are kept, or the first ones with isNexWatchEnabled: of 24 bits and a
    // count of 8, bits 16 to 23 or bits 0 to 7. The cut follows the byte reversal.
    if (csnBitCount_ >= 1) {
        const std::string all = detail::bits(bytes);
        const auto count = static_cast<size_t>(csnBitCount_);
        if (all.size() >= count) {
            hex = PacsProfile::hexString(isNexWatchEnabled ? all.substr(0, count) : all.substr(all.size() - count));
        }
    }
    log("[tovo] [KN2] (csn) data: " + hex);
    tag->setData(convertedHexTo(hex, csnOutputFormat));
}

// Cuts the facility code out by position, counted from 0 at the first bit of the first byte. A bit
// count of 0, the default, means that no code is set up.
std::optional<std::string> KarvoKN2Device::getFac(const Data& bytes) const {
    if (facilityCodeStartBit < 0 || facilityCodeBitsCount <= 0) {
        return std::nullopt;
    }
    const std::string all = karvo_kn2_device_credentials_detail::bits(bytes);
    // The range may end exactly at the last bit: for 24 bits, start 16 with length 8 passes and
    // start 17 does not. The check also keeps substr within the text.
    if (static_cast<int64_t>(all.size()) < facilityCodeStartBit + facilityCodeBitsCount) {
        log("[tovo] [KN2] fac not found: binary.count=" + std::to_string(all.size()) +
            ", startBit=" + std::to_string(facilityCodeStartBit) + ", length=" + std::to_string(facilityCodeBitsCount));
        return std::nullopt;
    }
    const auto code = all.substr(static_cast<size_t>(facilityCodeStartBit), static_cast<size_t>(facilityCodeBitsCount));
    return convertedHexTo(PacsProfile::hexString(code), facilityCodeFormat);
}

// Finds the start and length that getFac needs from a sample card and its known code. The first
// match wins: "1A2B" is 0001101000101011, so decimal 5 (101) gives start 4, length 3, while hex 5
// (0101) gives start 9, length 4.
std::pair<int64_t, int64_t> KarvoKN2Device::locateFacilityCode(std::string_view pacsData,
                                                               std::string_view facilityCode, ScanDataFormat format) {
    namespace detail = karvo_kn2_device_credentials_detail;
    const std::string pacsBits = detail::nibbleBits(pacsData);
    std::optional<std::string> codeBits;
    if (format == ScanDataFormat::hex || format == ScanDataFormat::hexLowercase) {
        codeBits = detail::nibbleBits(facilityCode);
    } else if (format == ScanDataFormat::dec) {
        codeBits = detail::decimalBits(facilityCode);
    }
    if (!codeBits) {
        throw TovoError::other("Unsupported FAC format").error();
    }
    // An empty hex code has no bits, and find would report it at position 0; it is treated as not
    // found instead.
    const auto found = codeBits->empty() ? std::string::npos : pacsBits.find(*codeBits);
    if (found == std::string::npos) {
        throw TovoError::other("Binary representation of " + std::string(facilityCode) + " not found in " +
                               std::string(pacsData))
            .error();
    }
    return {static_cast<int64_t>(found), static_cast<int64_t>(codeBits->size())};
}

// Asks for the ATQA and then the SAK, and picks the tag class from the two. The serial number is
// the search answer after its first six characters. sendForCard handles errors and a missing card,
// so each step only sees an answer with a card.
void KarvoKN2Device::identifyIso14443aTag(const std::string& clearData, TagCompletion complete) {
    const std::string id = kn2::trimmedText(clearData.size() > 6 ? std::string_view(clearData).substr(6) : "");
    sendForCard(Command(Command::Kind::mifareATQA), std::move(complete),
                [id](KarvoKN2Device& driver, const Answer& atqaAnswer, const TagCompletion& complete) {
        const Data atqa = Data::fromHex(atqaAnswer.data);
        // The table needs two ATQA bytes and one SAK byte.
        if (atqa.size() < 2) {
            complete(std::unexpected(TovoError::deviceBadResponse("ATQA too short: " + atqaAnswer.data).error()));
            return;
        }
        driver.sendForCard(Command(Command::Kind::mifareSAK), complete,
                           [id, atqa](KarvoKN2Device& driver, const Answer& sakAnswer, const TagCompletion& complete) {
            const Data sak = Data::fromHex(sakAnswer.data);
            if (sak.empty()) {
                complete(std::unexpected(TovoError::deviceBadResponse("SAK missing").error()));
                return;
            }
            std::shared_ptr<Tag> tag;
            if (atqa[0] == 0x44 && atqa[1] == 0x00 && sak[0] == 0x00) {
                tag = std::make_shared<TagMifareUltra>(TagType::mifareUltralight, id, driver.self());
            } else if (atqa[0] == 0x44 && atqa[1] == 0x03 && sak[0] == 0x20) {
                tag = std::make_shared<TagDesfire>(TagType::mifareDesfire, id, driver.self());
            } else {
                // Anything that fits neither pattern above is taken as a MIFARE Classic 1K, so a
                // further card type needs its own branch before this one.
                tag = std::make_shared<TagMifare1k>(TagType::mifareClassic1k, id, driver.self());
            }
            driver.applyPacsCsnOptions(tag, 0, Data::fromHex(id));
            complete(tag);
        });
    });
}

// Builds an iCLASS tag from the serial number already in the search answer, or from a separate
// read of the access-control data when that is preferred. An empty read is repeated at once.
void KarvoKN2Device::createHidiClassTag(const std::string& clearData, TagCompletion complete) {
    if (!getPreferredPacsDataForTagType(TagType::hidIClass)) {
        auto tag = std::make_shared<Tag>(TagType::hidIClass, std::nullopt, self());
        applyPacsCsnOptions(tag, 0, Data::fromHex(clearData.size() > 6 ? clearData.substr(6) : std::string()));
        complete(tag);
        return;
    }
    auto weak = weakSelf();
    send(Command(Command::Kind::hidIClassGetPacs), [weak, complete](platform::Result<Answer> answer) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (!answer) {
            complete(std::unexpected(answer.error()));
            return;
        }
        const Data answerBytes = Data::fromHex(answer->data);
        // The first byte is passed on as the bit count, the second is skipped and the rest is the
        // value: 1A 00 11 22 33 40 gives 26 bits and 11223340.
        const Data pacs = answerBytes.subdata(2, static_cast<int64_t>(answerBytes.size()) - 2);
        if (answer->result && !pacs.removeAll(karvo_kn2_device_credentials_detail::emptyPacsBytes).empty()) {
            self->emptyPacsCount = 0;
            auto tag = std::make_shared<Tag>(TagType::hidIClass, std::nullopt, self);
            self->applyPacsCsnOptions(tag, answerBytes[0], pacs);
            complete(tag);
            return;
        }
        log("[tovo] [KN2] !!! empty data, counter: " + std::to_string(self->emptyPacsCount));
        // The counter lives in the driver across the repeats: empty reads at 0 and 1 are tried
        // again, and the third, at 2, gives up, reports the failure and starts over from 0. A good
        // read also resets it.
        if (self->emptyPacsCount > 1) {
            DeviceManagerDelegate::shared()->postFailure(TovoError::iClassFailedReadingPacs().error(), self);
            self->emptyPacsCount = 0;
            complete(std::unexpected(TovoError::iClassFailedReadingPacs().error()));
            return;
        }
        ++self->emptyPacsCount;
        self->createHidiClassTag(answer->data, complete);
    });
}

void KarvoKN2Device::sendCredentialTypes(std::function<void()> complete) {
    if (std::dynamic_pointer_cast<TWN4Transport>(transport())) {
        // Over a TWN4Transport the BLE type is taken out of the stored set itself, so it is also
        // gone from later uploads until the set is changed again.
        credentialTypes.erase(CredentialType::ble);
    }
    // The answer is not looked at: the caller goes on even when the upload failed.
    send(Command::setTagTypes(credentialTypes), [complete](platform::Result<Answer>) {
        if (complete) {
            complete();
        }
    });
}

}  // namespace tovo
