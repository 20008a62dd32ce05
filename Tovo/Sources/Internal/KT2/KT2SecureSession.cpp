/*
 * Runs the host side of an AES-128 channel: two authentication steps, then enciphered requests and
 * answers. The calls must follow one order: authentication1Command, its parser,
 * getAuthentication2Command, its parser, then a secured command and unwrapResponse in turn. Each
 * step leaves its result in the optional fields, and a later step that finds a needed field absent
 * returns empty or false. After the handshake, cmac and rmac carry the chain: wrap starts from
 * rmac and replaces cmac, unwrap starts from cmac and replaces rmac.
 */
#include "Tovo/Sources/Internal/KT2/KT2SecureSession.hpp"

#include "Kx/CarrowinFoundation/AES128.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Tovo/Sources/Internal/KT2/KT2UARTFrame.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Sources/Util/UnreadableKeyringLog.hpp"

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace tovo::kt2 {

using platform::Data;

namespace {

constexpr size_t kt2BlockSize = 16;

// What the readers leave the factory with; a keychain item overrides it.
Data kt2FactoryMasterKey() { return Data::fromHex("D34ABB9647223EFBEEEFEC2D8B3BAE32"); }

Data kt2XorBlock(const Data& a, const Data& b) {
    Data out = a;
    for (size_t i = 0; i < out.size() && i < b.size(); ++i) {
        out[i] = static_cast<uint8_t>(out[i] ^ b[i]);
    }
    return out;
}

// The session keys' input: a key prefix, two bytes of RND_B, twelve zeros.
Data kt2KeyInput(uint8_t second, const Data& rndb) {
    Data block{0x01, second, rndb[0], rndb[1]};
    block.append(Data(std::vector<uint8_t>(12, 0)));
    return block;
}

}  // namespace

Data KT2SecureSession::masterKey(platform::Keychain& keychain) {
    const auto stored = keychain.read(keychainService, masterKeyAccount);
    if (stored && *stored && (*stored)->size() == kt2BlockSize) {
        return **stored;
    }
    // A stored key of the wrong size is reported by its size alone, so the key bytes stay out of
    // the log. An item that is simply absent falls through to the factory key without a message.
    if (stored && *stored) {
        log("[tovo] [KT2] " + std::string(masterKeyAccount) + " in the keyring has " +
            std::to_string((*stored)->size()) + " bytes, not 16: the factory key is used");
    }
    if (!stored) {
        unreadableKeyringLog().note(stored.error());
    }
    return kt2FactoryMasterKey();
}

UnreadableKeyringLog& KT2SecureSession::unreadableKeyringLog() {
    static UnreadableKeyringLog log("[tovo] [KT2]", "the factory key");
    return log;
}

Data KT2SecureSession::systemRandom(size_t count) {
    std::vector<uint8_t> bytes(count, 0);
    size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until the buffer is full. Any other error gives empty data instead of a partly filled
    // buffer.
    while (filled < count) {
        const auto got = ::getrandom(bytes.data() + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Data();
        }
        filled += static_cast<size_t>(got);
    }
    return Data(std::move(bytes));
}

// An empty random function is replaced by systemRandom, so random_ can be called without a check.
KT2SecureSession::KT2SecureSession(Data masterKey, RandomSource random)
    : masterKey_(std::move(masterKey)), random_(random ? std::move(random) : RandomSource(systemRandom)) {}

// The master key and the random source stay, so the same object can start a new handshake.
void KT2SecureSession::reset() {
    for (auto* field : {&cmac, &rmac, &senc, &scbk, &smac1, &smac2, &rnda, &uid, &rndb, &readerCryptogram,
                        &clientCryptogram}) {
        field->reset();
    }
}

Data KT2SecureSession::makeRandomA() { return random_(8); }

// The 0x80 marker is added even to a message of whole blocks, which lets unpad find the end
// without ambiguity: 16 bytes become 32, and an empty message becomes one block of 0x80 and
// fifteen zeros.
Data KT2SecureSession::pad(const Data& message) {
    Data out = message;
    out.append(uint8_t{0x80});
    while (out.size() % kt2BlockSize != 0) {
        out.append(uint8_t{0});
    }
    return out;
}

std::optional<Data> KT2SecureSession::unpad(const Data& plain) {
    size_t end = plain.size();
    // Only zeros behind the marker are stripped. Zeros that end the message itself stand before
    // the 0x80 and survive.
    while (end > 0 && plain[end - 1] == 0x00) {
        --end;
    }
    if (end == 0 || plain[end - 1] != 0x80) {
        return std::nullopt;
    }
    return plain.subdata(0, static_cast<int64_t>(end) - 1);
}

Data KT2SecureSession::complement(const Data& data) {
    Data out = data;
    for (auto& byte : out) {
        byte = static_cast<uint8_t>(~byte);
    }
    return out;
}

std::optional<Data> KT2SecureSession::encryptBlock(const Data& key, const Data& block) {
    return carrowin::AES128::encryptBlocks(block, key);
}

// Chains the blocks by XOR and encryption, with key1 for all but the last block and key2 for the
// last, whose result is the MAC. Forty bytes are padded to 48, which takes two rounds with key1
// and one with key2. Data of whole blocks is not padded, and empty data becomes one block, so
// there is a last block in every case.
std::optional<Data> KT2SecureSession::mac(const Data& key1, const Data& key2, const Data& iv, const Data& data) {
    const Data message = (data.empty() || data.size() % kt2BlockSize != 0) ? pad(data) : data;
    Data chain = iv;
    const size_t blocks = message.size() / kt2BlockSize;
    for (size_t i = 0; i + 1 < blocks; ++i) {
        const auto next = encryptBlock(key1, kt2XorBlock(message.subdata(static_cast<int64_t>(i * kt2BlockSize), kt2BlockSize), chain));
        if (!next) {
            return std::nullopt;
        }
        chain = *next;
    }
    return encryptBlock(key2,
                        kt2XorBlock(message.subdata(static_cast<int64_t>((blocks - 1) * kt2BlockSize), kt2BlockSize), chain));
}

std::optional<KT2SecureSession::Keys> KT2SecureSession::deriveKeys(const Data& masterKey, const Data& uid,
                                                                   const Data& rndb) {
    // The UID and its complement must fill exactly one 16-byte block, and the key input reads the
    // first two bytes of RND_B.
    if (uid.size() != 8 || rndb.size() < 2) {
        return std::nullopt;
    }
    Keys keys;
    const auto scbk = encryptBlock(masterKey, uid + complement(uid));
    if (!scbk) {
        return std::nullopt;
    }
    keys.scbk = *scbk;
    // The three session keys come from the same SCBK and RND_B bytes; only the second input byte
    // sets them apart.
    const auto senc = encryptBlock(keys.scbk, kt2KeyInput(0x82, rndb));
    const auto smac1 = encryptBlock(keys.scbk, kt2KeyInput(0x01, rndb));
    const auto smac2 = encryptBlock(keys.scbk, kt2KeyInput(0x02, rndb));
    if (!senc || !smac1 || !smac2) {
        return std::nullopt;
    }
    keys.senc = *senc;
    keys.smac1 = *smac1;
    keys.smac2 = *smac2;
    return keys;
}

Data KT2SecureSession::authentication1Command() {
    // The reset must come before the draw, or it would wipe the new RND_A that
    // getAuthentication2Command needs. It also removes keys and MACs of an earlier session.
    reset();
    rnda = makeRandomA();
    Data payload{0xA1, 0x12, 0xA0, 0x10, 0x80, 0x01, 0x00, 0x81, 0x01, 0x80, 0x82, 0x08};
    payload.append(*rnda);
    return instruction::readerEnvelope(payload);
}

bool KT2SecureSession::parseAuthentication1CommandResponse(const Data& data) {
    if (data.size() != 34) {
        log("[tovo] LENGTH NOT CORRECT (should be 36 bytes)");
        return false;
    }
    // The 34 bytes are two leading bytes, eight of UID, eight of RND_B and sixteen of cryptogram.
    uid = data.subdata(2, 8);
    rndb = data.subdata(10, 8);
    readerCryptogram = data.subdata(18, 16);
    logLazily([&] {
        return "[tovo] UID: " + uid->hexString() + ", RND_B: " + rndb->hexString() +
               ", readerCryptogram: " + readerCryptogram->hexString();
    });
    return true;
}

Data KT2SecureSession::getAuthentication2Command() {
    if (!rndb || !uid || uid->size() != 8) {
        log("[tovo] RND_B or mUID IS nil!!!");
        return Data();
    }
    // The random source can return empty data when it fails. The check also makes RND_B and RND_A
    // together exactly one block for the cryptogram below.
    if (!rnda || rnda->size() != 8) {
        return Data();
    }
    const auto keys = deriveKeys(masterKey_, *uid, *rndb);
    if (!keys) {
        return Data();
    }
    scbk = keys->scbk;
    senc = keys->senc;
    smac1 = keys->smac1;
    smac2 = keys->smac2;
    const auto cryptogram = encryptBlock(*senc, *rndb + *rnda);
    if (!cryptogram) {
        return Data();
    }
    clientCryptogram = *cryptogram;
    // The chain starts from a zero block. The cryptogram is one whole block, so this MAC is a
    // single encryption with smac2. It is kept in cmac because the reader's answer is checked
    // against a chain that starts there.
    const auto commandMac = mac(*smac1, *smac2, Data(std::vector<uint8_t>(kt2BlockSize, 0)), *clientCryptogram);
    if (!commandMac) {
        return Data();
    }
    cmac = *commandMac;
    // The length bytes are constants that fit 16-byte values: 0x24 is 36, two fields of 2 + 16
    // bytes, and 0x26 is 38, those 36 with the two bytes before them.
    Data payload{0xA1, 0x26, 0xA1, 0x24, 0x80, 0x10};
    payload.append(*clientCryptogram);
    payload.append(Data{0x81, 0x10});
    payload.append(*cmac);
    return instruction::readerEnvelope(payload);
}

bool KT2SecureSession::parseAuthentication2CommandResponse(const Data& data) {
    if (data.size() != 18) {
        log("[tovo] LENGTH NOT CORRECT (should be 20 bytes)");
        return false;
    }
    rmac = data.subdata(2, 16);
    if (!smac1 || !smac2 || !cmac) {
        return false;
    }
    // The answer carries a MAC and no content, so the expected value covers a single block of
    // padding, chained from the cmac of the second command.
    const auto expected = mac(*smac1, *smac2, *cmac, pad(Data()));
    if (!expected || *expected != *rmac) {
        return false;
    }
    log("[tovo] Calculated R-MAC and received R-MAC are equals SECURE CHANNEL is ACTIVE");
    return true;
}

std::optional<Data> KT2SecureSession::wrap(const Data& message) {
    if (!senc || !rmac || !smac1 || !smac2) {
        return std::nullopt;
    }
    // The complement of the last rmac is the initial vector, so equal requests encipher
    // differently once an answer has moved the chain on. The MAC is then taken over the
    // ciphertext, which lets the receiver check it before deciphering.
    const auto ciphertext = carrowin::AES128::encryptBlocks(pad(message), *senc, complement(*rmac));
    if (!ciphertext) {
        return std::nullopt;
    }
    const auto commandMac = mac(*smac1, *smac2, *rmac, *ciphertext);
    if (!commandMac) {
        return std::nullopt;
    }
    cmac = *commandMac;
    return *ciphertext + *cmac;
}

std::optional<Data> KT2SecureSession::unwrap(const Data& message) {
    // The shortest message is one cipher block and one MAC block, 32 bytes.
    if (message.size() % kt2BlockSize != 0 || message.size() < 2 * kt2BlockSize || !smac1 || !smac2 || !cmac ||
        !senc) {
        return std::nullopt;
    }
    const auto cipherLength = static_cast<int64_t>(message.size() - kt2BlockSize);
    const Data receivedMac = message.subdata(cipherLength, kt2BlockSize);
    const Data ciphertext = message.subdata(0, cipherLength);
    const auto expected = mac(*smac1, *smac2, *cmac, ciphertext);
    if (!expected || *expected != receivedMac) {
        log("[tovo] MAC isn't correct");
        return std::nullopt;
    }
    // The chain moves on only after the MAC matched; a rejected message leaves rmac as it was. The
    // decryption below still uses cmac, the value set by the last command.
    rmac = *expected;
    const auto plain = carrowin::AES128::decryptBlocks(ciphertext, *senc, complement(*cmac));
    if (!plain) {
        return std::nullopt;
    }
    return unpad(*plain);
}

std::optional<Data> KT2SecureSession::unwrapResponse(const Data& data) {
    if (data.size() < 2) {
        return std::nullopt;
    }
    // An answer turned down below for being too short has already moved rmac on inside unwrap.
    auto plain = unwrap(data.subdata(2, static_cast<int64_t>(data.size()) - 2));
    if (!plain || plain->size() <= 2) {
        return std::nullopt;
    }
    return plain;
}

const Data& KT2SecureSession::getPacsRequest() {
    static const Data request = Data::fromHex("FF70076B15A013A111800104840C2B0601040181E43801010204" "00");
    return request;
}

const Data& KT2SecureSession::terminateRequest() {
    static const Data request = Data::fromHex("FF70076B04A102A200");
    return request;
}

// Each success replaces cmac, so the answer to one command must be unwrapped before another is
// built. The 27-byte PACS request is padded to 32 bytes, grows to 48 with its MAC and to 54 in the
// envelope.
Data KT2SecureSession::securedCommand(const Data& request) {
    const auto secured = wrap(request);
    return secured ? instruction::readerEnvelope(*secured) : Data();
}

Data KT2SecureSession::getPacsCommand() { return securedCommand(getPacsRequest()); }

Data KT2SecureSession::terminateCommand() { return securedCommand(terminateRequest()); }

}  // namespace tovo::kt2
