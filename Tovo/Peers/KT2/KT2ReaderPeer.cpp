/*
 * Answers a host's framed commands from state held in memory. Bytes from the terminal, or from an
 * owner that calls receive() itself, collect in buffer_; each frame cut from it goes to answer(),
 * which deals with keys and technologies itself and passes on card commands to cardAnswer() and
 * channel commands to secureAnswer(). framed() wraps the result and applies the link faults.
 * Answers are returned to the caller as chunks, while output carries only what the reader sends
 * unasked. The secure channel needs its two authentication steps in order before a secured
 * request.
 */
#include "Tovo/Peers/KT2/KT2ReaderPeer.hpp"

#include "Kx/CarrowinFoundation/AES128.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Peers/Serial/PseudoTerminal.hpp"
#include "Tovo/Sources/Internal/KT2/KT2Command.hpp"
#include "Tovo/Sources/Internal/KT2/KT2SecureSession.hpp"

#include <fcntl.h>
#include <unistd.h>


namespace tovo::peers {

using platform::Data;
using kt2::Command;
using kt2::KT2SecureSession;
using kt2::Message;
using kt2::PCSCCommand;
using kt2::UARTFrame;

namespace kt2_reader_peer_detail {
namespace {

const Data kt2Ok{0x90, 0x00};
const Data kt2Fail{0x6F, 0x00};

// Flips one bit, so the MAC keeps its length and is sure to differ; empty input comes back as it
// is.
Data kt2Flipped(Data bytes) {
    if (!bytes.empty()) {
        bytes[bytes.size() - 1] = static_cast<uint8_t>(bytes[bytes.size() - 1] ^ 0x01);
    }
    return bytes;
}

}  // namespace
}  // namespace kt2_reader_peer_detail

namespace detail_peer = kt2_reader_peer_detail;

// Without a terminal master_ stays -1 and output stays empty until the owner sets it; place(),
// takeAway() and sendText() then send nothing.
KT2ReaderPeer::KT2ReaderPeer(Data masterKey, bool withTerminal) : masterKey_(std::move(masterKey)) {
    if (!withTerminal) {
        return;
    }
    output = [this](const Data& bytes) { write(bytes); };
    auto terminal = PseudoTerminal::open(O_NONBLOCK);
    master_ = terminal.master;
    slavePath_ = std::move(terminal.slavePath);
    reader_ = std::make_unique<PseudoTerminalReader>(
        master_, [this](const Data& bytes) { heardOnTerminal(bytes); }, platform::DispatchQueue::main());
}

KT2ReaderPeer::~KT2ReaderPeer() {
    // The reader works on master_, so it goes before the descriptor is closed; otherwise it could
    // still use a closed or reused number.
    reader_.reset();
    if (master_ >= 0) {
        ::close(master_);
    }
}

void KT2ReaderPeer::heardOnTerminal(const Data& bytes) {
    // One write for each chunk, which is what makes a split frame reach the host in parts.
    for (const auto& chunk : receive(bytes)) {
        write(chunk);
    }
}

void KT2ReaderPeer::write(const Data& bytes) { PseudoTerminal::writeAll(master_, bytes); }

bool KT2ReaderPeer::technologyEnabled(uint8_t x, uint8_t y) const {
    const auto found = technologies_.find({x, y});
    return found != technologies_.end() && found->second;
}

// The check sequence covers the three inner bytes before stuffing and goes high byte first: 0x1234
// is sent as 12 34.
Data KT2ReaderPeer::slotChangeFrame(uint8_t state) {
    const Data inner{0x00, static_cast<uint8_t>(Message::slotChanged), state};
    const uint16_t check = UARTFrame::fcs(inner);
    return UARTFrame::stuff(Data{UARTFrame::flag} + inner +
                            Data{static_cast<uint8_t>(check >> 8), static_cast<uint8_t>(check & 0xFF), UARTFrame::flag});
}

void KT2ReaderPeer::place(std::shared_ptr<SimulatedCard> placed) {
    card = std::move(placed);
    if (card) {
        // A card that was in a field before must not bring along what an earlier login opened.
        // This comes before the slot change is sent, so a host that reacts at once meets a fresh
        // card.
        card->reselect();
    }
    if (output) {
        output(slotChangeFrame(0x03));
    }
}

void KT2ReaderPeer::takeAway() {
    card.reset();
    if (output) {
        output(slotChangeFrame(0x02));
    }
}

void KT2ReaderPeer::sendText(const Data& text) {
    if (output) {
        output(text);
    }
}

std::vector<Data> KT2ReaderPeer::receive(const Data& bytes) {
    heard_.append(bytes);
    buffer_.append(bytes);
    std::vector<Data> chunks;
    for (;;) {
        // An empty outer value means a piece was rejected and cutting goes on; an empty inner one
        // means no whole frame is there yet, and buffer_ keeps the start for the next call. The
        // loop relies on create() taking what it has handled off buffer_.
        auto cut = UARTFrame::create(buffer_);
        if (!cut) {
            continue;
        }
        if (!*cut) {
            break;
        }
        const auto& command = (*cut)->pcsc;
        received_.push_back(command.seq);
        // lateAnswer stays set, so it is sent again each time the command `before` comes.
        if (lateAnswer && lateAnswer->before == command.seq) {
            for (auto& chunk : framed(PCSCCommand(Message::dataBlock, lateAnswer->seq, lateAnswer->instruction))) {
                chunks.push_back(std::move(chunk));
            }
        }
        // The command is carried out before the silence faults are looked at: an unanswered key
        // load still fills its slot.
        const auto answered = answer(command);
        if (!answered || faults.silent || faults.unanswered.contains(command.seq)) {
            continue;
        }
        for (auto& chunk : framed(PCSCCommand(Message::dataBlock, command.seq, *answered))) {
            chunks.push_back(std::move(chunk));
        }
    }
    return chunks;
}

std::vector<Data> KT2ReaderPeer::framed(const PCSCCommand& message) {
    Data bytes = UARTFrame(message).bytes();
    if (faults.badFcs) {
        // The byte before the closing flag belongs to the check sequence. It becomes 00, or 01 if
        // it was 00, so the damage never leaves it unchanged.
        bytes[bytes.size() - 2] = static_cast<uint8_t>(bytes[bytes.size() - 2] == 0x00 ? 0x01 : 0x00);
    }
    // Wins over splitFrames when both are set. The slot-status frame in front bears the same
    // sequence number and is not touched by badFcs.
    if (faults.twoFramesPerChunk) {
        return {UARTFrame(PCSCCommand(Message::slotStatus, message.seq, Data())).bytes() + bytes};
    }
    if (faults.splitFrames) {
        // An odd length puts the extra byte in the second part: 15 bytes go out as 7 and 8.
        const auto half = static_cast<int64_t>(bytes.size() / 2);
        return {bytes.subdata(0, half), bytes.subdata(half, static_cast<int64_t>(bytes.size()) - half)};
    }
    return {bytes};
}

// An empty result means the reader stays quiet; a failure is still an answer, with its status
// word.
std::optional<Data> KT2ReaderPeer::answer(const PCSCCommand& message) {
    const auto command = kt2::command(message.seq);
    const Data& in = message.instruction();
    if (!command) {
        return detail_peer::kt2Fail;
    }
    const int code = message.seq;
    // The range tests here and further down rely on the numeric order of the Command values, so a
    // value added in between is caught by them.
    if (code >= static_cast<int>(Command::secureChannelAuth1) && code <= static_cast<int>(Command::secureTerminateChannel)) {
        return secureAnswer(code, in);
    }
    switch (*command) {
    case Command::mibDeviceReset:
        // The reader restarts without answering; what it was set to stays.
        ++resetCount_;
        return std::nullopt;
    case Command::cardLoadKey:
        // Byte 3 is the slot, byte 4 the key length and the key starts at 5, so 5 + 6 makes 11
        // bytes. Loading a slot again replaces its key but adds another entry to loadedSlots_.
        if (in.size() != 11 || in[4] != 6) {
            return Data{0x67, 0x00};
        }
        keySlots_[in[3]] = in.subdata(5, 6);
        loadedSlots_.push_back(in[3]);
        return detail_peer::kt2Ok;
    case Command::cardGetCSN:
        return card ? card->uid() + detail_peer::kt2Ok : detail_peer::kt2Fail;
    case Command::cardGetPacsForLf:
        return card && !card->credential.empty() ? card->credential + detail_peer::kt2Ok : detail_peer::kt2Fail;
    case Command::cardATR:
    case Command::cardPowerOn:
    case Command::cardAuth:
    case Command::cardAuthRepeat:
    case Command::readBin:
    case Command::updateBin: return cardAnswer(*command, in);
    default: break;
    }
    if (code >= static_cast<int>(Command::mibEnableISO14443A) && code <= static_cast<int>(Command::mibReadStatePIVApplication)) {
        if (in.size() < 16) {
            return detail_peer::kt2Fail;
        }
        const std::pair<uint8_t, uint8_t> technology{in[14], in[15]};
        // The codes form three runs in this order: enable, disable, read state. The two technology
        // bytes select the entry in each of them.
        if (code < static_cast<int>(Command::mibDisableISO14443A)) {
            technologies_[technology] = true;
        } else if (code < static_cast<int>(Command::mibReadStateISO14443A)) {
            technologies_[technology] = false;
        } else {
            return Data{uint8_t(technologyEnabled(technology.first, technology.second) ? 1 : 0)} + detail_peer::kt2Ok;
        }
        return detail_peer::kt2Ok;
    }
    // Other known commands are acknowledged and change nothing.
    return detail_peer::kt2Ok;
}

std::optional<Data> KT2ReaderPeer::cardAnswer(Command command, const Data& in) {
    if (!card) {
        return detail_peer::kt2Fail;
    }
    if (command == Command::cardATR || command == Command::cardPowerOn) {
        // The reader's own header comes before the answer-to-reset.
        return card->atr.empty() ? detail_peer::kt2Fail : Data{0x00, 0x14} + card->atr + detail_peer::kt2Ok;
    }
    const Data notAuthenticated{0x69, 0x82};
    if (command == Command::cardAuth || command == Command::cardAuthRepeat) {
        if (in.size() != 10) {
            return Data{0x67, 0x00};
        }
        // High byte first: 01 04 is block 260.
        const int block = in[6] << 8 | in[7];
        // Other cards have no sector keys to check, so the login succeeds whatever slot is named.
        if (!card->isMifareClassic()) {
            return detail_peer::kt2Ok;
        }
        const int sector = SimulatedCard::sectorOf(block);
        // A sector exists only if its last block does. On a 64-block card, block 64 lies in sector
        // 16, whose trailer 67 is past the end.
        if (SimulatedCard::trailerOf(sector) >= card->blockCount()) {
            return Data{0x62, 0x82};
        }
        const auto slot = keySlots_.find(in[9]);
        // Only 0x61 means key B; other values count as key A. A slot that was never loaded fails
        // without asking the card.
        const auto keyType = in[8] == 0x61 ? AuthKeyType::mifareKeyB : AuthKeyType::mifareKeyA;
        return slot != keySlots_.end() && card->authenticate(sector, keyType, slot->second) ? detail_peer::kt2Ok
                                                                                            : notAuthenticated;
    }
    if (in.size() < 5) {
        return Data{0x67, 0x00};
    }
    const int block = in[2] << 8 | in[3];
    if (command == Command::readBin) {
        // Tested before reading, so a missing block gets 6A 82 and one that exists but is closed
        // gets 69 82.
        if (block >= card->blockCount()) {
            return Data{0x6A, 0x82};
        }
        const auto bytes = card->readBlock(block);
        return bytes ? *bytes + detail_peer::kt2Ok : notAuthenticated;
    }
    const Data data = in.subdata(5, in[4]);
    return card->writeBlock(block, data) ? detail_peer::kt2Ok : detail_peer::kt2Fail;
}

std::optional<Data> KT2ReaderPeer::secureAnswer(int code, const Data& in) {
    const Data header{0xA1, 0x22};
    if (code == static_cast<int>(Command::secureChannelAuth1)) {
        if (in.size() != 26) {
            return detail_peer::kt2Fail;
        }
        rnda_ = in.subdata(17, 8);
        // Starting again drops the old channel before new keys are derived, so a failed start
        // leaves none open. Without rmac_, secured requests are refused until the second step
        // succeeds.
        senc_.reset();
        smac1_.reset();
        smac2_.reset();
        cmac_.reset();
        rmac_.reset();
        const auto keys = KT2SecureSession::deriveKeys(masterKey_, uid, rndb);
        if (!keys) {
            return detail_peer::kt2Fail;
        }
        senc_ = keys->senc;
        smac1_ = keys->smac1;
        smac2_ = keys->smac2;
        // Two 8-byte randoms fill one 16-byte block.
        const auto cryptogram = KT2SecureSession::encryptBlock(*senc_, *rnda_ + rndb);
        Data data = header + uid + rndb + *cryptogram;
        if (faults.wrongAnswerLength) {
            data.append(Data{0x00, 0x00});
        }
        return data + detail_peer::kt2Ok;
    }
    if (!senc_ || !smac1_ || !smac2_) {
        return detail_peer::kt2Fail;
    }
    if (code == static_cast<int>(Command::secureChannelAuth2)) {
        if (in.size() != 46 || !rnda_) {
            return detail_peer::kt2Fail;
        }
        const Data cryptogram = in.subdata(11, 16);
        const Data commandMac = in.subdata(29, 16);
        // The randoms are swapped against the first answer, so the host cannot pass by echoing the
        // reader's cryptogram while the two differ.
        const auto expected = KT2SecureSession::encryptBlock(*senc_, rndb + *rnda_);
        // The MAC chain starts from sixteen zero bytes; each later MAC takes an earlier one as its
        // start.
        const auto expectedMac = KT2SecureSession::mac(*smac1_, *smac2_, Data(std::vector<uint8_t>(16, 0)), cryptogram);
        if (!expected || *expected != cryptogram || !expectedMac || *expectedMac != commandMac) {
            return detail_peer::kt2Fail;
        }
        cmac_ = commandMac;
        rmac_ = KT2SecureSession::mac(*smac1_, *smac2_, *cmac_, KT2SecureSession::pad(Data()));
        // Only the sent copy is spoiled; rmac_ stays right, as the next request's MAC and
        // decryption depend on it.
        const Data sent = faults.wrongRMac ? detail_peer::kt2Flipped(*rmac_) : *rmac_;
        return header + sent + detail_peer::kt2Ok;
    }
    // A secured request: check its MAC against the chain, then decipher it.
    if (!rmac_ || in.size() < 6 + 32) {
        return detail_peer::kt2Fail;
    }
    // Five bytes in front and one behind are left out. The smallest request, 38 bytes, leaves 32:
    // one cipher block and a 16-byte MAC.
    const Data secured = in.subdata(5, static_cast<int64_t>(in.size()) - 6);
    const auto cipherLength = static_cast<int64_t>(secured.size()) - 16;
    const Data ciphertext = secured.subdata(0, cipherLength);
    const auto expectedMac = KT2SecureSession::mac(*smac1_, *smac2_, *rmac_, ciphertext);
    // A wrong MAC returns before the chain moves, so a correct request can still follow.
    if (!expectedMac || *expectedMac != secured.subdata(cipherLength, 16)) {
        return detail_peer::kt2Fail;
    }
    const auto plain = carrowin::AES128::decryptBlocks(ciphertext, *senc_, KT2SecureSession::complement(*rmac_));
    const auto request = plain ? KT2SecureSession::unpad(*plain) : std::nullopt;
    // Moves on once the MAC is right, even if the content is refused below. rmac_ moves only with
    // a PACS answer, so after a refusal the next request chains from the same rmac_.
    cmac_ = *expectedMac;
    if (code == static_cast<int>(Command::secureTerminateChannel)) {
        // The status is the same whether or not the content was the terminate request; only this
        // flag tells.
        channelTerminated_ = request == KT2SecureSession::terminateRequest();
        return detail_peer::kt2Ok;
    }
    if (request != KT2SecureSession::getPacsRequest() || !card || card->credential.empty()) {
        return detail_peer::kt2Fail;
    }
    // The initial vector comes from the cmac_ of this very request, so cmac_ has to be updated
    // first.
    const auto answerCipher = carrowin::AES128::encryptBlocks(KT2SecureSession::pad(card->credential), *senc_,
                                                              KT2SecureSession::complement(*cmac_));
    rmac_ = KT2SecureSession::mac(*smac1_, *smac2_, *cmac_, *answerCipher);
    const Data sent = faults.badMac ? detail_peer::kt2Flipped(*rmac_) : *rmac_;
    return header + *answerCipher + sent + detail_peer::kt2Ok;
}

}  // namespace tovo::peers
