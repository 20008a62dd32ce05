/*
 * Host bytes, from the link or from receive(), gather in a locked inbox, from which process() cuts
 * abort bytes and whole messages. handle() records each command and builds what goes back: a
 * passing tag's report, the response, then the trailing reports, joined into one send. answer()
 * alone decides how that send leaves: held back in part, diverted to a caller without a link, cut
 * at given offsets or split into chunks. The fault switches and queued reports are used up as they
 * apply, so the order in which these steps read them matters.
 */
#include "Tovo/Peers/Kqv/KqvReaderPeer.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <algorithm>
#include <utility>

namespace tovo::peers {

namespace kqv_reader_peer_detail {
namespace {

using A = AVPPacket::AttributeType;
using C = AVPPacket::CommandCode;
using R = AVPPacket::AVPResult;

// What precedes the pairs of an unasked message: a notification of eight.
const platform::Data& notificationHeader() {
    static const platform::Data header{0x00, 0x00, 0x00, 0x08};
    return header;
}

// Reads a big-endian word: 0x01 0x2C gives 300. The caller must make sure that at + 1 lies inside
// the data.
uint16_t wordAt(const platform::Data& data, size_t at) {
    return static_cast<uint16_t>((data[at] << 8) | data[at + 1]);
}

// Gives the first pair of the type, or null, which the callers take as the argument being absent.
std::shared_ptr<AVPPacket> find(const WexMessage& message, A type) {
    for (const auto& avp : message.avps) {
        if (avp->packetType == type) {
            return avp;
        }
    }
    return nullptr;
}

// A response repeats the command's message id and starts with the command's own code, so the host
// can match it. The result always comes last, behind the pairs in the middle. A command without
// pairs is answered with code 0.
platform::Data response(const WexMessage& command, WexMessage::Avps middle, R result = R::success) {
    WexMessage::Avps avps;
    avps.push_back(AVPPacket::withWord(A::commandName, command.avps.empty() ? 0 : command.avps.front()->word()));
    avps.insert(avps.end(), middle.begin(), middle.end());
    avps.push_back(AVPPacket::withWord(A::resultCode, static_cast<uint16_t>(result)));
    return WexMessage(WexMessage::MessageType::response, command.messageId, std::move(avps)).bytes();
}

}  // namespace
}  // namespace kqv_reader_peer_detail

KqvReaderPeer::KqvReaderPeer(std::vector<Tag> tags, std::string name, std::string address) : tags_(std::move(tags)) {
    device_ = platform::SimulatedRfcommDevice::create({.address = std::move(address), .name = std::move(name)});
    std::weak_ptr<bool> alive = alive_;
    // Writes come on the link's own thread, possibly after this peer is
    // gone: they touch only the shared inbox until the main queue runs.
    device_->setWriteObserver([this, alive, inbox = inbox_](const platform::Data& bytes) {
        {
            std::lock_guard lock(inbox->mutex);
            inbox->bytes.append(bytes);
        }
        // alive_ dies with the peer, so a block still queued by then finds the weak pointer
        // expired and never touches this.
        platform::DispatchQueue::main()->async([this, alive] {
            if (alive.lock()) {
                process();
            }
        });
    });
}

KqvReaderPeer::~KqvReaderPeer() {
    // A caller may keep device() longer than the peer, so the observer that captures this has to
    // be taken off.
    device_->setWriteObserver(nullptr);
}

void KqvReaderPeer::failNext(AVPPacket::AVPResult result) {
    nextFailure_ = result;
}

void KqvReaderPeer::silenceNext() {
    silenceNext_ = true;
}

void KqvReaderPeer::notifyBeforeNextResponse() {
    notifyNext_ = true;
}

platform::Data KqvReaderPeer::report(const std::string& epc) {
    using A = AVPPacket::AttributeType;
    WexMessage::Avps avps{AVPPacket::withWord(A::eventType, 1), AVPPacket::withText(A::tagID, epc),
                          AVPPacket::withWord(A::resultCode, 0)};
    // The codec frames the pairs as a notification, and the header is then cut off to leave the
    // bare run.
    auto framed = WexMessage(WexMessage::MessageType::notification, 0, std::move(avps)).bytes();
    return framed.subdata(WexMessage::headerLength, static_cast<int64_t>(framed.size() - WexMessage::headerLength));
}

void KqvReaderPeer::pass(std::string epc, bool framed) {
    passing_.push_back({std::move(epc), framed});
}

void KqvReaderPeer::reportBehindNextAnswer(std::string epc, bool framed) {
    trailing_.push_back({std::move(epc), framed});
}

void KqvReaderPeer::cutNextSend(std::vector<size_t> offsets) {
    // answer() walks the offsets upwards and skips any that is not past the last cut, so unsorted
    // offsets would be lost.
    std::ranges::sort(offsets);
    nextCuts_ = std::move(offsets);
}

void KqvReaderPeer::holdNextSendAfter(size_t count) {
    holdAfter_ = count;
}

// Takes the oldest passing tag off the queue and gives its report, or nothing when none waits. It
// does not look at the inventory state; the callers do that.
platform::Data KqvReaderPeer::nextPassingReport() {
    if (passing_.empty()) {
        return {};
    }
    const auto tag = std::move(passing_.front());
    passing_.pop_front();
    platform::Data bytes;
    if (tag.framed) {
        bytes.append(kqv_reader_peer_detail::notificationHeader());
    }
    bytes.append(report(tag.epc));
    return bytes;
}

platform::Data KqvReaderPeer::trailingReports() {
    platform::Data bytes;
    // The list is emptied as it is read, so each report goes out behind one answer only.
    for (const auto& tag : std::exchange(trailing_, {})) {
        if (tag.framed) {
            bytes.append(kqv_reader_peer_detail::notificationHeader());
        }
        bytes.append(report(tag.epc));
    }
    return bytes;
}

// The bytes take the same inbox and parser as writes from the link, so a message split over two
// calls is answered by the second.
std::vector<platform::Data> KqvReaderPeer::receive(const platform::Data& bytes) {
    {
        std::lock_guard lock(inbox_->mutex);
        inbox_->bytes.append(bytes);
    }
    return sends_.collect([this] { process(); });
}

void KqvReaderPeer::reportTags() {
    if (!inventoryRunning_) {
        return;
    }
    platform::Data bytes;
    for (const auto& tag : tags_) {
        bytes.append(report(tag.epc));
    }
    // All reports leave as one send, so a hold or cuts set for the next send apply to the whole
    // run, not to each tag.
    answer(bytes);
}

void KqvReaderPeer::answer(const platform::Data& sent) {
    // The rest of a held send goes first, and a new hold counts from there. Holding a 12-byte send
    // after 5 leaves 7 waiting; a following send of 8 bytes then goes out as 15.
    platform::Data bytes = std::exchange(onItsWay_, platform::Data()) + sent;
    // The hold is used up by this send even when the send is too short to be held.
    if (const auto count = std::exchange(holdAfter_, std::nullopt); count && *count < bytes.size()) {
        onItsWay_ = bytes.subdata(static_cast<int64_t>(*count), static_cast<int64_t>(bytes.size() - *count));
        bytes = bytes.subdata(0, static_cast<int64_t>(*count));
    }
    // A diverted send skips cuts and chunks, and leaves nextCuts_ set for a later send over the
    // link.
    if (sends_.divert(bytes, &output)) {
        return;
    }
    if (!nextCuts_.empty()) {
        size_t from = 0;
        for (const size_t cut : std::exchange(nextCuts_, {})) {
            // Offsets of 0, repeated ones and those at or past the end are skipped. Cuts 3, 8 and
            // 40 in a 20-byte send give pieces of 3, 5 and 12 bytes.
            if (cut > from && cut < bytes.size()) {
                device_->sendToHost(bytes.subdata(static_cast<int64_t>(from), static_cast<int64_t>(cut - from)));
                from = cut;
            }
        }
        device_->sendToHost(bytes.subdata(static_cast<int64_t>(from), static_cast<int64_t>(bytes.size() - from)));
        return;
    }
    if (chunkSize == 0) {
        device_->sendToHost(bytes);
        return;
    }
    // The last piece takes what is left: 20 bytes with a chunkSize of 8 go out as 8, 8 and 4.
    for (size_t at = 0; at < bytes.size(); at += chunkSize) {
        device_->sendToHost(bytes.subdata(static_cast<int64_t>(at),
                                          static_cast<int64_t>(std::min(chunkSize, bytes.size() - at))));
    }
}

// Matches the EPC's text with or without one closing zero byte. The pointer leads into tags_, so
// it holds only until that vector changes.
KqvReaderPeer::Tag* KqvReaderPeer::tagWith(const platform::Data& id) {
    for (auto& tag : tags_) {
        auto text = platform::Data::fromString(tag.epc);
        if (id == text || id == text + platform::Data{0x00}) {
            return &tag;
        }
    }
    return nullptr;
}

// Handles everything complete in the inbox, and returns when it is empty or holds only the start
// of a message. The lock covers just the cutting, so the link's thread can add bytes while a
// command is handled.
void KqvReaderPeer::process() {
    for (;;) {
        platform::Data bytes;
        {
            std::lock_guard lock(inbox_->mutex);
            auto& incoming = inbox_->bytes;
            if (incoming.empty()) {
                return;
            }
            // The abort byte counts only where a message would start; inside a message it is plain
            // data. It leaves bytes empty, which marks the abort further down.
            if (incoming[0] == WexMessage::abortByte) {
                incoming = incoming.subdata(1, static_cast<int64_t>(incoming.size() - 1));
            } else if (incoming.size() >= WexMessage::headerLength &&
                       incoming.size() >= kqv_reader_peer_detail::wordAt(incoming, 8)) {
                // A length shorter than the header is raised to it, so each pass takes bytes off
                // the inbox and the loop moves on.
                const size_t length = std::max<size_t>(kqv_reader_peer_detail::wordAt(incoming, 8), WexMessage::headerLength);
                bytes = incoming.subdata(0, static_cast<int64_t>(length));
                incoming = incoming.subdata(static_cast<int64_t>(length), static_cast<int64_t>(incoming.size() - length));
            } else {
                return;
            }
        }
        if (bytes.empty()) {
            // An abort is answered whether or not an inventory runs, and leaves the switches for
            // failure, silence and notification set for the next command.
            received_.emplace_back("abort");
            // A tag read as the reader stops comes ahead of the answer.
            platform::Data out = inventoryRunning_ ? nextPassingReport() : platform::Data();
            inventoryRunning_ = false;
            // The answer is a lone result pair.
            out.append(platform::Data{0x00, 0x00, 0x00, 0x08, 0x00, 0x02, 0x00, 0x00});
            out.append(trailingReports());
            answer(out);
            continue;
        }
        // Read by hand: the codec's parser would number a command as if the
        // host had made it, and stops at the one-byte empty text that the
        // continuous inventory carries.
        WexMessage::Avps avps;
        for (size_t at = WexMessage::headerLength; at + 6 <= bytes.size();) {
            const size_t length = kqv_reader_peer_detail::wordAt(bytes, at + 2);
            // The length includes the pair's six leading bytes, so 8 means a 2-byte value. A
            // smaller one could stall the loop or make length - 6 wrap; it ends the parse, as does
            // one past the end, and the pairs read so far are kept.
            if (length < 6 || at + length > bytes.size()) {
                break;
            }
            // A pair of unknown type is left out, but its length still leads to the next one.
            if (auto type = AVPPacket::attributeType(kqv_reader_peer_detail::wordAt(bytes, at + 4))) {
                avps.push_back(AVPPacket::withBytes(*type, bytes.subdata(static_cast<int64_t>(at + 6),
                                                                          static_cast<int64_t>(length - 6))));
            }
            at += length;
        }
        // The id is the host's own, from bytes 2 and 3, and response() sends it back. The type is
        // set to command only once the message is built.
        auto command = std::make_shared<WexMessage>(WexMessage::MessageType::response,
                                                    kqv_reader_peer_detail::wordAt(bytes, 2), std::move(avps));
        command->messageType = WexMessage::MessageType::command;
        handle(command);
    }
}

void KqvReaderPeer::handle(const std::shared_ptr<WexMessage>& command) {
    namespace detail = kqv_reader_peer_detail;
    using A = AVPPacket::AttributeType;
    using C = AVPPacket::CommandCode;
    // The command is recorded before any switch is read, so silenced and failed commands show up
    // too.
    commands_.push_back(command);
    const auto code = command->avps.empty() ? std::nullopt : command->avps.front()->cmdCode();
    received_.emplace_back(code ? AVPPacket::name(*code) : "unknown");
    // Silence comes before everything else: the command has no effect, and the other switches,
    // passing tags and trailing reports wait for the next one.
    if (std::exchange(silenceNext_, false)) {
        return;
    }
    // Kept from before the switch below, which may start the inventory: a running one reports
    // ahead of the answer, a starting one behind it.
    const bool wasRunning = inventoryRunning_;
    platform::Data out = wasRunning ? nextPassingReport() : platform::Data();
    // The switch is used up even when there is no tag to report.
    if (std::exchange(notifyNext_, false) && !tags_.empty()) {
        out.append(detail::notificationHeader());
        out.append(report(tags_.front().epc));
    }
    // A failure replaces the command's work: a failed setPower leaves power_ as it was, and a
    // failed inventoryTag starts nothing.
    if (nextFailure_) {
        out.append(detail::response(*command, {}, *std::exchange(nextFailure_, std::nullopt)));
        out.append(trailingReports());
        answer(out);
        return;
    }
    // A command without a known code is treated as inventoryTag, though received_ lists it as
    // unknown.
    switch (code.value_or(C::inventoryTag)) {
    case C::getFirmwareRelease:
        out.append(detail::response(*command, {AVPPacket::withText(A::fwRelease, release)}));
        break;
    case C::getReaderInfo:
        out.append(detail::response(*command, {AVPPacket::withText(A::readerInfo, readerInfo)}));
        break;
    case C::getPower:
        out.append(detail::response(*command, {AVPPacket::withDword(A::powerGet, power_)}));
        break;
    case C::setPower:
        if (auto value = detail::find(*command, A::powerSet)) {
            power_ = value->dword();
        }
        out.append(detail::response(*command, {}));
        break;
    case C::checkReadPointInSource: {
        const auto point = detail::find(*command, A::readPointName);
        // The antenna number follows the first three characters of the name; a name of three or
        // fewer, or none, means antenna 0.
        const int64_t antenna = point && point->str().size() > 3 ? std::stoll(point->str().substr(3)) : 0;
        // contains() comes first because operator[] would add the antenna to the map. One that is
        // not listed counts as off.
        const bool on = antennaStates.contains(antenna) && antennaStates[antenna];
        out.append(detail::response(*command, {AVPPacket::withWord(A::boolean, on ? 1 : 0)}));
        break;
    }
    case C::inventoryTag:
        // This pair tells a continuous inventory, which only gets an acknowledgement here, from a
        // single round, which lists all tags in one response.
        if (detail::find(*command, A::bitmaks)) {
            inventoryRunning_ = true;
            out.append(detail::response(*command, {}));
        } else {
            WexMessage::Avps found;
            for (const auto& tag : tags_) {
                found.push_back(AVPPacket::withText(A::tagID, tag.epc));
            }
            out.append(detail::response(*command, std::move(found)));
        }
        break;
    case C::readTagData: {
        const auto id = detail::find(*command, A::tagID);
        Tag* tag = id ? tagWith(id->value) : nullptr;
        if (!tag) {
            out.append(detail::response(*command, {}, AVPPacket::AVPResult::tagNotPresent));
            break;
        }
        const auto bank = detail::find(*command, A::memoryBank);
        // Bank 2 reads the tid; any other bank, or none given, reads the user memory.
        const platform::Data& memory = bank && bank->word() == 2 ? tag->tid : tag->user;
        const auto address = detail::find(*command, A::tagAddress);
        const auto length = detail::find(*command, A::length);
        const int64_t from = address ? address->word() : 0;
        const int64_t count = length ? length->word() : 0;
        // Address and length count bytes and are clamped to the memory. Of 8 bytes, 4 from address
        // 6 give the last 2, and any from address 10 give an empty value.
        const auto read = memory.subdata(std::min<int64_t>(from, static_cast<int64_t>(memory.size())),
                                         std::min<int64_t>(count, std::max<int64_t>(0, static_cast<int64_t>(memory.size()) - from)));
        out.append(detail::response(*command, {AVPPacket::withText(A::tagValue, read.hexString())}));
        break;
    }
    case C::writeTagData: {
        const auto id = detail::find(*command, A::tagID);
        Tag* tag = id ? tagWith(id->value) : nullptr;
        const auto value = detail::find(*command, A::tagValue);
        if (!tag || !value) {
            out.append(detail::response(*command, {}, AVPPacket::AVPResult::tagNotPresent));
            break;
        }
        const auto address = detail::find(*command, A::tagAddress);
        auto memory = tag->user.bytes();
        const size_t from = address ? address->word() : 0;
        // A write past the end grows the memory, with zeros in the gap: 2 bytes at address 6 of a
        // 4-byte memory make it 8 long, with bytes 4 and 5 zero.
        if (memory.size() < from + value->value.size()) {
            memory.resize(from + value->value.size(), 0);
        }
        std::copy(value->value.begin(), value->value.end(), memory.begin() + static_cast<ptrdiff_t>(from));
        tag->user = platform::Data(std::move(memory));
        out.append(detail::response(*command, {}));
        break;
    }
    default:
        // Other commands are acknowledged with success and change nothing.
        out.append(detail::response(*command, {}));
        break;
    }
    // True only for the command that started the inventory, so no command reports two passing
    // tags.
    if (!wasRunning && inventoryRunning_) {
        out.append(nextPassingReport());
    }
    out.append(trailingReports());
    answer(out);
}

}  // namespace tovo::peers
