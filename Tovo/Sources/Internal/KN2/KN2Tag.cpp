/*
 * Supplies the behaviour that the card kinds share: refusing operations a plain tag lacks, sending
 * commands through the reader, and finishing reads and chunk writes. Results travel through
 * completions, and a successful read is stored in the tag itself before its completion runs. The
 * reader is held weakly, so a pending card operation doesn't keep the device alive.
 */
#include "Tovo/Sources/Internal/KN2/KN2Tag.hpp"

#include "Kx/CarrowinFoundation/StringHelpers.hpp"
#include "Tovo/Sources/Devices/KarvoKN2Device.hpp"
#include "Tovo/Sources/Scans/NDEFMessage.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

namespace tovo::kn2 {

using platform::Data;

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

// The call is virtual, so a kind that overrides only the form without offset and length serves
// both.
void Tag::readUserdata(bool parseNdef, int64_t /*offset*/, int64_t /*length*/, Completion complete) {
    readUserdata(parseNdef, std::move(complete));
}

void Tag::write(const std::shared_ptr<NDEFMessage>& /*ndef*/, Completion complete) {
    complete(std::unexpected(
        TovoError::notSupported("Writing NDEF on " + std::string(tovo::description(tagType())) + " tags not supported")
            .error()));
}

void Tag::readUserdataCompletetionBlock(bool parseNdef, const Data& data, bool checkLength,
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
    // The parser's own error goes to the log only; the caller gets the general ndefParseFailed.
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

void Tag::send(const Command& command, AnswerCompletion complete) {
    // The lock holds the device for the length of this call.
    if (const auto device = reader.lock()) {
        device->send(command, std::move(complete));
    }
}

// An empty result means `complete` has already run, so the caller must just return.
std::optional<Data> Tag::tlvToWrite(const std::shared_ptr<NDEFMessage>& ndef, const Completion& complete) {
    auto tlv = ndef ? ndef->dump() : std::nullopt;
    if (!tlv) {
        complete(std::unexpected(TovoError::deviceCommandFailed("Nothing to write").error()));
    }
    return tlv;
}

Data Tag::chunk(const Data& data) const {
    Data bytes = data.subdata(0, chunkLength);
    // Pads the last, short piece so the card gets a full block: with a chunkLength of 4, AA BB
    // becomes AA BB 00 00.
    while (static_cast<int64_t>(bytes.size()) < chunkLength) {
        bytes.append(uint8_t{0x00});
    }
    return bytes;
}

// `complete` runs here only on failure. After a success `written` must send the next chunk or
// finish the operation itself, and it must keep alive whatever it uses, as this callback doesn't
// hold the tag.
void Tag::sendChunkWrite(const Command& command, const std::string& logName, Completion complete,
                         std::function<void()> written) {
    send(command, [logName, complete, written](platform::Result<Answer> answer) {
        if (!answer) {
            log("[tovo] [KN2] " + logName + ": failed=" + answer.error().localizedDescription());
            complete(std::unexpected(answer.error()));
            return;
        }
        log("[tovo] [KN2] " + logName + ": result=" + (answer->result ? "true" : "false") + ", [" +
            carrowin::hexString(answer->data) + "]");
        // An answer did arrive, but its flag says the write was not done.
        if (!answer->result) {
            complete(std::unexpected(TovoError::deviceCommandFailed("Writing failed").error()));
            return;
        }
        written();
    });
}

}  // namespace tovo::kn2
