/*
 * Turns a queued command code into the message for the reader. encode() looks the code up in a
 * constant table, calls that entry's builder with the caller's State and wraps the instruction
 * bytes with the entry's message type and the code. A builder returns no value when State lacks
 * what it needs, and encode() passes that on as no command. Some builders change State or call
 * back through it, so encoding the same code twice can have different effects.
 */
#include "Tovo/Sources/Internal/KT2/KT2CommandEncoder.hpp"

#include "Tovo/Sources/Internal/KT2/KT2SecureSession.hpp"
#include "Tovo/Sources/Internal/MifareAuthentification.hpp"
#include "Tovo/Sources/Scans/Tag.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <array>

namespace tovo::kt2 {

using platform::Data;

namespace kt2_command_encoder_detail {
namespace {

using State = KT2CommandEncoder::State;
using Built = std::optional<Data>;

// An empty instruction is a valid result here: the power commands carry no payload. unavailable()
// gives no value instead, so encode() refuses the PIV codes while their places in the table stay
// filled.
Built none(State&) { return Data(); }
Built unavailable(State&) { return std::nullopt; }

template <uint8_t... Bytes>
Built fixed(State&) {
    return Data{Bytes...};
}

// Without authentication state the default key is loaded, whereas authenticate() refuses. The
// key's raw value goes along as its number, the same value authenticate() puts in its last byte,
// so both must see the same currentKey to mean one key.
Built loadKey(State& state) {
    const auto key = state.mifareAuth ? state.mifareAuth->currentKey : MifareKey::default_;
    return instruction::loadKey(0x00, static_cast<uint8_t>(key), keyData(key));
}

Built authenticate(State& state) {
    if (!state.mifareAuth) {
        return std::nullopt;
    }
    const auto& auth = *state.mifareAuth;
    // The 05 counts the bytes after it: 01, the address as msb and lsb, the key type and the key
    // number. A missing lsb is sent as 0.
    return Data{0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, static_cast<uint8_t>(state.msb),
                static_cast<uint8_t>(state.lsb.value_or(0)), static_cast<uint8_t>(auth.keyType),
                static_cast<uint8_t>(auth.currentKey)};
}

// Starts a fresh round of keys for cardAuth. The list is refilled before setCurrentKey() runs, and
// the instruction is built last, so it carries whatever currentKey holds by then. cardAuthRepeat
// goes straight to authenticate() and leaves list and key as they are.
Built prepareAndAuthenticate(State& state) {
    if (state.mifareAuth) {
        log("[tovo] reset availableKeys");
        state.mifareAuth->availableKeys = {MifareKey::default_, MifareKey::applicationDirectory, MifareKey::nfcForum};
        if (state.tag) {
            state.mifareAuth->setCurrentKey(state.lsb.value_or(0), *state.tag);
        }
    }
    return authenticate(state);
}

Built readBin(State& state) {
    if (!state.tag || !state.lsb) {
        return std::nullopt;
    }
    return instruction::readBinary(static_cast<uint8_t>(state.msb), static_cast<uint8_t>(*state.lsb),
                                   static_cast<uint8_t>(state.tag->blockLen));
}

Built ntagRead(State& state) {
    // The page number travels in one byte; without the range check page 256 would be cast to 0 and
    // the wrong page read.
    if (!state.lsb || *state.lsb < 0 || *state.lsb > 255) {
        return std::nullopt;
    }
    // The checksum is added before wrapping, because it covers the card's own two-byte command and
    // not the envelope.
    return instruction::transparentEnvelope(
        instruction::appendingCrcA(Data{0x30, static_cast<uint8_t>(*state.lsb)}));
}

Built updateBin(State& state) {
    if (!state.lsb || !state.nextBlockToWrite) {
        return std::nullopt;
    }
    // Called only once lsb is known, so a missing address asks for no block. Encoding the command
    // again calls it again and sends whatever block it returns then.
    const auto block = state.nextBlockToWrite();
    if (!block) {
        return std::nullopt;
    }
    return instruction::updateBinary(static_cast<uint8_t>(state.msb), static_cast<uint8_t>(*state.lsb), *block);
}

// The parameter is fixed at compile time, which gives enable, disable and readState a separate
// function per technology to put in the table.
template <ConfigParameter P>
Built enable(State&) {
    const auto bytes = technologyBytes(P);
    return instruction::technologyEnable(bytes.x, bytes.y);
}

template <ConfigParameter P>
Built disable(State&) {
    const auto bytes = technologyBytes(P);
    return instruction::technologyDisable(bytes.x, bytes.y);
}

template <ConfigParameter P>
Built readState(State&) {
    const auto bytes = technologyBytes(P);
    return instruction::technologyStateRead(bytes.x, bytes.y);
}

Built secureAuth1(State& state) {
    return state.session ? Built(state.session->authentication1Command()) : std::nullopt;
}

// Turns empty bytes from the session into no value, so encode() gives up instead of building a
// transfer without an instruction. secureAuth1() passes its bytes on untested.
Built nonEmpty(Data bytes) { return bytes.empty() ? Built() : Built(std::move(bytes)); }

Built secureAuth2(State& state) {
    return state.session ? nonEmpty(state.session->getAuthentication2Command()) : std::nullopt;
}

Built secureGetPacs(State& state) {
    return state.session ? nonEmpty(state.session->getPacsCommand()) : std::nullopt;
}

Built secureTerminate(State& state) {
    return state.session ? nonEmpty(state.session->terminateCommand()) : std::nullopt;
}

Built baudRate(State&, bool receive) {
    return receive ? instruction::receiveBaudRate14443A(0) : instruction::transmitBaudRate14443A(0);
}
Built receiveBaudRate(State& state) { return baudRate(state, true); }
Built transmitBaudRate(State& state) { return baudRate(state, false); }

using C = Command;
using M = Message;
using P = ConfigParameter;

constexpr auto transfer = M::transferBlock;

// Entries stand in code order, since encode() finds them by position: code 9 is entry 8. In
// literal instructions that carry data the fifth byte counts it, so cardATR's 0C covers the twelve
// bytes before the closing 00; change both together.
constexpr std::array<KT2CommandEncoder::Entry, commandCount> entries{{
    {C::cardPowerOn, M::cardPowerOn, none},
    {C::cardPowerOff, M::cardPowerOff, none},
    {C::cardGetCSN, transfer, fixed<0xFF, 0xCA, 0x00, 0x00, 0x00>},
    {C::cardATR, transfer,
     fixed<0xFF, 0x68, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x0D, 0x05, 0x03, 0x02, 0x01, 0x03, 0x00, 0x05, 0x00, 0x00>},
    {C::cardLoadKey, transfer, loadKey},
    {C::cardAuth, transfer, prepareAndAuthenticate},
    {C::cardAuthRepeat, transfer, authenticate},
    {C::readBin, transfer, readBin},
    {C::ntagRead, transfer, ntagRead},
    {C::updateBin, transfer, updateBin},
    {C::cardGetPacsForLf, transfer, fixed<0xFF, 0x70, 0x07, 0x6B, 0x07, 0xA0, 0x05, 0xA1, 0x03, 0x80, 0x01, 0x04, 0x00>},
    {C::samGetVerInfo, M::apiQ9K4,
     fixed<0xFF, 0x70, 0x07, 0x6B, 0x08, 0xA2, 0x06, 0xA0, 0x04, 0xA0, 0x02, 0x82, 0x00, 0x00>},
    {C::mibGetFirmwareVer, M::apiQ9K4,
     fixed<0xFF, 0x68, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x03, 0x01, 0x01, 0x00, 0x05, 0x00, 0x00>},
    {C::mibDeviceReset, M::apiQ9K4, fixed<0xFF, 0x68, 0x00, 0x01, 0x01, 0x08>},
    {C::mibApplyChanges, transfer, fixed<0xFF, 0x68, 0x00, 0x01, 0x01, 0x01>},
    {C::mibEnableISO14443A, transfer, enable<P::iso14443a>},
    {C::mibEnableISO14443B, transfer, enable<P::iso14443b>},
    {C::mibEnableISO15693, transfer, enable<P::iso15693>},
    {C::mibEnableIClass14443B, transfer, enable<P::iClass14443b>},
    {C::mibEnableIClass15693, transfer, enable<P::iClass15693>},
    {C::mibEnableFelica, transfer, enable<P::felica>},
    {C::mibEnableProx, transfer, enable<P::hidProx>},
    {C::mibEnableBle, transfer, enable<P::ble>},
    {C::mibEnableConfigCard, transfer, enable<P::configCard>},
    {C::mibEnablePIVApplication, transfer, unavailable},
    {C::mibDisableISO14443A, transfer, disable<P::iso14443a>},
    {C::mibDisableISO14443B, transfer, disable<P::iso14443b>},
    {C::mibDisableISO15693, transfer, disable<P::iso15693>},
    {C::mibDisableIClass14443B, transfer, disable<P::iClass14443b>},
    {C::mibDisableIClass15693, transfer, disable<P::iClass15693>},
    {C::mibDisableFelica, transfer, disable<P::felica>},
    {C::mibDisableProx, transfer, disable<P::hidProx>},
    {C::mibDisableBle, transfer, disable<P::ble>},
    {C::mibDisableConfigCard, transfer, disable<P::configCard>},
    {C::mibDisablePIVApplication, transfer, unavailable},
    {C::mibReadStateISO14443A, transfer, readState<P::iso14443a>},
    {C::mibReadStateISO14443B, transfer, readState<P::iso14443b>},
    {C::mibReadStateISO15693, transfer, readState<P::iso15693>},
    {C::mibReadStateIClass14443B, transfer, readState<P::iClass14443b>},
    {C::mibReadStateIClass15693, transfer, readState<P::iClass15693>},
    {C::mibReadStateFelica, transfer, readState<P::felica>},
    {C::mibReadStateProx, transfer, readState<P::hidProx>},
    {C::mibReadStateBle, transfer, readState<P::ble>},
    {C::mibReadStateConfigCard, transfer, readState<P::configCard>},
    {C::mibReadStatePIVApplication, transfer, unavailable},
    {C::secureChannelAuth1, transfer, secureAuth1},
    {C::secureChannelAuth2, transfer, secureAuth2},
    {C::secureGetPacs, transfer, secureGetPacs},
    {C::secureTerminateChannel, transfer, secureTerminate},
    {C::mib14aRXBaudRate, transfer, receiveBaudRate},
    {C::mib14aTXBaudRate, transfer, transmitBaudRate},
    {C::mibSeosDataFormat, transfer,
     fixed<0xFF, 0x68, 0x00, 0x00, 0x0E, 0x02, 0x00, 0x00, 0x0D, 0x04, 0x04, 0x0A, 0x02, 0x00, 0x04, 0x03, 0x01, 0x00,
           0x01, 0x00>},
}};

}  // namespace
}  // namespace kt2_command_encoder_detail

std::span<const KT2CommandEncoder::Entry> KT2CommandEncoder::table() {
    return kt2_command_encoder_detail::entries;
}

std::optional<PCSCCommand> KT2CommandEncoder::encode(int code, State& state) {
    // Must come before the lookup, which does not check its index: code 53 would read one past the
    // last entry.
    if (!command(code)) {
        return std::nullopt;
    }
    const auto& entry = table()[static_cast<size_t>(code - 1)];
    auto instruction = entry.build(state);
    if (!instruction) {
        return std::nullopt;
    }
    return PCSCCommand(entry.type, code, std::move(*instruction));
}

}  // namespace tovo::kt2
