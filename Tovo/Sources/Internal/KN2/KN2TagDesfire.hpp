#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Internal/KN2/KN2Answer.hpp"
#include "Tovo/Sources/Internal/KN2/KN2Command.hpp"
#include "Tovo/Sources/Internal/KN2/KN2Tag.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovo {
class UnreadableKeyringLog;
}

namespace tovo::kn2 {

constexpr std::array<DesFireKeyType, 3> allDesFireKeyTypes{DesFireKeyType::type3des, DesFireKeyType::type3k3des,
                                                           DesFireKeyType::typeAes};
constexpr std::array<DesFireAuthMode, 2> allDesFireAuthModes{DesFireAuthMode::compatible, DesFireAuthMode::ev1};
std::string_view description(DesFireKeyType type);
std::string_view description(DesFireAuthMode mode);
std::string_view description(DesFireCommSet commSet);
// None for a raw value that names no mode.
std::optional<DesFireAuthMode> desFireAuthMode(uint8_t rawValue);

// A MIFARE DESFire card whose first application is laid out as an NFC
// Forum Type 4 tag: a capability-container file, then the NDEF file. The
// module runs the DESFire login and secure messaging itself; each step here
// is one smart-mode command. A sequence keeps the tag alive while it runs
// and ends silently when the reader is gone.
class TagDesfire : public Tag {
public:
    using Tag::Tag;

    template <class T>
    using ResultCompletion = std::function<void(platform::Result<T>)>;

    struct FileSettings {
        uint8_t fileType = 0;
        DesFireCommSet commSet = DesFireCommSet::plain;
        uint16_t accessRights = 0;
        uint32_t fileSize = 0;

        // None under 8 bytes.
        static std::optional<FileSettings> from(const platform::Data& data);
        std::string description() const;
        friend bool operator==(const FileSettings&, const FileSettings&) = default;
    };

    // The NFC Forum Type 4 capability container; two-byte fields big-endian.
    struct CCFile {
        uint16_t length = 0;
        uint8_t mappingVersion = 0;
        uint16_t maxReadPacket = 0;
        uint16_t maxWritePacket = 0;
        uint8_t ndefTlvType = 0;
        uint8_t ndefTlvLength = 0;
        uint16_t fileIdentifier = 0;
        uint16_t maxNDEFSize = 0;
        uint8_t readAccessCondition = 0;
        uint8_t writeAccessCondition = 0;

        // None under 15 bytes or with a length field under 15.
        static std::optional<CCFile> from(const platform::Data& data);
        std::string description() const;
        friend bool operator==(const CCFile&, const CCFile&) = default;
    };

    // The AID and file-number lists of the module's answers: a count byte,
    // then 4-byte AIDs (least significant byte first) or 1-byte file numbers;
    // none when the count promises more entries than the answer holds.
    static std::optional<std::vector<uint32_t>> applicationIDsFrom(const platform::Data& data);
    static std::optional<std::vector<uint8_t>> fileIDsFrom(const platform::Data& data);

    // The keys live in the keychain only; each use reads them again.
    static constexpr std::string_view keychainService = "com.carrowin.tovo";
    static constexpr std::string_view masterKeyAccount = "Tovo.KN2.DESFireMasterKey";
    static constexpr std::string_view ndefKeyAccount = "Tovo.KN2.DESFireNdefKey";
    // What cards carry in their delivery state, and what an absent item
    // stands for.
    static platform::Data defaultKey();
    static platform::Data masterKey();
    static platform::Data ndefKey();
    // Where a keyring that cannot be read is reported, once per start.
    static UnreadableKeyringLog& unreadableKeyringLog();

    // The "[DESFIRE]" lines, which never reach the log files: standard output
    // unless a sink is set (none restores it). They carry no key.
    using DiagnosticSink = std::function<void(std::string_view line)>;
    static void setDiagnosticSink(DiagnosticSink sink);

    // NDEF only: user memory has no meaning on these cards.
    void readUserdata(bool parseNdef, Completion complete) override;
    using Tag::readUserdata;
    // Into the card's existing NDEF file; nothing is created or formatted.
    void write(const std::shared_ptr<NDEFMessage>& ndef, Completion complete) override;

    // With authenticate, a selection is followed by the login with key 0
    // and the master key.
    void selectApplication(uint32_t aid, bool authenticate, Completion complete);
    void authenticate(uint8_t keyNo, const platform::Data& key, Completion complete);
    void getApplicationIDs(ResultCompletion<std::vector<uint32_t>> complete);
    void getFileIDs(ResultCompletion<std::vector<uint8_t>> complete);
    void getKeySettings(Completion complete);
    void getFileSettings(uint8_t fileNo, ResultCompletion<FileSettings> complete);
    // Exactly `length` bytes, or an error.
    void readData(uint8_t fileNo, uint16_t offset, uint8_t length, DesFireCommSet commSet,
                  ResultCompletion<platform::Data> complete);
    void readCCFile(uint8_t fileNo, ResultCompletion<CCFile> complete);
    // The message bytes after the file's two-byte length, read in pieces of
    // at most `maxReadLength` (1 to 255) bytes.
    void readNdefFile(uint8_t fileNo, uint16_t maxReadLength, ResultCompletion<platform::Data> complete);
    // From offset 0 in plain pieces of 52 bytes.
    void writeNdefFile(uint8_t fileNo, const platform::Data& data, Completion complete);

    static constexpr size_t writeChunkLength = 52;

    int64_t softwareMajorVersion = 0;
    int64_t storageSize = 0;

private:
    struct NdefFiles {
        uint8_t ndefFileNo = 0;
        CCFile cc;
    };
    std::shared_ptr<TagDesfire> self();
    // Card level, the first application, its files and a checked CC; the
    // write also asks for the key settings and reports a CC it cannot use
    // as `other`.
    void openNdefFiles(bool writing, ResultCompletion<NdefFiles> complete);
    void openNdefApplication(bool writing, ResultCompletion<NdefFiles> complete);
    void readNdefChunks(uint8_t fileNo, DesFireCommSet commSet, size_t messageLength, uint16_t maxReadLength,
                        platform::Data buffer, ResultCompletion<platform::Data> complete);
    void writeNdefChunks(uint8_t fileNo, platform::Data data, size_t offset, Completion complete);
};

}  // namespace tovo::kn2
