#pragma once

#include "Platform/Core/Data.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace platform {
class Keychain;
}

namespace tovo {
class UnreadableKeyringLog;
}

namespace tovo::kt2 {

// The AES-128 secure channel a KT2 reader opens to hand out the credential
// data of a Seos card: mutual authentication from a shared master key, then
// enciphered requests and answers chained through their MACs. One per
// device, so that two readers never mix their randoms, keys or MACs. Keys
// never reach the log. Main thread.
class KT2SecureSession {
public:
    // Where the master key lives in the keychain.
    static constexpr std::string_view keychainService = "com.carrowin.tovo";
    static constexpr std::string_view masterKeyAccount = "Tovo.KT2.SecureChannelMasterKey";
    // The keychain's master key, or the readers' factory key when it holds
    // none (or cannot be reached).
    static platform::Data masterKey(platform::Keychain& keychain);
    // Where a keyring that cannot be read is reported, once per start.
    static UnreadableKeyringLog& unreadableKeyringLog();

    using RandomSource = std::function<platform::Data(size_t count)>;
    // Bytes from the kernel's cryptographically secure generator.
    static platform::Data systemRandom(size_t count);

    explicit KT2SecureSession(platform::Data masterKey, RandomSource random = systemRandom);

    // Clears every byte field.
    void reset();
    // Resets the session, draws RND_A and gives the first command's instruction.
    platform::Data authentication1Command();
    // Derives the session keys; empty when an earlier step is missing.
    platform::Data getAuthentication2Command();
    bool parseAuthentication1CommandResponse(const platform::Data& data);
    bool parseAuthentication2CommandResponse(const platform::Data& data);
    // The secured request instructions; empty while the channel is not open.
    platform::Data getPacsCommand();
    platform::Data terminateCommand();
    std::optional<platform::Data> wrap(const platform::Data& message);
    std::optional<platform::Data> unwrap(const platform::Data& message);
    // The get-PACS answer: two leading bytes, then a secured message whose
    // plain content must be longer than two bytes.
    std::optional<platform::Data> unwrapResponse(const platform::Data& data);

    // The cipher steps, shared with the reader's side in the peers.
    platform::Data makeRandomA();
    static platform::Data pad(const platform::Data& message);
    static std::optional<platform::Data> mac(const platform::Data& key1, const platform::Data& key2,
                                             const platform::Data& iv, const platform::Data& data);
    static platform::Data complement(const platform::Data& data);
    static std::optional<platform::Data> encryptBlock(const platform::Data& key, const platform::Data& block);
    // The content before the 0x80 that ends padding; absent without one.
    static std::optional<platform::Data> unpad(const platform::Data& plain);
    // Derives SCBK and the session keys from the master key, UID and RND_B.
    struct Keys {
        platform::Data scbk, senc, smac1, smac2;
    };
    static std::optional<Keys> deriveKeys(const platform::Data& masterKey, const platform::Data& uid,
                                          const platform::Data& rndb);

    // The fixed plain requests.
    static const platform::Data& getPacsRequest();
    static const platform::Data& terminateRequest();

    std::optional<platform::Data> cmac, rmac, senc, scbk, smac1, smac2, rnda, uid, rndb, readerCryptogram,
        clientCryptogram;
    bool isActive = false;

private:
    platform::Data securedCommand(const platform::Data& request);

    platform::Data masterKey_;
    RandomSource random_;
};

}  // namespace tovo::kt2
