#pragma once

#include "Platform/Core/Error.hpp"

#include <string>
#include <string_view>

namespace tovo {

// The errors of the structured decoders (scan, keep-awake setting), in the
// platform's coder domain.
struct DecodingError {
    static constexpr std::string_view domain = "NSCocoaErrorDomain";
    static constexpr int64_t typeMismatchCode = 4864;
    static constexpr int64_t keyNotFoundCode = 4865;

    static platform::Error keyNotFound(std::string_view key) {
        return platform::Error(std::string(domain), keyNotFoundCode,
                               "No value associated with key \"" + std::string(key) + "\".");
    }
    static platform::Error typeMismatch(std::string debugDescription) {
        return platform::Error(std::string(domain), typeMismatchCode, std::move(debugDescription));
    }
};

}  // namespace tovo
