#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"
#include "Tovo/Sources/Internal/AuthKeyType.hpp"
#include "Tovo/Sources/Internal/MifareClassicAuthenticationAttempt.hpp"
#include "Tovo/Sources/Internal/MifareClassicKeyKind.hpp"
#include "Tovo/Sources/Internal/MifareClassicReadConfiguration.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tovo {

// Reads chosen blocks of a MIFARE Classic 1K card through three reader
// operations (authenticate a sector, reselect the card, read a block),
// trying the configured and the published keys on every sector. The
// operations may answer on any thread, late or more than once; only the
// answer to the latest operation of a read counts, and only once.
class MifareClassicReader {
public:
    template <class T>
    using Completion = std::function<void(platform::Result<T>)>;

    struct Operations {
        // True: the card took the key; false: it refused it.
        std::function<void(int sector, AuthKeyType keyType, const platform::Data& key, Completion<bool> complete)>
            authenticate;
        std::function<void(Completion<void> complete)> reselect;
        std::function<void(int block, Completion<platform::Data> complete)> readBlock;
    };

    struct SectorBlocks {
        int sector;
        std::vector<int> blocks;
        friend bool operator==(const SectorBlocks&, const SectorBlocks&) = default;
    };

    class Session;

    MifareClassicReader(MifareClassicReadConfiguration configuration, Operations operations)
        : configuration(std::move(configuration)), operations(std::move(operations)) {}

    // The requested blocks, ascending, each once; sector data blocks leave
    // out the manufacturer and trailer blocks. Throws MifareClassicReadError.
    std::vector<int> blocksToRead() const;
    static void validateKey(const platform::Data& key, MifareClassicKeyKind kind);
    // The configured key and the published keys, without repeats.
    static std::vector<MifareClassicAuthenticationAttempt> authenticationAttempts(AuthKeyType keyType,
                                                                                  const platform::Data& configuredKey);
    static std::vector<SectorBlocks> groupBlocksBySector(const std::vector<int>& blocks);

    // The blocks' bytes in ascending block order, or the first error;
    // called exactly once.
    void read(Completion<platform::Data> complete) const;

    MifareClassicReadConfiguration configuration;
    Operations operations;
};

// One read in progress, kept alive by the operation in flight.
class MifareClassicReader::Session : public std::enable_shared_from_this<MifareClassicReader::Session> {
public:
    Session(std::vector<SectorBlocks> sectorBlocks, std::vector<MifareClassicAuthenticationAttempt> attempts,
            Operations operations, Completion<platform::Data> complete);

    void tryAuthentication(size_t attempt);
    void readNextBlock();
    void reselectAndAuthenticate(size_t attempt);

private:
    // Takes a token for a new operation; none once the read has finished.
    std::optional<int> beginOperation();
    // Whether an answer with this token still counts.
    bool isCurrent(int token);
    void finish(platform::Result<platform::Data> outcome);
    template <class T, class Answer>
    Completion<T> answerHandler(int token, Answer answer);

    const std::vector<SectorBlocks> sectorBlocks_;
    const std::vector<MifareClassicAuthenticationAttempt> authenticationAttempts_;
    const Operations operations_;
    Completion<platform::Data> complete_;
    std::mutex lock_;
    int nextOperationToken_ = 0;
    int activeOperationToken_ = 0;
    bool hasFinished_ = false;
    // Changed only by the one answer that holds the current token.
    size_t sectorIndex_ = 0;
    size_t blockIndex_ = 0;
    platform::Data collectedData_;
};

}  // namespace tovo
