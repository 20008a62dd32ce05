#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"
#include "Tovo/Sources/Internal/KN2/KN2Answer.hpp"
#include "Tovo/Sources/Internal/KN2/KN2Command.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tovo {
class KarvoKN2Device;
}

namespace tovo::kn2 {

// A card in front of the KN2 reader: the scan the driver posts, and the
// object that reads and writes the card through its reader.
class Tag : public Scan {
public:
    // A CSN-labelled scan of the tag type with the card-number text and no
    // tag ID.
    Tag(TagType tagType, std::optional<std::string> cardNumber, const std::shared_ptr<KarvoKN2Device>& reader);

    // The decoding initializers of each kind: no reader and a new tag's
    // block state (no pages known, 4-byte chunks, an Ultralight not yet
    // found writable, no DESFire version or size), then the scan's fields
    // from its keyed archive or its coded form.
    template <class Kind = Tag>
    static std::shared_ptr<Kind> unarchived(const platform::Value& archive) {
        return decoded<Kind>(*Scan::unarchived(archive));
    }
    template <class Kind = Tag>
    static platform::Result<std::shared_ptr<Kind>> fromJson(const nlohmann::json& json) {
        const auto scan = Scan::fromJson(json);
        if (!scan) {
            return std::unexpected(scan.error());
        }
        return decoded<Kind>(**scan);
    }

    // On success the tag itself holds what was read (userdata or ndef).
    using Completion = std::function<void(platform::Result<void>)>;
    // The kinds that can read their card override these; a plain tag refuses.
    virtual void readUserdata(bool parseNdef, Completion complete);
    // Kinds with addressable user memory honour offset and length; the
    // others read what they read without them.
    virtual void readUserdata(bool parseNdef, int64_t offset, int64_t length, Completion complete);
    virtual void write(const std::shared_ptr<NDEFMessage>& ndef, Completion complete);

    // The last step of a read, given the bytes read: user memory as hex
    // text, or the NDEF message parsed from them (with checkLength, from
    // inside its TLV).
    void readUserdataCompletetionBlock(bool parseNdef, const platform::Data& data, bool checkLength,
                                       const Completion& complete);

    // Commands go through it; the card's operations end once it is gone.
    std::weak_ptr<KarvoKN2Device> reader;
    // 4-byte pages of the card's memory, where a kind knows it.
    int64_t totalBlocks = 0;
    // Bytes per block or page write.
    int64_t chunkLength = 4;
    // The data text of the searchTag answer that found the card: what the
    // card is, whatever its posted number becomes (none with CSN output
    // off, clipped by the data modifications). Not archived.
    std::string searchAnswer;

protected:
    template <class Kind>
    static std::shared_ptr<Kind> decoded(const Scan& scan) {
        auto tag = std::make_shared<Kind>(TagType::unknown, std::nullopt, nullptr);
        static_cast<Scan&>(*tag) = scan;
        return tag;
    }

    using AnswerCompletion = std::function<void(platform::Result<Answer>)>;
    // Sends through the reader. Once the reader is gone nothing is sent and
    // the completion never runs, which ends the operation silently. A card
    // kind's operations reach the module only through here, so a stand-in
    // can answer for it.
    virtual void send(const Command& command, AnswerCompletion complete);
    // The message's TLV form; none after failing `complete` with "Nothing to
    // write".
    static std::optional<platform::Data> tlvToWrite(const std::shared_ptr<NDEFMessage>& ndef,
                                                    const Completion& complete);
    // The first `chunkLength` bytes, zero-padded to `chunkLength`.
    platform::Data chunk(const platform::Data& data) const;
    // One block or page write, its outcome logged under `logName` ("write
    // iso15"); `written` runs once the card took the chunk.
    void sendChunkWrite(const Command& command, const std::string& logName, Completion complete,
                        std::function<void()> written);
};

}  // namespace tovo::kn2
