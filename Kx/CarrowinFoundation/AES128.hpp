#pragma once

#include "Platform/Core/Data.hpp"

#include <optional>
#include <string_view>

namespace carrowin {

// AES-128 in cipher-block chaining with PKCS#7 padding over whole buffers.
// Failures never reach the caller: they are logged and give absent.
class AES128 {
public:
    enum class Error {
        badKeyLength,
        badInputVectorLength,
        ccParamError,
        ccBufferTooSmall,
        ccMemoryFailure,
        ccAlignmentError,
        ccDecodeError,
        ccUnimplemented,
        ccOverflow,
        ccRNGFailure,
        ccUnspecifiedError,
        ccCallSequenceError,
        ccKeySizeError,
        ccInvalidKey,
        unknown,
    };
    static std::string_view description(Error error);

    // An absent vector is 16 zero bytes. Key and vector must be 16 bytes.
    static std::optional<platform::Data> encrypt(const platform::Data& data, const platform::Data& key,
                                                 const std::optional<platform::Data>& iv = std::nullopt);
    static std::optional<platform::Data> decrypt(const platform::Data& data, const platform::Data& key,
                                                 const std::optional<platform::Data>& iv = std::nullopt);
    // The same without padding, for protocols that pad on their own: the
    // input must be whole 16-byte blocks, else absent (not logged, since
    // callers may hold keys). One block under a zero vector is the bare
    // block cipher.
    static std::optional<platform::Data> encryptBlocks(const platform::Data& data, const platform::Data& key,
                                                       const std::optional<platform::Data>& iv = std::nullopt);
    static std::optional<platform::Data> decryptBlocks(const platform::Data& data, const platform::Data& key,
                                                       const std::optional<platform::Data>& iv = std::nullopt);
};

} // namespace carrowin
