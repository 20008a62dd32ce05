#include "Tovo/Sources/Devices/KarvoKT2Device.hpp"

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Scans/ScanDataConversions.hpp"
#include "Tovo/Sources/Scans/Tag.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <cstdio>

namespace tovo {

using platform::Data;

namespace karvo_kt2_device_cards_detail {
namespace {

constexpr uint8_t kt2CardInserted = 0x03;
constexpr uint8_t kt2CardRemoved = 0x02;
// A card presented again sooner than this after leaving is not read: the
// reader reports it unreliably.
constexpr double kt2ReinsertionGuard = 0.8;

bool kt2IsTrimByte(uint8_t byte) {
    return byte == 0x00 || byte == 0x02 || byte == 0x03 || byte == 0x09 || byte == 0x0D || byte == 0x0A;
}

const Data kt2TextTrimBytes{0x00, 0x02, 0x03, 0x09, 0x0D, 0x0A};
const Data kt2UidMarker = Data::fromString("UID\t");
const Data kt2EndMarker = Data::fromString("\rEND");

// Where the first whole card line of direct-mode text ends (its line end
// included); none while it is still arriving. Framed text ("UID" tab ... CR
// "END") has a CR inside, so it ends only after its END marker. The line
// begins at `from` and is read where the bytes lie: a copy of what follows
// each line would cost the buffer once per line. The bytes from `from` up to
// `searched` are known to hold no line end (nor a whole END marker): the
// search goes on after them, and `searched` comes out as the count for the
// next arrival, so that each byte is searched once.
std::optional<size_t> kt2DirectModeLineEnd(const Data& buffer, size_t from, size_t& searched) {
    const uint8_t* bytes = buffer.data();
    const size_t size = buffer.size();
    size_t start = from;
    while (start < size && kt2IsTrimByte(bytes[start])) {
        ++start;
    }
    if (start == size) {
        return start == from ? std::nullopt : std::optional<size_t>(size);
    }
    const size_t left = size - start;
    const auto& uidMarker = kt2UidMarker.vector();
    const bool framed = left >= uidMarker.size() && std::equal(uidMarker.begin(), uidMarker.end(), bytes + start);
    if (!framed && left < uidMarker.size() && std::equal(bytes + start, bytes + size, uidMarker.begin())) {
        return std::nullopt;
    }
    size_t end = 0;
    if (framed) {
        // A marker may have begun in the bytes searched before.
        const auto& endMarker = kt2EndMarker.vector();
        const size_t markerFrom =
            std::max(start, searched >= endMarker.size() ? searched - (endMarker.size() - 1) : 0);
        const uint8_t* found = std::search(bytes + markerFrom, bytes + size, endMarker.begin(), endMarker.end());
        if (found == bytes + size) {
            searched = size;
            return std::nullopt;
        }
        end = static_cast<size_t>(found - bytes) + endMarker.size();
    } else {
        size_t i = std::max(start, searched);
        while (i < size && bytes[i] != 0x0D && bytes[i] != 0x0A) {
            ++i;
        }
        if (i == size) {
            searched = size;
            return std::nullopt;
        }
        end = i + 1;
    }
    while (end < size && kt2IsTrimByte(bytes[end])) {
        ++end;
    }
    return end;
}

}  // namespace
}  // namespace karvo_kt2_device_cards_detail

namespace detail_cards = karvo_kt2_device_cards_detail;

// Slot changes

void KarvoKT2Device::processSlotChangedCommand(const PCSCCommand& message) {
    const Data& instruction = message.instruction();
    // A slot change too short to carry its state is ignored like an unknown
    // state.
    if (instruction.size() < 4) {
        return;
    }
    const uint8_t slotState = instruction[3];
    if (slotState == detail_cards::kt2CardInserted) {
        if (isTagPresented) {
            log("[tovo] [CARD] inserted, BUT we have card: Remove card from reader and put it again.");
            return;
        }
        if (currentJob && currentJob->isActive &&
            (currentJob->jobId == JobType::readerSetup || currentJob->jobId == JobType::readContactlessConfig ||
             currentJob->jobId == JobType::writeContactlessConfig)) {
            log("[tovo] [CARD] inserted, BUT we in active scanner setup stage: Remove card from reader and wait for "
                "finishing the setup stage.");
            return;
        }
        log("[tovo] [CARD] inserted");
        mifareAuth = MifareAuthentification();
        keyBRetriedBlock_.reset();
        lsb = 0;
        msb = 0;
        isTagPresented = true;
        send(static_cast<int>(Command::cardATR));
        return;
    }
    if (slotState != detail_cards::kt2CardRemoved) {
        return;
    }
    log("[tovo] [CARD] removed!");
    isTagPresented = false;
    const auto removed = currentTag;
    currentTag.reset();
    tagRemovedTime = platform::Date(platform::Clock::current()->wallNow());
    if (currentJob && currentJob->isActive) {
        log("[tovo] Current task terminated due to removed card");
        finishJob(std::unexpected(TovoError::deviceJobFailure(TovoError::JobResult::cardRemoved, std::nullopt).error()));
    }
    if (removed) {
        DeviceManagerDelegate::shared()->postLost(removed->tagType(), shared_from_this());
    }
}

void KarvoKT2Device::processResponseForATR(const std::optional<PCSCResponse>& response) {
    if (!response) {
        return;
    }
    if (!isTagPresented) {
        log("[tovo] ignore response due to card is not present");
        return;
    }
    if (response->sw1sw2 != PCSCResponse::SW1SW2::success || !response->data) {
        finishJob(std::unexpected(TovoError::deviceJobFailure(TovoError::JobResult::failed, std::nullopt).error()));
        return;
    }
    // The answer-to-reset starts at its initial character.
    const Data& data = *response->data;
    size_t first = 0;
    while (first < data.size() && data[first] != 0x3B) {
        ++first;
    }
    const Data atr = first < data.size()
                         ? data.subdata(static_cast<int64_t>(first), static_cast<int64_t>(data.size() - first))
                         : data;
    auto created = Tag::createTag(std::static_pointer_cast<TagReaderDevice>(shared_from_this()), atr);
    const TagType type = created->tagType();
    currentTag = std::move(created);
    if (type == TagType::hidIClass || type == TagType::hidProx) {
        processCardArrived();
    } else {
        send(static_cast<int>(Command::cardPowerOn));
    }
}

void KarvoKT2Device::processResponseForPowerOn() {
    if (!isTagPresented) {
        log("[tovo] ignore response due to card is not present");
        return;
    }
    if (currentJob && currentJob->isActive && !continueJob()) {
        finishJob(platform::Value());
        return;
    }
    processCardArrived();
}

void KarvoKT2Device::processCardArrived() {
    log("[tovo] [TAG]: " + std::string(tovo::description(currentTag ? currentTag->tagType() : TagType::unknown)));
    if (!currentTag || currentTag->tagType() == TagType::unknown) {
        return;
    }
    const auto manager = DeviceManagerDelegate::shared();
    if (tagRemovedTime) {
        const double since = platform::Clock::current()->wallNow() - tagRemovedTime->timeIntervalSince1970();
        if (since < detail_cards::kt2ReinsertionGuard) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.3f", since);
            log("[tovo] " + std::string(seconds) + " secs too fast. ignore reinserted card due to issue of reader");
            manager->postFailure(TovoError::deviceJobFailure(TovoError::JobResult::failed,
                                                             "Please remove card from reader and place it again.")
                                     .error(),
                                 shared_from_this());
            return;
        }
    }
    manager->postDetected(currentTag->tagType(), shared_from_this());
    if (credentialOutputFormat == ScanDataFormat::off && userdataOutputFormat == ScanDataFormat::off) {
        return;
    }
    std::weak_ptr<Device> weakSelf = weak_from_this();
    readTagID(credentialType, credentialOutputFormat,
              [weakSelf](platform::Result<std::shared_ptr<Scan>> result) {
                  auto self = std::static_pointer_cast<KarvoKT2Device>(weakSelf.lock());
                  if (!self) {
                      return;
                  }
                  if (!result) {
                      DeviceManagerDelegate::shared()->postFailure(result.error(), self);
                      return;
                  }
                  self->readCurrentTag(self->userdataOutputFormat, self->userdataLength,
                                       [weakSelf](platform::Result<void> read) {
                                           if (auto owner = std::static_pointer_cast<KarvoKT2Device>(weakSelf.lock())) {
                                               owner->userdataReadCompleted(std::move(read));
                                           }
                                       });
              });
}

// User data

void KarvoKT2Device::readCurrentTag(ScanDataFormat outputFormat, int64_t length, Completion complete) {
    if (!isConnected()) {
        complete(std::unexpected(TovoError::deviceNotConnected().error()));
        return;
    }
    const auto current = tag();
    if (!current) {
        log("[tovo] no current tag");
        complete(std::unexpected(TovoError::deviceNoCurrentTag().error()));
        return;
    }
    if (current->tagType() == TagType::unknown) {
        complete(std::unexpected(TovoError::notSupported("Tag type is unknown").error()));
        return;
    }
    if (outputFormat == ScanDataFormat::off) {
        current->setUserdata(std::string());
        current->setNdef(nullptr);
        postPlayingOnScanNotify(current);
        complete({});
        return;
    }
    readUserdata(outputFormat, 0, length, [complete = std::move(complete)](platform::Result<std::shared_ptr<Scan>> result) {
        if (result) {
            complete({});
        } else {
            complete(std::unexpected(result.error()));
        }
    });
}

void KarvoKT2Device::userdataReadCompleted(platform::Result<void> result) {
    if (!result) {
        DeviceManagerDelegate::shared()->postFailure(result.error(), shared_from_this());
        return;
    }
    // Without user data the tag was posted when the step began: one card,
    // one scan.
    if (userdataOutputFormat == ScanDataFormat::off || !currentTag) {
        return;
    }
    postPlayingOnScanNotify(currentTag);
}

// Direct mode

std::vector<Data> KarvoKT2Device::takeDirectModeLines() {
    std::vector<Data> lines;
    // Every card line holds a CR, the framed ones too.
    transport()->splitReceivedData(0x0D, [&](Data buffer, size_t& searched) {
        // Every whole line, walked once; what is left is kept once at the end.
        size_t at = 0;
        for (;;) {
            auto end = detail_cards::kt2DirectModeLineEnd(buffer, at, searched);
            if (!end && takeUnendedLine_ && at < buffer.size()) {
                end = buffer.size();
            }
            if (!end) {
                break;
            }
            lines.push_back(buffer.subdata(static_cast<int64_t>(at), static_cast<int64_t>(*end - at)));
            at = *end;
        }
        // The count goes on from the front of what is kept.
        searched = searched > at ? searched - at : 0;
        return at == 0 ? std::move(buffer)
                       : buffer.subdata(static_cast<int64_t>(at), static_cast<int64_t>(buffer.size() - at));
    });
    return lines;
}

void KarvoKT2Device::processDirectMode() {
    if (!transport() || transport()->receivedDataSize() == 0) {
        return;
    }
    // A reader that sends without end must not fill the log: the buffer is
    // shown while the link still quotes what arrives, and at most its head.
    transport()->logWhileQuoting([&] { return "[tovo] [KT2] data: " + transport()->quotedReceivedData(); });
    if (!shouldParseForScans()) {
        // Taken in one step: a byte that came between a copy and the
        // emptying would go unseen.
        Data buffer;
        transport()->updateReceivedData([&buffer](Data all) {
            buffer = std::move(all);
            return Data();
        });
        DeviceManagerDelegate::shared()->postNewTransportData(buffer, shared_from_this());
        return;
    }
    // One scan per card line: a line split over two arrivals waits for its
    // end, and what follows a line stays for the next.
    for (const auto& line : takeDirectModeLines()) {
        Data kept = line.trimming(detail_cards::kt2TextTrimBytes);
        if (kept.size() > 8 && kept.hasPrefix(detail_cards::kt2UidMarker) &&
            kept.hasSuffix(detail_cards::kt2EndMarker)) {
            kept = kept.subdata(4, static_cast<int64_t>(kept.size()) - 8);
        }
        if (kept.empty()) {
            continue;
        }
        auto scan = std::make_shared<Scan>();
        scan->setTagType(TagType::unknown);
        scan->setTagID(kept);
        scan->setDataLabel(ScanDataType::csn);
        const auto text = kept.string(platform::StringEncoding::utf8);
        scan->setData(text ? std::optional<std::string>(convertedHexTo(*text, scanDataPostFormat)) : std::nullopt);
        postPlayingOnScanNotify(scan);
    }
    if (!takeUnendedLine_) {
        watchForQuietDirectModeText();
    }
}

void KarvoKT2Device::watchForQuietDirectModeText() {
    const uint64_t arrival = ++directModeArrivals_;
    if (!transport() || transport()->receivedDataSize() == 0) {
        return;
    }
    std::weak_ptr<Device> weakSelf = weak_from_this();
    platform::DispatchQueue::main()->asyncAfter(directModeQuietTime, [weakSelf, arrival] {
        auto self = std::static_pointer_cast<KarvoKT2Device>(weakSelf.lock());
        if (!self || self->directModeArrivals_ != arrival || !self->directMode || !self->transport() ||
            self->state() == ConnectionState::disconnected) {
            return;
        }
        self->takeUnendedLine_ = true;
        self->processDirectMode();
        self->takeUnendedLine_ = false;
    });
}

}  // namespace tovo
