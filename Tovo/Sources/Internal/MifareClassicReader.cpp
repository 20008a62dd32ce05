/*
 * Reads the selected blocks as a chain of asynchronous steps. The request is checked and turned
 * into blocks grouped by sector, then a Session authenticates a sector, reads its blocks one by
 * one and moves to the next. A refused key leads to a reselect and the next attempt, while any
 * error ends the read. Every step takes a fresh token, and its answer is dropped unless that token
 * is still current.
 */
#include "Tovo/Sources/Internal/MifareClassicReader.hpp"

#include "Tovo/Sources/Internal/MifareClassicReadError.hpp"
#include "Tovo/Sources/Internal/MifareClassicReaderCallbackGate.hpp"
#include "Tovo/Sources/Internal/MifareKey.hpp"

#include <algorithm>
#include <set>

namespace tovo {

using platform::Data;

namespace mifare_classic_reader_detail {
namespace {

// These limits depend on each other: 16 sectors of 4 blocks make 64, so the last valid block is
// 63.
constexpr int sectorCount = 16;
constexpr int blockCount = 64;
constexpr int blocksPerSector = 4;
constexpr size_t blockLength = 16;
constexpr size_t keyLength = 6;

}  // namespace
}  // namespace mifare_classic_reader_detail

std::vector<int> MifareClassicReader::blocksToRead() const {
    namespace detail = mifare_classic_reader_detail;
    // Sectors are checked before blocks, and a set iterates in ascending order, so the lowest bad
    // sector number is the one reported.
    for (const int sector : configuration.sectorNumbers) {
        if (sector < 0 || sector >= detail::sectorCount) {
            throw MifareClassicReadError::invalidSectorNumber(sector);
        }
    }
    for (const int block : configuration.blockNumbers) {
        if (block < 0 || block >= detail::blockCount) {
            throw MifareClassicReadError::invalidBlockNumber(block);
        }
    }
    // Blocks named singly are taken as they are, even block 0 or a trailer such as 7. The set
    // merges overlaps: sector 1 plus block 5 gives 4, 5, 6.
    std::set<int> blocks = configuration.blockNumbers;
    for (const int sector : configuration.sectorNumbers) {
        // Sector 0 yields blocks 1 and 2, sector 1 yields 4, 5 and 6.
        const int first = sector * detail::blocksPerSector;
        // Block 0 is the manufacturer block; the last block of a sector is
        // its trailer.
        for (int block = sector == 0 ? 1 : first; block < first + detail::blocksPerSector - 1; ++block) {
            blocks.insert(block);
        }
    }
    if (blocks.empty()) {
        throw MifareClassicReadError::noBlocksSelected();
    }
    return {blocks.begin(), blocks.end()};
}

void MifareClassicReader::validateKey(const Data& key, MifareClassicKeyKind kind) {
    if (key.size() != mifare_classic_reader_detail::keyLength) {
        throw MifareClassicReadError::invalidKeyLength(kind, key.size());
    }
}

std::vector<MifareClassicAuthenticationAttempt> MifareClassicReader::authenticationAttempts(AuthKeyType keyType,
                                                                                           const Data& configuredKey) {
    std::vector<MifareClassicAuthenticationAttempt> attempts;
    // The configured key comes first, so it is tried before the published ones.
    for (const Data& key : {configuredKey, keyData(MifareKey::default_), keyData(MifareKey::applicationDirectory),
                            keyData(MifareKey::nfcForum)}) {
        // A configured key of six 0xFF bytes equals the default key, which leaves three attempts
        // instead of four.
        if (std::ranges::none_of(attempts, [&key](const auto& attempt) { return attempt.key == key; })) {
            attempts.push_back({keyType, key});
        }
    }
    return attempts;
}

std::vector<MifareClassicReader::SectorBlocks> MifareClassicReader::groupBlocksBySector(const std::vector<int>& blocks) {
    std::vector<SectorBlocks> groups;
    // Only the last group is compared, so the blocks must arrive in ascending order: 4, 8, 5 would
    // open sector 1 twice.
    for (const int block : blocks) {
        const int sector = block / mifare_classic_reader_detail::blocksPerSector;
        if (groups.empty() || groups.back().sector != sector) {
            groups.push_back({sector, {}});
        }
        groups.back().blocks.push_back(block);
    }
    return groups;
}

void MifareClassicReader::read(Completion<Data> complete) const {
    std::vector<int> blocks;
    // A bad request completes with its error before any reader operation has started.
    try {
        blocks = blocksToRead();
        validateKey(configuration.keyA, MifareClassicKeyKind::a);
        validateKey(configuration.keyB, MifareClassicKeyKind::b);
    } catch (const MifareClassicReadError& error) {
        complete(std::unexpected(platform::Error(error)));
        return;
    }
    // All key A attempts come before the key B ones, at most eight for each sector.
    auto attempts = authenticationAttempts(AuthKeyType::mifareKeyA, configuration.keyA);
    for (auto& attempt : authenticationAttempts(AuthKeyType::mifareKeyB, configuration.keyB)) {
        attempts.push_back(std::move(attempt));
    }
    auto session = std::make_shared<Session>(groupBlocksBySector(blocks), std::move(attempts), operations,
                                             std::move(complete));
    // Indexing the first group is valid because blocksToRead throws when nothing is selected.
    session->tryAuthentication(0);
}

MifareClassicReader::Session::Session(std::vector<SectorBlocks> sectorBlocks,
                                      std::vector<MifareClassicAuthenticationAttempt> attempts, Operations operations,
                                      Completion<Data> complete)
    : sectorBlocks_(std::move(sectorBlocks)), authenticationAttempts_(std::move(attempts)),
      operations_(std::move(operations)), complete_(std::move(complete)) {}

std::optional<int> MifareClassicReader::Session::beginOperation() {
    std::lock_guard guard(lock_);
    if (hasFinished_) {
        return std::nullopt;
    }
    // A new token makes answers to earlier operations stale. The first one is 1, so the initial 0
    // is never handed out.
    activeOperationToken_ = ++nextOperationToken_;
    return activeOperationToken_;
}

bool MifareClassicReader::Session::isCurrent(int token) {
    std::lock_guard guard(lock_);
    return !hasFinished_ && token == activeOperationToken_;
}

void MifareClassicReader::Session::finish(platform::Result<Data> outcome) {
    {
        std::lock_guard guard(lock_);
        // The first outcome wins; later ones are dropped.
        if (hasFinished_) {
            return;
        }
        hasFinished_ = true;
    }
    // Nothing calls it again once the flag is set, so it can leave the
    // session before it runs outside the lock.
    auto complete = std::move(complete_);
    complete(std::move(outcome));
}

template <class T, class Answer>
MifareClassicReader::Completion<T> MifareClassicReader::Session::answerHandler(int token, Answer answer) {
    // The gate and the token cover different cases. A second answer can arrive while its token is
    // still current, before the next operation begins, and the gate stops it; the token stops a
    // late first answer to an older operation.
    auto gate = std::make_shared<MifareClassicReaderCallbackGate>();
    return [self = shared_from_this(), gate, token, answer = std::move(answer)](platform::Result<T> result) {
        if (!gate->pass() || !self->isCurrent(token)) {
            return;
        }
        answer(*self, std::move(result));
    };
}

void MifareClassicReader::Session::tryAuthentication(size_t attempt) {
    const auto token = beginOperation();
    if (!token) {
        return;
    }
    const auto& sector = sectorBlocks_[sectorIndex_];
    const auto& chosen = authenticationAttempts_[attempt];
    operations_.authenticate(
        sector.sector, chosen.keyType, chosen.key,
        answerHandler<bool>(*token, [attempt](Session& session, platform::Result<bool> accepted) {
            // Only a refusal (false) moves on to the next key; an error from the reader ends the
            // read.
            if (!accepted) {
                session.finish(std::unexpected(accepted.error()));
            } else if (*accepted) {
                session.readNextBlock();
            } else if (attempt + 1 < session.authenticationAttempts_.size()) {
                // A MIFARE Classic card leaves its active state after a refused key, so it has to
                // be selected again before another try.
                session.reselectAndAuthenticate(attempt + 1);
            } else {
                session.finish(std::unexpected(platform::Error(
                    MifareClassicReadError::authenticationFailed(session.sectorBlocks_[session.sectorIndex_].sector))));
            }
        }));
}

void MifareClassicReader::Session::reselectAndAuthenticate(size_t attempt) {
    const auto token = beginOperation();
    if (!token) {
        return;
    }
    operations_.reselect(answerHandler<void>(*token, [attempt](Session& session, platform::Result<void> reselected) {
        if (!reselected) {
            session.finish(std::unexpected(reselected.error()));
        } else {
            session.tryAuthentication(attempt);
        }
    }));
}

void MifareClassicReader::Session::readNextBlock() {
    // Past the last block of a sector, the next sector starts again from attempt 0, because the
    // key that worked is not carried over. With groups 1: 4, 5, 6 and 2: 8, blockIndex_ reaches 3
    // after block 6 and sector 2 is authenticated.
    if (blockIndex_ >= sectorBlocks_[sectorIndex_].blocks.size()) {
        ++sectorIndex_;
        blockIndex_ = 0;
        if (sectorIndex_ < sectorBlocks_.size()) {
            tryAuthentication(0);
        } else {
            finish(collectedData_);
        }
        return;
    }
    const auto token = beginOperation();
    if (!token) {
        return;
    }
    const int block = sectorBlocks_[sectorIndex_].blocks[blockIndex_];
    operations_.readBlock(block, answerHandler<Data>(*token, [block](Session& session, platform::Result<Data> bytes) {
        if (!bytes) {
            // Blocks collected so far are not delivered; the outcome holds the error alone.
            session.finish(std::unexpected(bytes.error()));
        } else if (bytes->size() != mifare_classic_reader_detail::blockLength) {
            session.finish(std::unexpected(
                platform::Error(MifareClassicReadError::invalidBlockLength(block, bytes->size()))));
        } else {
            // Each accepted block adds exactly 16 bytes, so blocks 4, 5, 6 give 48 bytes with
            // block 5 at offset 16.
            session.collectedData_.append(*bytes);
            // Must advance before the next call, which would otherwise request the same block
            // again.
            ++session.blockIndex_;
            session.readNextBlock();
        }
    }));
}

}  // namespace tovo
