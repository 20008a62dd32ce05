/*
 * Builds the errors of a MIFARE Classic read and recovers their case later. Each factory pairs a
 * case with its message, and the constructor keeps the case both as the numeric error code and in
 * case_. caseOf needs only domain and code, so it still works once the error has been copied into
 * a plain platform::Error, as the reader does.
 */
#include "Tovo/Sources/Internal/MifareClassicReadError.hpp"

namespace tovo {

// The code is the enumerator's position, so reordering Case changes the codes.
MifareClassicReadError::MifareClassicReadError(Case errorCase, std::string description)
    : platform::Error(std::string(errorDomain), static_cast<int64_t>(errorCase), std::move(description)),
      case_(errorCase) {}

MifareClassicReadError MifareClassicReadError::invalidKeyLength(MifareClassicKeyKind kind, size_t length) {
    return {Case::invalidKeyLength, "Invalid MIFARE Key " + std::string(kind == MifareClassicKeyKind::a ? "A" : "B") +
                                        " length: " + std::to_string(length) + "."};
}

MifareClassicReadError MifareClassicReadError::invalidSectorNumber(int sector) {
    return {Case::invalidSectorNumber, "Invalid MIFARE Classic sector number: " + std::to_string(sector) + "."};
}

MifareClassicReadError MifareClassicReadError::invalidBlockNumber(int block) {
    return {Case::invalidBlockNumber, "Invalid MIFARE Classic block number: " + std::to_string(block) + "."};
}

MifareClassicReadError MifareClassicReadError::authenticationFailed(int sector) {
    return {Case::authenticationFailed, "MIFARE Classic authentication failed for sector " + std::to_string(sector) + "."};
}

MifareClassicReadError MifareClassicReadError::invalidBlockLength(int block, size_t length) {
    return {Case::invalidBlockLength, "MIFARE Classic block " + std::to_string(block) + " contains " +
                                          std::to_string(length) + " bytes instead of 16."};
}

MifareClassicReadError MifareClassicReadError::noBlocksSelected() {
    return {Case::noBlocksSelected, "No MIFARE Classic blocks selected."};
}

std::optional<MifareClassicReadError::Case> MifareClassicReadError::caseOf(const platform::Error& error) {
    // Codes 0 to 5 pass. The upper bound is the last enumerator, so a case added after
    // noBlocksSelected needs this bound moved.
    if (error.domain() != errorDomain || error.code() < 0 || error.code() > static_cast<int64_t>(Case::noBlocksSelected)) {
        return std::nullopt;
    }
    return static_cast<Case>(error.code());
}

}  // namespace tovo
