/*
 * Encrypts and decrypts whole buffers with OpenSSL's AES-128-CBC. All four public calls go through
 * crypt, which checks the lengths, runs the init, update and final steps, and returns either the
 * bytes or an error code. The padded pair logs that code before giving absent, while the block
 * pair drops it.
 */
#include "Kx/CarrowinFoundation/AES128.hpp"

#include "Kx/SimpleLogger/SimpleLogger.hpp"

#include <openssl/evp.h>

#include <expected>
#include <memory>
#include <string>

namespace carrowin {

namespace {

// AES blocks, the CBC vector and an AES-128 key are all 16 bytes long, so this one constant checks
// all three.
constexpr size_t blockSize = 16;

// Lets unique_ptr free the context on every return path of crypt, early errors included.
struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

std::expected<platform::Data, AES128::Error> crypt(bool encrypting, const platform::Data& input,
                                                   const platform::Data& key,
                                                   const std::optional<platform::Data>& iv, bool padding = true) {
    // Only an absent vector is replaced; one that is present but empty fails the length check
    // below.
    const platform::Data vector = iv.value_or(platform::Data(std::vector<uint8_t>(blockSize, 0)));
    if (key.size() != blockSize) {
        return std::unexpected(AES128::Error::badKeyLength);
    }
    if (vector.size() != blockSize) {
        return std::unexpected(AES128::Error::badInputVectorLength);
    }
    // Only padded encryption takes any length: 20 bytes encrypt to 32, but 20 bytes to decrypt are
    // refused here.
    if ((!encrypting || !padding) && input.size() % blockSize != 0) {
        return std::unexpected(AES128::Error::ccAlignmentError);
    }
    std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> context(EVP_CIPHER_CTX_new());
    if (!context) {
        return std::unexpected(AES128::Error::ccMemoryFailure);
    }
    if (EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), vector.data(),
                          encrypting ? 1 : 0) != 1) {
        return std::unexpected(AES128::Error::ccParamError);
    }
    // OpenSSL pads by default, so this must come after init and before any data; otherwise
    // encryptBlocks would append an extra block and decryptBlocks would try to strip one.
    if (!padding) {
        EVP_CIPHER_CTX_set_padding(context.get(), 0);
    }
    // Padding adds 1 to 16 bytes, so a 16-byte input grows to 32; the spare block covers the worst
    // case.
    std::vector<uint8_t> output(input.size() + blockSize, 0);
    int written = 0;
    // Empty input goes straight to the final step: padded encryption then yields one block of
    // padding, and padded decryption fails because there is no padding to read.
    if (!input.empty() &&
        EVP_CipherUpdate(context.get(), output.data(), &written, input.data(), static_cast<int>(input.size())) != 1) {
        return std::unexpected(AES128::Error::unknown);
    }
    int finalWritten = 0;
    if (EVP_CipherFinal_ex(context.get(), output.data() + written, &finalWritten) != 1) {
        // The only way the last step fails on well-formed input is padding
        // that does not check out.
        return std::unexpected(encrypting ? AES128::Error::unknown : AES128::Error::ccDecodeError);
    }
    // Cuts the buffer to what was produced. Decrypting 32 bytes that hold 20 bytes of text writes
    // 16 in the update and 4 in the final step.
    output.resize(static_cast<size_t>(written + finalWritten));
    return platform::Data(std::move(output));
}

} // namespace

// The return after the switch covers values outside the enumeration.
std::string_view AES128::description(Error error) {
    switch (error) {
    case Error::badKeyLength: return "Bad key length";
    case Error::badInputVectorLength: return "Bad iv length";
    case Error::ccParamError: return "Param error";
    case Error::ccBufferTooSmall: return "Buffer too small";
    case Error::ccMemoryFailure: return "Memory failure";
    case Error::ccAlignmentError: return "Alignment error";
    case Error::ccDecodeError: return "Decode error";
    case Error::ccUnimplemented: return "Unimplemented";
    case Error::ccOverflow: return "Overflow";
    case Error::ccRNGFailure: return "RNGFailure";
    case Error::ccUnspecifiedError: return "Unspecified error";
    case Error::ccCallSequenceError: return "Call sequence error";
    case Error::ccKeySizeError: return "Key size error";
    case Error::ccInvalidKey: return "Invalid key";
    case Error::unknown: return "Unknown error";
    }
    return "Unknown error";
}

std::optional<platform::Data> AES128::encrypt(const platform::Data& data, const platform::Data& key,
                                              const std::optional<platform::Data>& iv) {
    auto result = crypt(true, data, key, iv);
    if (!result) {
        kx::kxlog("encrypt failed: " + std::string(description(result.error())), __FILE__, "encrypt(data:key:iv:)",
                  __LINE__);
        return std::nullopt;
    }
    return std::move(*result);
}

std::optional<platform::Data> AES128::decrypt(const platform::Data& data, const platform::Data& key,
                                              const std::optional<platform::Data>& iv) {
    auto result = crypt(false, data, key, iv);
    if (!result) {
        kx::kxlog("decrypt failed: " + std::string(description(result.error())), __FILE__, "decrypt(data:key:iv:)",
                  __LINE__);
        return std::nullopt;
    }
    return std::move(*result);
}

std::optional<platform::Data> AES128::encryptBlocks(const platform::Data& data, const platform::Data& key,
                                                    const std::optional<platform::Data>& iv) {
    // Without padding the output is exactly as long as the input.
    auto result = crypt(true, data, key, iv, false);
    return result ? std::optional<platform::Data>(std::move(*result)) : std::nullopt;
}

std::optional<platform::Data> AES128::decryptBlocks(const platform::Data& data, const platform::Data& key,
                                                    const std::optional<platform::Data>& iv) {
    auto result = crypt(false, data, key, iv, false);
    return result ? std::optional<platform::Data>(std::move(*result)) : std::nullopt;
}

} // namespace carrowin
