/*
 * Looks a command up in a fixed table, lets the function found there turn the driver's State into
 * parameter bytes, and wraps these in a frame. A builder can answer in three ways that packet()
 * keeps apart: bytes are carried as parameters, empty Data gives a packet without parameters, and
 * nullopt gives no packet at all. Commands with a one-byte block field get their range check in
 * kn1AtBlock(). The write commands also call State::nextBlockToWrite while the packet is built, so
 * building the same write twice asks the driver for data twice.
 */
#include "Tovo/Sources/Internal/KN1/KN1CommandBuilder.hpp"

#include "Tovo/Sources/Internal/KN1/KN1TagDesfire.hpp"
#include "Tovo/Sources/Internal/KN1/KN1UARTFrame.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <array>
#include <string>

namespace tovo {

using platform::Data;

namespace kn1_command_builder_detail {
namespace {

using State = KN1CommandBuilder::State;
using Built = std::optional<Data>;

Built kn1NoParameters(State&) { return Data(); }

template <uint8_t Byte>
Built kn1OneByte(State&) {
    return Data{Byte};
}

Built kn1Mode(State& state) { return Data{state.mode}; }
Built kn1Protocol(State& state) { return Data{state.protocol}; }

Built kn1DownloadKey(State& state) {
    return Data{static_cast<uint8_t>(state.currentKey)} + keyData(state.currentKey);
}

// The one-byte block field cannot address a block above 255: such a command
// is not built rather than sent for another block.
template <class Rest>
Built kn1AtBlock(const State& state, Rest rest) {
    // The cast below keeps only the low eight bits, so 300 would turn into block 44.
    if (state.lsb < 0 || state.lsb > 0xFF) {
        log("[tovo] block " + std::to_string(state.lsb) + " does not fit the command");
        return std::nullopt;
    }
    return rest(static_cast<uint8_t>(state.lsb));
}

// A write command whose buffer is spent goes without parameters.
template <class Head>
Built kn1WriteAtBlock(State& state, size_t dataLimit, Head head) {
    return kn1AtBlock(state, [&](uint8_t block) -> Built {
        // Runs inside kn1AtBlock(), so a block that fails the range check takes no data from the
        // driver. A callback that is not set counts as a spent buffer.
        const auto data = state.nextBlockToWrite ? state.nextBlockToWrite() : std::nullopt;
        if (!data) {
            return Data();
        }
        // Asks for the first dataLimit bytes only: 16 for a MIFARE block, 4 for an ISO 15693 block
        // or an Ultralight page.
        return head(block) + data->subdata(0, static_cast<int64_t>(dataLimit));
    });
}

// The key bytes are those of default_ whatever currentKey is; currentKey reaches the packet
// through the slot in the mode byte.
Data kn1MifareHead(const State& state, uint8_t block) {
    return Data{KN1CommandBuilder::mifareMode(state.mifareAuthType, state.currentKey), block} +
           keyData(MifareKey::default_);
}

Built kn1MifareRead(State& state) {
    return kn1AtBlock(state, [&](uint8_t block) -> Built { return kn1MifareHead(state, block); });
}

Built kn1MifareWrite(State& state) {
    return kn1WriteAtBlock(state, 16, [&](uint8_t block) { return kn1MifareHead(state, block); });
}

Built kn1Iso15693Read(State& state) {
    return kn1AtBlock(state, [](uint8_t block) -> Built { return Data{block, 0x01}; });
}

Built kn1Iso15693Write(State& state) {
    return kn1WriteAtBlock(state, 4, [](uint8_t block) { return Data{block, 0x01}; });
}

Built kn1ResetToReady(State& state) {
    // An empty CSN has to be refused here: passed on as empty Data, it would send the command
    // without parameters.
    if (!state.lastReceived15693CSN || state.lastReceived15693CSN->empty()) {
        return std::nullopt;
    }
    return *state.lastReceived15693CSN;
}

Built kn1UltralightRead(State& state) {
    return kn1AtBlock(state, [](uint8_t page) -> Built { return Data{page}; });
}

Built kn1UltralightWrite(State& state) {
    return kn1WriteAtBlock(state, 4, [](uint8_t page) { return Data{page}; });
}

Built kn1DesfireAuth(State& state) {
    return Data{static_cast<uint8_t>(state.desfireKeyNumber)} + state.desfireKey;
}

// lsb serves as an offset here and is sent in three bytes, so the one-byte limit of kn1AtBlock()
// does not apply.
Built kn1DesfireRead(State& state) { return KN1TagDesfire::readRecordCommandData(state.lsb); }

using C = KN1Command;

// Lookups stop at the first match, so a second row for a command would have no effect. A null
// builder and a missing row come to the same in isSent() and packet().
constexpr std::array<KN1CommandBuilder::Entry, 24> kn1Builders{{
    {C::workingMode, kn1Mode},
    {C::readProdInfo, kn1NoParameters},
    {C::setBuzzer, kn1OneByte<0x02>},
    {C::setAutomaticDetectAndOutputSNR, kn1OneByte<0x08>},
    {C::downloadMifareKeyIntoModule, kn1DownloadKey},
    {C::contactlessProtocol, kn1Protocol},
    {C::mifareBlockRead, kn1MifareRead},
    {C::mifareBlockWrite, kn1MifareWrite},
    {C::iso14443Request, kn1OneByte<0x00>},
    {C::iso15693Inventory, kn1NoParameters},
    {C::iso15693ReadBlocks, kn1Iso15693Read},
    {C::iso15693WriteBlock, kn1Iso15693Write},
    {C::iso15693ResetToReady, kn1ResetToReady},
    {C::mifareUltralightBlockRead, kn1UltralightRead},
    {C::mifareUltralightBlockWrite, kn1UltralightWrite},
    {C::iCode1Inventory, kn1NoParameters},
    {C::desfireSelectApp, [](State&) -> Built { return Data{0x01, 0x00, 0x00}; }},
    {C::desfireAuth, kn1DesfireAuth},
    {C::desfireReadData, kn1DesfireRead},
    {C::requestEMVPBOC, kn1NoParameters},
    // Commands with an answer the driver reads but never asks for.
    {C::mifareMultiblockRead, nullptr},
    {C::mifareMultiblockWrite, nullptr},
    {C::desfireReadRecord, nullptr},
    {C::setModuleIdle, nullptr},
}};

}  // namespace
}  // namespace kn1_command_builder_detail

std::span<const KN1CommandBuilder::Entry> KN1CommandBuilder::table() {
    return kn1_command_builder_detail::kn1Builders;
}

bool KN1CommandBuilder::isSent(KN1Command command) {
    for (const auto& entry : table()) {
        if (entry.command == command) {
            return entry.parameters != nullptr;
        }
    }
    return false;
}

uint8_t KN1CommandBuilder::mifareMode(AuthKeyType keyType, MifareKey key) {
    // Slot 3 with key B gives 3 << 2 = 0x0C, and with 0x02 and 0x01 set, 0x0F. Six bits are left
    // for the slot, so a value above 63 would lose its top bits in the cast.
    return static_cast<uint8_t>((static_cast<uint8_t>(key) << 2) | 0x02 | (keyType == AuthKeyType::mifareKeyB ? 1 : 0));
}

std::optional<Data> KN1CommandBuilder::packet(KN1Command command, State& state) {
    Parameters parameters = nullptr;
    for (const auto& entry : table()) {
        if (entry.command == command) {
            parameters = entry.parameters;
            break;
        }
    }
    if (!parameters) {
        log("[tovo] Unhandled command: " + std::string(name(command)));
        return std::nullopt;
    }
    auto data = parameters(state);
    // The builder refused, and packet() adds no log line of its own: kn1AtBlock() has logged its
    // reason, kn1ResetToReady() gives none.
    if (!data) {
        return std::nullopt;
    }
    std::optional<Data> carried;
    // The frame gets nullopt rather than empty Data when there is nothing to carry, as for
    // readProdInfo or a write whose buffer is spent.
    if (!data->empty()) {
        carried = std::move(*data);
    }
    return KN1UARTFrame5(static_cast<uint8_t>(command), 0, std::move(carried)).bytes();
}

}  // namespace tovo
