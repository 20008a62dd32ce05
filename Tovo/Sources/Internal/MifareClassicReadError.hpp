#pragma once

#include "Platform/Core/Error.hpp"
#include "Tovo/Sources/Internal/MifareClassicKeyKind.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovo {

// Why a MIFARE Classic read failed on its own account (the reader's errors
// pass through unchanged). Thrown as, and carried in completions as, a
// platform error of its own domain whose message is the description.
class MifareClassicReadError : public platform::Error {
public:
    enum class Case { invalidKeyLength, invalidSectorNumber, invalidBlockNumber, authenticationFailed,
                      invalidBlockLength, noBlocksSelected };
    static constexpr std::string_view errorDomain = "tovo.MifareClassicReadError";

    static MifareClassicReadError invalidKeyLength(MifareClassicKeyKind kind, size_t length);
    static MifareClassicReadError invalidSectorNumber(int sector);
    static MifareClassicReadError invalidBlockNumber(int block);
    static MifareClassicReadError authenticationFailed(int sector);
    static MifareClassicReadError invalidBlockLength(int block, size_t length);
    static MifareClassicReadError noBlocksSelected();

    // The case an error object of this domain carries.
    static std::optional<Case> caseOf(const platform::Error& error);
    Case errorCase() const { return case_; }

private:
    MifareClassicReadError(Case errorCase, std::string description);

    Case case_;
};

}  // namespace tovo
