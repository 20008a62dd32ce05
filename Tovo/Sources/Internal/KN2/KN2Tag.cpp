#include "Tovo/Sources/Internal/KN2/KN2Tag.hpp"

#include "Tovo/Sources/Scans/NDEFMessage.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"


namespace tovo::kn2 {

Tag::Tag(TagType tagType, std::optional<std::string> cardNumber, const std::shared_ptr<KarvoKN2Device>& reader)
    : reader(reader) {
    setTagType(tagType);
    setTagID(std::nullopt);
    setDataLabel(ScanDataType::csn);
    setData(std::move(cardNumber));
}

void Tag::readUserdata(bool parseNdef, Completion complete) {
    complete(std::unexpected(TovoError::notSupported("Reading " + std::string(parseNdef ? "NDEF" : "userdata") +
                                                     " on " + std::string(tovo::description(tagType())) +
                                                     " tags not supported")
                                 .error()));
}

void Tag::readUserdata(bool parseNdef, int64_t /*offset*/, int64_t /*length*/, Completion complete) {
    readUserdata(parseNdef, std::move(complete));
}

void Tag::write(const std::shared_ptr<NDEFMessage>& /*ndef*/, Completion complete) {
    complete(std::unexpected(
        TovoError::notSupported("Writing NDEF on " + std::string(tovo::description(tagType())) + " tags not supported")
            .error()));
}

void Tag::readUserdataCompletetionBlock(bool parseNdef, const platform::Data& data, bool checkLength,
                                        const Completion& complete) {
    if (data.empty()) {
        complete(std::unexpected(TovoError::deviceCommandFailed("Failed to read userdata").error()));
        return;
    }
    if (!parseNdef) {
        setUserdata(data.hexString());
        complete({});
        return;
    }
    const auto parsed = NDEFMessage::parse(data, false, checkLength);
    log("[tovo] [KN2] NDEF parsing: " +
        (parsed ? (*parsed)->debugDescription() : std::string(tovo::description(parsed.error()))));
    if (!parsed) {
        complete(std::unexpected(TovoError::ndefParseFailed().error()));
        return;
    }
    setNdef(*parsed);
    complete({});
}

}  // namespace tovo::kn2
