/*
 * Turns the bytes received from the scanner into tag scans, and reads or writes the memory of the
 * current tag. parseBufferForTags() empties the link's buffer of complete pairs and messages and
 * keeps the tag IDs among them. The memory calls check the connection and the current tag, build a
 * command with memoryCommand() and pass it to sendForResponse(). A read first sends an abort and
 * issues its command from the abort's completion, while a write goes out directly.
 */
#include "Tovo/Sources/Devices/KarvoKQVDevice.hpp"

#include "Tovo/Sources/Scans/ScanDataConversions.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tovo {

namespace karvo_kqv_tags_detail {
namespace {

using A = AVPPacket::AttributeType;

// The two inserts go to the front in reverse, so the command name ends up first and the source
// name second. Pairs {tagIDLen, tagID} become {commandName, sourceName, tagIDLen, tagID}.
std::shared_ptr<WexMessage> memoryCommand(AVPPacket::CommandCode code, WexMessage::Avps pairs) {
    pairs.insert(pairs.begin(), AVPPacket::withText(A::sourceName, KarvoKQVDevice::sourceName));
    pairs.insert(pairs.begin(), AVPPacket::withWord(A::commandName, static_cast<uint16_t>(code)));
    return WexMessage::create(WexMessage::MessageType::command, 0, std::move(pairs));
}

template <class C>
void fail(const C& complete, const TovoError& error) {
    if (complete) {
        complete(std::unexpected(error.error()));
    }
}

}  // namespace
}  // namespace karvo_kqv_tags_detail

ReadingTidAndUserdataProtocol::Tags KarvoKQVDevice::parseBufferForTags() {
    const auto link = transport();
    if (!link) {
        return {};
    }
    WexMessage::Avps avps;
    // The runs of skipped bytes that a pair or message ended, each told once
    // with its whole length, however many reads it took.
    std::vector<size_t> endedRuns;
    // Closes a run of skipped bytes. The count is a member, so a run can span several calls: 3
    // bytes skipped in one call and 2 in the next are told once as 5, when a pair or message
    // finally follows.
    const auto taken = [&] {
        if (skippedRun_ > 0) {
            endedRuns.push_back(std::exchange(skippedRun_, 0));
        }
    };
    link->updateReceivedData([&](platform::Data buffer) {
        // Every report in the buffer is taken, also those behind bytes that
        // begin neither a pair nor a message: those are dropped up to the
        // next place where one can begin, or the reports behind them would
        // be read off the wrong offsets for as long as the reader reads.
        for (;;) {
            if (const size_t stray = WexMessage::bytesBeforeNextStart(buffer); stray > 0) {
                skippedRun_ += stray;
                buffer = buffer.subdata(static_cast<int64_t>(stray), static_cast<int64_t>(buffer.size() - stray));
                continue;
            }
            // A message header read as a pair length (an id of 8 or more)
            // would give garbage pairs and swallow the message.
            auto bare = WexMessage::startsWithHeader(buffer) ? WexMessage::ParsedAvps{} : WexMessage::parseAVPs(buffer);
            // Bare pairs are tried first and a whole message only when there are none. After
            // either one the loop starts again on the rest of the buffer.
            if (!bare.avps.empty()) {
                taken();
                logLazily([&] { return "[tovo] AVPs(1): " + WexMessage::describe(bare.avps); });
                std::move(bare.avps.begin(), bare.avps.end(), std::back_inserter(avps));
                buffer = std::move(bare.data);
                continue;
            }
            auto parsed = WexMessage::parse(buffer);
            logLazily([&] {
                return "[tovo] AVPs(2): " +
                       (parsed.message ? WexMessage::describe(parsed.message->avps) : std::string("nil"));
            });
            if (!parsed.message && parsed.data.size() < buffer.size()) log("[tovo] [wex] dropped " + std::to_string(buffer.size() - parsed.data.size()) + " bytes that begin no pair or message");
            buffer = std::move(parsed.data);
            if (!parsed.message) {
                // What is returned becomes the link's buffer, so an unfinished pair or message
                // stays there until more bytes complete it.
                return buffer;
            }
            taken();
            std::move(parsed.message->avps.begin(), parsed.message->avps.end(), std::back_inserter(avps));
        }
    });
    for (const size_t run : endedRuns) {
        log("[tovo] [wex] dropped " + std::to_string(run) + " bytes that begin no pair or message");
    }
    Tags scans;
    for (const auto& avp : avps) {
        // Other attributes travel in the same pairs. Only a tag ID with a value makes a scan, so
        // an empty one gives no scan.
        if (avp->packetType != AVPPacket::AttributeType::tagID || avp->value.empty()) {
            continue;
        }
        auto scan = Scan::withEpc(avp->str());
        scan->setTagID(avp->value);
        scans.push_back(std::move(scan));
    }
    return scans;
}

// Shared by the TID and userdata reads, where tid selects the memory bank, the length and the
// field of the tag that is filled. The command is built before the abort goes out, so a later
// change of currentTag or of the lengths does not alter it.
void KarvoKQVDevice::readMemory(bool tid, ScanDataFormat outputFormat, ScanCompletion complete) {
    const auto tag = currentTag;
    log(std::string(tid ? "[tovo] Read TID: " : "[tovo] Read Userdata: ") +
        (tag && tag->data() ? *tag->data() : std::string("no tag")));
    if (state() != ConnectionState::connected) {
        karvo_kqv_tags_detail::fail(complete, TovoError::deviceNotConnected());
        return;
    }
    if (!tag || !tag->tagID()) {
        karvo_kqv_tags_detail::fail(complete, TovoError::deviceNoCurrentTag());
        return;
    }
    const auto& id = *tag->tagID();
    auto command = karvo_kqv_tags_detail::memoryCommand(
        AVPPacket::CommandCode::readTagData,
        {AVPPacket::withWord(AVPPacket::AttributeType::tagIDLen, static_cast<uint16_t>(id.size())),
         AVPPacket::withBytes(AVPPacket::AttributeType::tagID, id),
         AVPPacket::withWord(AVPPacket::AttributeType::memoryBank, tid ? 2 : 3),
         AVPPacket::withWord(AVPPacket::AttributeType::tagAddress, 0),
         AVPPacket::withWord(AVPPacket::AttributeType::length,
                             static_cast<uint16_t>(std::clamp<int64_t>(tid ? tidLength : userdataLength, 0, 0xFFFF)))});
    std::weak_ptr<Device> weakSelf = weak_from_this();
    // The read waits for the abort to complete but not for it to succeed: the result is unnamed
    // and the command is sent in both cases.
    sendAbortCommand([weakSelf, tag, tid, outputFormat, command, complete](platform::Result<void>) {
        auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock());
        if (!self) {
            return;
        }
        // The answer belongs to the tag the command selected, whichever tag
        // is current by the time it comes.
        self->sendForResponse(command, [weakSelf, tag, tid, outputFormat, complete](auto result) {
            if (!weakSelf.lock()) {
                return;
            }
            auto store = [&](std::string text) { tid ? tag->setTid(std::move(text)) : tag->setUserdata(std::move(text)); };
            // Cleared before the result is examined, so a failed read leaves an empty text rather
            // than the value of an earlier read.
            store("");
            if (!result) {
                if (complete) {
                    complete(std::unexpected(result.error()));
                }
                return;
            }
            // The memory content is the middle one of exactly three pairs. With another count the
            // text stays empty, and the tag is still handed to the caller.
            if ((*result)->avps.size() == 3) {
                store(convertedHexTo((*result)->avps[1]->str(), outputFormat));
            }
            if (complete) {
                complete(tag);
            }
        });
    });
}

void KarvoKQVDevice::readTagID(ScanDataFormat outputFormat, ScanCompletion complete) {
    readMemory(true, outputFormat, std::move(complete));
}

// The two unnamed numbers play no part: the read starts at address 0 and covers userdataLength.
void KarvoKQVDevice::readUserdata(ScanDataFormat outputFormat, int64_t, int64_t, ScanCompletion complete) {
    readMemory(false, outputFormat, std::move(complete));
}

void KarvoKQVDevice::readTidOfCurrentTag(ScanDataFormat format, Step done) {
    // The outcome is dropped, so done also runs after a failed read and a chain of steps goes on.
    readMemory(true, format, [done](auto) { done(); });
}

void KarvoKQVDevice::readUserdataOfCurrentTag(ScanDataFormat format, Step done) {
    readMemory(false, format, [done](auto) { done(); });
}

void KarvoKQVDevice::write(const std::string& userdata, ScanDataFormat format, int64_t offset, Completion complete) {
    if (state() != ConnectionState::connected) {
        karvo_kqv_tags_detail::fail(complete, TovoError::deviceNotConnected());
        return;
    }
    if (!currentTag || !currentTag->tagID()) {
        karvo_kqv_tags_detail::fail(complete, TovoError::deviceNoCurrentTag());
        return;
    }
    // The write runs from offset to the end of the user memory: with userdataLength 64 and offset
    // 16 it covers 48 bytes.
    const int64_t length = userdataLength - offset;
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // the comparison with 0x80.
    const bool ascii = std::ranges::all_of(userdata, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // The range checks come before the casts below. A negative length would turn into a huge size
    // in resize(), and values above 0xFFFF would lose their high bits in the 16-bit fields.
    if (!conformsTo(userdata, format) || !ascii || offset < 0 || length < 0 || length > 0xFFFF || offset > 0xFFFF) {
        karvo_kqv_tags_detail::fail(complete, TovoError::deviceInvalidParameter());
        return;
    }
    auto bytes = platform::Data::fromString(userdata).bytes();
    // The text is padded with zero bytes to the announced length, so "AB" with length 4 is sent as
    // 41 42 00 00 and overwrites what stood behind it.
    bytes.resize(static_cast<size_t>(length), 0x00);
    auto command = karvo_kqv_tags_detail::memoryCommand(
        AVPPacket::CommandCode::writeTagData,
        {AVPPacket::withWord(AVPPacket::AttributeType::tagIDLen, 12),
         AVPPacket::withBytes(AVPPacket::AttributeType::tagID, *currentTag->tagID()),
         AVPPacket::withWord(AVPPacket::AttributeType::memoryBank, 3),
         AVPPacket::withWord(AVPPacket::AttributeType::tagAddress, static_cast<uint16_t>(offset)),
         AVPPacket::withWord(AVPPacket::AttributeType::length, static_cast<uint16_t>(length)),
         AVPPacket::withBytes(AVPPacket::AttributeType::tagValue, platform::Data(std::move(bytes)))});
    sendForResponse(command, [complete](platform::Result<std::shared_ptr<WexMessage>> result) {
        if (complete) {
            complete(result ? platform::Result<void>() : platform::Result<void>(std::unexpected(result.error())));
        }
    });
}

}  // namespace tovo
