/*
 * Reads a card's credential and leaves it as text on the current tag. readTagID checks the
 * connection, the tag and the output format, then chooses between a plain ID job and readPACS.
 * Both start their job with a completion from credentialCompletion, which converts the raw bytes
 * by the kind of text asked for, sets data and label on the tag and hands that same tag to the
 * caller as the scan. The tag must therefore still be current when the job ends, or the caller
 * gets an error.
 */
#include "Tovo/Sources/Devices/KarvoKT2Device.hpp"

#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Internal/KT2/KT2Pacs.hpp"
#include "Tovo/Sources/Scans/ScanDataConversions.hpp"
#include "Tovo/Sources/Scans/Tag.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <cctype>

namespace tovo {

using platform::Data;

namespace karvo_kt2_device_pacs_detail {
namespace {

std::string kt2UpperCased(std::string text) {
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char above 0x7F can be.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

Data kt2Reversed(const Data& bytes) {
    Data reversed;
    // Counting from size down to 1 and reading i - 1 keeps the unsigned index from wrapping below
    // zero; empty input gives empty output.
    for (size_t i = bytes.size(); i > 0; --i) {
        reversed.append(bytes[i - 1]);
    }
    return reversed;
}

}  // namespace
}  // namespace karvo_kt2_device_pacs_detail

namespace detail_pacs = karvo_kt2_device_pacs_detail;

std::string KarvoKT2Device::parsePACS(const Data& data, CredentialType format) {
    const std::string text = kt2::KT2Pacs::parsePACS(data, format);
    log("[tovo] PACS = " + text);
    return text;
}

void KarvoKT2Device::readTagID(ScanDataFormat outputFormat, ScanCompletion complete) {
    readTagID(CredentialType::csn, outputFormat, std::move(complete));
}

// Refusals and the off format complete before this call returns; a read that starts a job
// completes when the job ends. The connection is tested before the tag, so a disconnected device
// reports that error even when it has no tag.
void KarvoKT2Device::readTagID(CredentialType credential, ScanDataFormat outputFormat, ScanCompletion complete) {
    if (!isConnected()) {
        complete(std::unexpected(TovoError::deviceNotConnected().error()));
        return;
    }
    if (!currentTag) {
        log("[tovo] no current tag");
        complete(std::unexpected(TovoError::deviceNoCurrentTag().error()));
        return;
    }
    logLazily([&] { return "[tovo] currentTag: " + currentTag->description(); });
    const TagType type = currentTag->tagType();
    if (type == TagType::unknown) {
        complete(std::unexpected(TovoError::notSupported("Tag type is unknown").error()));
        return;
    }
    // With output off no job is started: old data is cleared and the tag is handed back as a
    // success. This stands before the credential is looked at, so it turns off PACS reads as well.
    if (outputFormat == ScanDataFormat::off) {
        currentTag->setData(std::nullopt);
        complete(currentTag);
        return;
    }
    const std::string display(tovo::description(type));
    if (credential == CredentialType::csn) {
        DeviceManagerDelegate::shared()->postNotify("Read TagID", display);
        start(JobType::readTagId, credentialCompletion(CredentialText::csn, outputFormat, std::move(complete)));
        return;
    }
    if (type == TagType::hidProx || type == TagType::hidIClass || type == TagType::iClassSeos) {
        // This credential is made from the card's serial number, so it runs the plain ID job and
        // differs only in the text conversion. Any other non-CSN credential on a hidIClass card
        // goes to readPACS, which refuses that type.
        if (credential == CredentialType::hid37Bit40BitIClassCsn && type == TagType::hidIClass) {
            DeviceManagerDelegate::shared()->postNotify("Read TagID", display);
            start(JobType::readTagId, credentialCompletion(CredentialText::iClassCsn, outputFormat, std::move(complete)));
            return;
        }
        readPACS(type, std::move(complete));
        return;
    }
    complete(std::unexpected(TovoError::notSupported("Type " + display + " doesn't support '" +
                                                     std::string(kt2::description(credential)) + "'")
                                 .error()));
}

void KarvoKT2Device::readPACS(TagType tagType, ScanCompletion complete) {
    DeviceManagerDelegate::shared()->postNotify("Read PACS", std::string(tovo::description(tagType)));
    if (!currentTag) {
        log("[tovo] no current tag");
        complete(std::unexpected(TovoError::deviceNoCurrentTag().error()));
        return;
    }
    // The format passed here has no effect, as the PACS branch of the completion does not use it.
    auto completion = credentialCompletion(CredentialText::pacs, ScanDataFormat::off, std::move(complete));
    if (tagType == TagType::iClassSeos) {
        start(JobType::readPacsWWithSecureChannel, std::move(completion));
    } else if (tagType == TagType::hidProx) {
        start(JobType::readPacsFromLf, std::move(completion));
    } else {
        // The refusal goes through the wrapped completion so that the notice posted above is
        // hidden again.
        completion(std::unexpected(TovoError::notSupported("Card isn't supported").error()));
    }
}

// The returned completion holds the device weakly, so a pending job does not keep it alive. The
// notice is hidden before the device is looked up and goes away even when the device is gone; in
// that case the caller's completion is not called.
TagReaderDevice::JobCompletion KarvoKT2Device::credentialCompletion(CredentialText text, ScanDataFormat outputFormat,
                                                                    ScanCompletion complete) {
    std::weak_ptr<Device> weakSelf = weak_from_this();
    return [weakSelf, text, outputFormat, complete = std::move(complete)](JobResult result) {
        DeviceManagerDelegate::shared()->postNotifyHide();
        auto self = std::static_pointer_cast<KarvoKT2Device>(weakSelf.lock());
        if (!self) {
            return;
        }
        if (!result) {
            complete(std::unexpected(result.error()));
            return;
        }
        // The tag is looked up now, not when the job began, because a removed card resets
        // currentTag. The local copy keeps it alive until the caller has it.
        const auto current = self->currentTag;
        if (!current) {
            complete(std::unexpected(TovoError::deviceNoCurrentTag().error()));
            return;
        }
        const auto bytes = result->asData();
        switch (text) {
        case CredentialText::csn:
            if (bytes) {
                // The byte order is settled before the hex text is made, since reversing the text
                // would also swap the digits in each byte: 04 A1 B2 becomes B2 A1 04 under
                // littleEndian.
                const Data ordered =
                    self->nfcDataFormat == NFCDataFormat::littleEndian ? detail_pacs::kt2Reversed(*bytes) : *bytes;
                const std::string converted =
                    detail_pacs::kt2UpperCased(convertedHexTo(ordered.hexString(), outputFormat));
                current->setData(converted);
                log("[tovo] converted tagID: " + converted);
            } else {
                // A job that succeeds without bytes leaves no data here, while the two cases below
                // store an empty string.
                current->setData(std::nullopt);
            }
            current->setDataLabel(ScanDataType::csn);
            break;
        case CredentialText::iClassCsn: {
            const std::string converted = bytes ? kt2::KT2Pacs::iClassCsnText(*bytes) : std::string();
            if (bytes) {
                log("[tovo] converted tagID: " + converted);
            }
            current->setData(converted);
            current->setDataLabel(ScanDataType::csn);
            break;
        }
        case CredentialText::pacs:
            current->setData(bytes ? detail_pacs::kt2UpperCased(parsePACS(*bytes, self->credentialType)) : std::string());
            current->setDataLabel(ScanDataType::pac);
            break;
        }
        complete(current);
    };
}

}  // namespace tovo
