/*
 * Plays the module's side of a line protocol in hex text, where each line ends with CR. Writes
 * pass through received, which picks out the direct firmware's question marks, and whole lines
 * reach answerLine, which records them and, in the smart firmware, gets a reply from answer. A
 * reply is sent at once, sent along with a stray line, or queued in held_ until sendHeldAnswer.
 * The search masks set by one command decide what a later search finds.
 */
#include "Tovo/Peers/KN2/KN2ModulePeer.hpp"

#include <cstdio>
#include <utility>

namespace tovo::peers {

using platform::BleUuid;
using platform::Data;

namespace kn2_module_peer_detail {
namespace {

// Keeps the low eight bits only, so the result is always two digits and fits the buffer with its
// terminator: 300 (0x12C) gives "2C".
std::string hh(int value) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(value & 0xFF));
    return digits;
}

// "FFFFFF07" gives 0x07FFFFFF. Fewer than four bytes leave the high bits zero, and further bytes
// are ignored.
uint32_t littleEndian32(const std::string& hex) {
    const Data bytes = Data::fromHex(hex);
    uint32_t value = 0;
    for (size_t index = 0; index < bytes.size() && index < 4; ++index) {
        value |= static_cast<uint32_t>(bytes[index]) << (8 * index);
    }
    return value;
}

}  // namespace
}  // namespace kn2_module_peer_detail

BleSerialPeer::Layout KN2ModulePeer::layout(std::string name) {
    Layout layout;
    layout.name = std::move(name);
    layout.service = *BleUuid::fromString("5a44c004-4112-4274-880e-cd9b3daedf8e");
    layout.notifyCharacteristic = *BleUuid::fromString("43c29edf-2f0a-4c43-aa22-489d169ec752");
    // One characteristic serves both directions: the host writes to it and gets its notifications
    // from it.
    layout.writeCharacteristic = layout.notifyCharacteristic;
    layout.writeProperties = platform::BleProperty::write | platform::BleProperty::writeWithoutResponse;
    return layout;
}

KN2ModulePeer::KN2ModulePeer(const std::shared_ptr<platform::SimulatedBleWorld>& world, std::string name)
    : BleSerialPeer(world, layout(std::move(name))) {
    setLineHandler(Data{0x0D}, [this](BleSerialPeer&, const Data& line) { answerLine(line); });
}

int KN2ModulePeer::commandCount(std::string_view prefix) const {
    int count = 0;
    for (const auto& command : commands_) {
        count += command.starts_with(prefix) ? 1 : 0;
    }
    return count;
}

void KN2ModulePeer::pushCardLine(const std::string& line) {
    send(Data::fromString(line + "\r"));
}

void KN2ModulePeer::received(const platform::SimulatedDevice::Write& write) {
    if (firmware != Firmware::direct) {
        BleSerialPeer::received(write);
        return;
    }
    // The direct firmware takes "?" on its own, without a line end.
    auto rest = write;
    // The copy keeps the write's other fields while its value is rebuilt without the question
    // marks. "?A?" sends the version twice and passes on "A"; a lone "?" passes on nothing.
    rest.value = Data();
    for (const auto byte : write.value) {
        if (byte == '?') {
            ++questionMarks_;
            pushCardLine(version);
        } else {
            rest.value.append(byte);
        }
    }
    if (!rest.value.empty()) {
        BleSerialPeer::received(rest);
    }
}

void KN2ModulePeer::answerLine(const Data& raw) {
    std::string line = raw.utf8String();
    // Stripped here so that commands() and the exact comparisons in answer() see the line without
    // its end.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    // Reader notify patterns are taken without an answer.
    if (line.starts_with("$$$")) {
        commands_.push_back(line);
        return;
    }
    commands_.push_back(line);
    // The direct and silent firmwares still record the line, so commandCount() works for them too.
    if (firmware != Firmware::smart) {
        return;
    }
    const auto reply = answer(line);
    if (strayLine && line.starts_with(strayLine->before)) {
        // Cleared as it is taken, so the stray line goes out once even if later commands match as
        // well.
        const auto stray = *std::exchange(strayLine, std::nullopt);
        if (stray.withTheAnswer && reply) {
            const Data both = Data::fromString(stray.line + "\r" + *reply + "\r");
            // The full length goes along so that both lines travel in one notification.
            send(both, both.size());
            return;
        }
        send(Data::fromString(stray.line + "\r"));
    }
    if (reply && holdAnswers) {
        // The answer was worked out when the command came; holding it delays only the sending, not
        // changes to masks or card.
        held_.push_back(*reply);
    } else if (reply) {
        send(Data::fromString(*reply + "\r"));
    }
}

void KN2ModulePeer::sendHeldAnswer() {
    if (!held_.empty()) {
        send(Data::fromString(held_.front() + "\r"));
        held_.pop_front();
    }
}

std::optional<std::string> KN2ModulePeer::answer(const std::string& line) {
    namespace detail = kn2_module_peer_detail;
    // Scripted answers win over everything else, errorStatus included. Keys are tried in sorted
    // order, so "05" is used before "0502" until its queue is empty.
    for (auto& [prefix, answers] : scriptedAnswers) {
        if (line.starts_with(prefix) && !answers.empty()) {
            auto reply = answers.front();
            answers.pop_front();
            return reply;
        }
    }
    if (errorStatus > 0) {
        return detail::hh(errorStatus);
    }
    // A true result with no reply is how a command stays unanswered.
    if (std::optional<std::string> reply; answerTagCommand(line, reply)) {
        return reply;
    }
    const auto found = [](bool yes) { return std::string(yes ? "0001" : "0000"); };
    auto* field = card && card->card ? card->card.get() : nullptr;
    if (line == "0004FF") {
        return "00" + Data::fromString(version).hexString();
    }
    // Four command digits and two masks of eight digits each make 20.
    if (line.starts_with("0502") && line.size() == 20) {
        lfMask_ = detail::littleEndian32(line.substr(4, 8));
        hfMask_ = detail::littleEndian32(line.substr(12, 8));
        return "00";
    }
    if (line == "0503") {
        return "00" + detail::hh(static_cast<int>(lfMask_)) + detail::hh(static_cast<int>(hfMask_));
    }
    if (line.starts_with("0407")) {
        return "00";
    }
    if (line == "050010") {
        desfire.reset();
        return searchAnswer();
    }
    if (line.starts_with("0F")) {
        return desfire.answer(line, field);
    }
    if (line == "1204") {
        return field && !field->atqa.empty() ? "0001" + field->atqa.hexString() : found(false);
    }
    if (line == "1205") {
        return field && !field->sak.empty() ? "0001" + field->sak.hexString() : found(false);
    }
    if (line == "1100FF") {
        if (!field || field->credential.empty()) {
            return found(false);
        }
        return "0001" + detail::hh(field->credentialBitCount) + detail::hh(static_cast<int>(field->credential.size())) +
               field->credential.hexString();
    }
    // The key takes 12 digits, then two for the key type and two for the sector in hex. Any key
    // type but "00" means key B.
    if (line.starts_with("0B00") && line.size() == 20 && field) {
        const Data key = Data::fromHex(line.substr(4, 12));
        const auto keyType = line.substr(16, 2) == "00" ? AuthKeyType::mifareKeyA : AuthKeyType::mifareKeyB;
        return found(field->authenticate(std::stoi(line.substr(18, 2), nullptr, 16), keyType, key));
    }
    if (line.starts_with("0B01") && line.size() == 6 && field) {
        const auto block = field->readBlock(std::stoi(line.substr(4, 2), nullptr, 16));
        return block ? "0001" + block->hexString() : found(false);
    }
    if (line.starts_with("0D05") && line.size() == 10 && field) {
        const Data page = Data::fromHex(line.substr(4, 4));
        // The block number comes low byte first: "0100" is block 1, "0001" is block 256. The last
        // two digits count only towards the length.
        const auto block = field->readBlock(page[0] | page[1] << 8);
        return block ? "0001" + detail::hh(static_cast<int>(block->size())) + block->hexString() : found(false);
    }
    // Also reached by the block commands above when the field is empty, because their conditions
    // ask for a card.
    return detail::hh(1);
}

// Types from 0x80 up use the high-frequency mask and those from 0x40 the low-frequency one,
// counting bits from the base: 0x82 is bit 2 of hfMask_. Types below 0x40 are never found. The
// limit of 32 keeps the shift within the mask's width.
bool KN2ModulePeer::inMask(uint8_t tagType) const {
    if (tagType >= 0x80) {
        return tagType - 0x80 < 32 && (hfMask_ >> (tagType - 0x80) & 1) != 0;
    }
    return tagType >= 0x40 && tagType - 0x40 < 32 && (lfMask_ >> (tagType - 0x40) & 1) != 0;
}

std::string KN2ModulePeer::searchAnswer() const {
    namespace detail = kn2_module_peer_detail;
    // A card outside the masks is reported just like an empty field.
    if (!card || !card->card || !inMask(card->tagType)) {
        return "0000";
    }
    const auto& field = *card->card;
    const bool lowFrequency = card->tagType < 0x80;
    const Data id = lowFrequency ? field.credential : field.uid();
    // The credential's own bit count is used when set, as it need not fill whole bytes; otherwise
    // it is eight per byte. A four-byte UID 04A1B2C3 of type 0x80 gives "0001" "80" "20" "04"
    // "04A1B2C3", run together.
    const int bits = lowFrequency && field.credentialBitCount > 0 ? field.credentialBitCount
                                                                 : static_cast<int>(id.size() * 8);
    return "0001" + detail::hh(card->tagType) + detail::hh(bits) + detail::hh(static_cast<int>(id.size())) +
           id.hexString();
}

}  // namespace tovo::peers
