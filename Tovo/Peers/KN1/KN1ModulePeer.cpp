/*
 * Bytes from the host, read off the terminal or handed straight to receive, collect in buffer_
 * until a packet can be cut from them. Each packet's command goes to answer, which asks the card
 * or changes the key slots and working mode, and packet wraps the result for the way back. An
 * empty result is a success without data, while no result becomes the complemented command.
 * Announcements take a shorter path: present sets the card and announce builds the packet, but
 * only after the host has set the working mode for it.
 */
#include "Tovo/Peers/KN1/KN1ModulePeer.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Peers/Serial/PseudoTerminal.hpp"
#include "Tovo/Sources/Internal/KN1/KN1Command.hpp"
#include "Tovo/Sources/Internal/KN1/KN1UARTFrame.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace tovo::peers {

using platform::Data;

namespace kn1_module_peer_detail {
namespace {

constexpr uint8_t kn1Autodetect = 7;
constexpr uint8_t kn1DesfireSuccess = 0x00;
constexpr uint8_t kn1DesfireNoApplication = 0xA0;
constexpr uint8_t kn1DesfireBoundary = 0xBE;

// Product name, firmware, two reserved bytes, firmware date, then the ten
// settings bytes.
Data kn1ProductInformation() {
    // The fields follow each other without separators, so their lengths fix the layout: 6 + 4 + 2
    // + 8 + 10 = 30 bytes.
    return Data::fromString("KN1-Q8") + Data::fromString("V2.1") + Data{0x00, 0x00} + Data::fromString("20240315") +
           Data{0x03, 0x00, 0x50, 0x00, 0x00, 0x00, 0x0A, 0x01, 0x01, 0x03};
}

// ISO 15693 UIDs travel lowest byte first, the reverse of the order in which the card's uid() is
// used here.
Data kn1Reversed(const Data& bytes) {
    std::vector<uint8_t> reversed(bytes.begin(), bytes.end());
    std::reverse(reversed.begin(), reversed.end());
    return Data(std::move(reversed));
}

// Low byte first: 01 02 00 gives 0x000201, or 513. The caller checks that three bytes exist from
// `at` on.
int kn1ThreeBytes(const Data& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16;
}

}  // namespace
}  // namespace kn1_module_peer_detail

namespace detail_kn1_peer = kn1_module_peer_detail;

KN1ModulePeer::KN1ModulePeer() {
    auto terminal = PseudoTerminal::open(O_NONBLOCK);
    master_ = terminal.master;
    slavePath_ = std::move(terminal.slavePath);
    // The callback captures this and runs on the main queue, the same queue the host's transport
    // reads on.
    reader_ = std::make_unique<PseudoTerminalReader>(
        master_, [this](const Data& bytes) { heardOnTerminal(bytes); }, platform::DispatchQueue::main());
}

KN1ModulePeer::~KN1ModulePeer() {
    // The reader goes first because it works on master_; closing the descriptor under it would
    // leave it reading a number that may be reused.
    reader_.reset();
    if (master_ >= 0) {
        ::close(master_);
    }
}

void KN1ModulePeer::heardOnTerminal(const Data& bytes) {
    // From here on present() also writes its announcements to the terminal. Calls that go straight
    // to receive() leave the flag alone, so a module without a wire only returns its packets.
    hostOnTerminal_ = true;
    write(receive(bytes));
}

void KN1ModulePeer::write(const std::vector<Data>& chunks) {
    for (const auto& chunk : chunks) {
        PseudoTerminal::writeAll(master_, chunk);
    }
}

Data KN1ModulePeer::packet(uint8_t command, const Data& data) const {
    std::optional<Data> carried;
    if (!data.empty()) {
        carried = data;
    }
    if (!faults.shortForm) {
        return *KN1UARTFrame5(command, 0, carried).bytes();
    }
    // The length byte counts itself, the command and the data, but not the check byte, which is
    // the XOR of everything before it. Command 0x20 without data becomes 02 20 22.
    Data out{static_cast<uint8_t>(data.size() + 2), command};
    out.append(data);
    uint8_t check = 0;
    for (const uint8_t byte : out) {
        check = static_cast<uint8_t>(check ^ byte);
    }
    out.append(check);
    return out;
}

// Bytes left over stay in buffer_ for the next call, so a packet may arrive split, and several
// packets in one call are answered in order.
std::vector<Data> KN1ModulePeer::receive(const Data& bytes) {
    buffer_.append(bytes);
    std::vector<Data> chunks;
    for (;;) {
        auto cut = KN1UARTFrame5::create(buffer_);
        if (!cut) {
            // The host only sends the long form: drop a byte and look again.
            buffer_ = buffer_.subdata(1, static_cast<int64_t>(buffer_.size()) - 1);
            continue;
        }
        // Nothing to answer yet: leave the loop and keep what is buffered until more bytes come.
        if (!*cut || !(*cut)->pcscCommand) {
            break;
        }
        const auto& command = *(*cut)->pcscCommand;
        const Data parameters = command.data.value_or(Data());
        // Recorded before the faults are looked at, so received() and parameters() also hold
        // commands that stay unanswered or fail, and their indexes keep matching.
        received_.push_back(command.command);
        parameters_.push_back(parameters);
        if (faults.silent) {
            continue;
        }
        // A command listed as failing never reaches answer(), so it changes neither the module's
        // state nor the card. Its failure packet carries the complement: 0x20 comes back as 0xDF.
        auto answered = faults.failing.contains(command.command) ? std::nullopt : answer(command.command, parameters);
        chunks.push_back(answered ? packet(command.command, *answered)
                                  : packet(static_cast<uint8_t>(command.command ^ 0xFF), Data()));
    }
    return chunks;
}

std::vector<Data> KN1ModulePeer::present(std::shared_ptr<SimulatedCard> presented) {
    card = std::move(presented);
    auto chunks = announce();
    if (hostOnTerminal_) {
        write(chunks);
    }
    return chunks;
}

std::vector<Data> KN1ModulePeer::announce() {
    // A card put on before the host chose auto-detect is not announced by present(); a later
    // announce() call picks it up.
    if (!card || workingMode_ != detail_kn1_peer::kn1Autodetect || faults.silent) {
        return {};
    }
    // An empty ATQA marks an ISO 15693 card throughout this class, since only ISO 14443 type A
    // cards have one.
    if (card->atqa.empty()) {
        return {packet(static_cast<uint8_t>(KN1Command::iso15693Inventory),
                       Data{0x00} + detail_kn1_peer::kn1Reversed(card->uid()))};
    }
    return {packet(static_cast<uint8_t>(KN1Command::iso14443Request), card->uid() + card->atqa + card->sak)};
}

std::optional<Data> KN1ModulePeer::answer(uint8_t code, const Data& in) {
    using C = KN1Command;
    const auto command = kn1Command(code);
    if (!command) {
        return std::nullopt;
    }
    const bool vicinity = card && card->atqa.empty();
    switch (*command) {
    case C::workingMode:
        if (in.size() != 1) {
            return std::nullopt;
        }
        workingMode_ = in[0];
        return Data();
    case C::downloadMifareKeyIntoModule:
        // One slot byte, 0 to 2, and a six-byte key make the seven bytes.
        if (in.size() != 7 || in[0] > 2) {
            return std::nullopt;
        }
        keySlots_[in[0]] = in.subdata(1, 6);
        return Data();
    case C::readProdInfo: return detail_kn1_peer::kn1ProductInformation();
    case C::setBuzzer:
    case C::setAutomaticDetectAndOutputSNR:
    case C::contactlessProtocol: return Data();
    case C::iso14443Request:
        if (!card || vicinity) {
            return std::nullopt;
        }
        card->reselect();
        return card->uid() + card->atqa + card->sak;
    case C::iso15693Inventory:
        if (!vicinity) {
            return std::nullopt;
        }
        return Data{0x00} + detail_kn1_peer::kn1Reversed(card->uid());
    case C::iso15693ResetToReady:
        // The host must name the card in the field, with its UID in the same reversed order the
        // inventory gave.
        if (!vicinity || in != detail_kn1_peer::kn1Reversed(card->uid())) {
            return std::nullopt;
        }
        return Data();
    case C::iso15693ReadBlocks:
        if (!vicinity || in.size() != 2) {
            return std::nullopt;
        }
        return card->readBlock(in[0]);
    case C::iso15693WriteBlock:
        // Block number, one byte that is not looked at, then four data bytes. The checks come
        // before writeBlock, so a malformed command leaves the card unchanged.
        if (!vicinity || in.size() != 6 || !card->writeBlock(in[0], in.subdata(2, 4))) {
            return std::nullopt;
        }
        return Data();
    case C::mifareBlockRead: return mifareAccess(in, false);
    case C::mifareBlockWrite: return mifareAccess(in, true);
    case C::mifareUltralightBlockRead: {
        if (!card || vicinity || card->isMifareClassic() || in.size() != 1) {
            return std::nullopt;
        }
        // One read answers four pages, as far as the card goes.
        Data pages;
        // The read stops at the card's end and does not wrap: on a card of 45 pages, a read at
        // page 43 gives pages 43 and 44. A start past the end gives nothing and fails below.
        for (int page = in[0]; page < in[0] + 4 && page < card->blockCount(); ++page) {
            const auto bytes = card->readBlock(page);
            if (!bytes) {
                return std::nullopt;
            }
            pages.append(*bytes);
        }
        if (pages.empty()) {
            return std::nullopt;
        }
        return pages;
    }
    case C::mifareUltralightBlockWrite:
        if (!card || vicinity || card->isMifareClassic() || in.size() != 5 || !card->writeBlock(in[0], in.subdata(1, 4))) {
            return std::nullopt;
        }
        return Data();
    case C::requestEMVPBOC:
        if (!card || !card->desfireApplication) {
            return std::nullopt;
        }
        card->reselect();
        return Data{0x75, 0x77, 0x81, 0x02, 0x80};
    case C::desfireSelectApp:
    case C::desfireAuth:
    case C::desfireReadData:
    case C::desfireReadRecord: return desfire(code, in);
    default: return std::nullopt;
    }
}

std::optional<Data> KN1ModulePeer::mifareAccess(const Data& in, bool writing) {
    // Mode, block and a six-byte key make 8 bytes; a write adds 16 data bytes, which makes 24. The
    // key bytes must be there even when a stored key is used.
    if (!card || !card->isMifareClassic() || in.size() != (writing ? 24u : 8u)) {
        return std::nullopt;
    }
    const uint8_t mode = in[0];
    const int block = in[1];
    // Bit 0 of the mode picks key B, bit 1 a downloaded key, and the bits above them its slot.
    // Mode 0x07 means key B from slot 1.
    const auto keyType = (mode & 0x01) != 0 ? AuthKeyType::mifareKeyB : AuthKeyType::mifareKeyA;
    Data key = in.subdata(2, 6);
    if ((mode & 0x02) != 0) {
        const auto slot = keySlots_.find(static_cast<uint8_t>(mode >> 2));
        if (slot == keySlots_.end()) {
            return std::nullopt;
        }
        key = slot->second;
    }
    // Every access logs in again with its own key, so nothing carries over from an earlier read or
    // write.
    if (!card->authenticate(SimulatedCard::sectorOf(block), keyType, key)) {
        return std::nullopt;
    }
    if (writing) {
        return card->writeBlock(block, in.subdata(8, 16)) ? std::optional<Data>(Data()) : std::nullopt;
    }
    return card->readBlock(block);
}

// With a DESFire card in the field, errors are ordinary answers whose first byte is the status.
// Only a missing or different card makes the command itself fail.
std::optional<Data> KN1ModulePeer::desfire(uint8_t code, const Data& in) {
    if (!card || !card->desfireApplication) {
        return std::nullopt;
    }
    // A status set on the card replaces the answer to all four DESFire commands, before their
    // parameters are checked.
    if (card->faults.desfireStatus) {
        return Data{*card->faults.desfireStatus};
    }
    switch (static_cast<KN1Command>(code)) {
    case KN1Command::desfireSelectApp: {
        // The application is compared but not remembered, so reads do not depend on an earlier
        // select.
        const bool found = in.size() == 3 && detail_kn1_peer::kn1ThreeBytes(in, 0) ==
                                                 static_cast<int>(*card->desfireApplication);
        return Data{found ? detail_kn1_peer::kn1DesfireSuccess : detail_kn1_peer::kn1DesfireNoApplication};
    }
    case KN1Command::desfireAuth: return Data{detail_kn1_peer::kn1DesfireSuccess};
    // Data and record reads are handled alike: one byte that is not looked at, then two three-byte
    // numbers for readFile, at 1 and 4, seven bytes together.
    default: {
        if (in.size() != 7) {
            return Data{detail_kn1_peer::kn1DesfireBoundary};
        }
        const auto bytes = card->readFile(detail_kn1_peer::kn1ThreeBytes(in, 1), detail_kn1_peer::kn1ThreeBytes(in, 4));
        if (!bytes) {
            return Data{detail_kn1_peer::kn1DesfireBoundary};
        }
        return Data{detail_kn1_peer::kn1DesfireSuccess} + *bytes;
    }
    }
}

}  // namespace tovo::peers
