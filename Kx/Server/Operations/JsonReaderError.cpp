#include "Kx/Server/Operations/JsonReaderError.hpp"

#include "Kx/Server/ServerText.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace kx {

namespace {

int64_t codeOf(const std::exception& error) {
    if (const auto* json = dynamic_cast<const nlohmann::json::exception*>(&error)) return json->id;
    return 0;
}

// What the reader may write after the quoted token: "; expected " and the
// name of a kind of token.
constexpr std::array<std::string_view, 16> kTokenNames = {
    "<uninitialized>", "true literal", "false literal", "null literal", "string literal", "number literal",
    "'['", "'{'", "']'", "'}'", "':'", "','", "<parse error>", "end of input", "'[', '{', or a literal",
    "unknown token"};

} // namespace

std::string jsonReaderMessage(const std::exception& error) {
    const std::string_view message = error.what();
    constexpr std::string_view lastRead = "; last read: '";
    const auto at = message.find(lastRead);
    if (at == std::string_view::npos) return std::string(message);
    // The token runs to the quote that closes it, the last one unless a
    // kind the reader expected follows it.
    auto token = message.substr(at + lastRead.size());
    std::string_view after;
    for (const auto name : kTokenNames) {
        const auto expected = "'; expected " + std::string(name);
        if (token.ends_with(expected)) {
            after = token.substr(token.size() - expected.size() + 1);
            token.remove_suffix(expected.size());
            break;
        }
    }
    if (after.empty() && token.ends_with('\'')) token.remove_suffix(1);
    return std::string(message.substr(0, at)) + "; last read: " + std::to_string(token.size()) + " bytes" +
           std::string(after);
}

platform::Error jsonReaderError(const std::exception& error) {
    return platform::Error("JSONDecodingError", codeOf(error), loggedText(jsonReaderMessage(error)));
}

} // namespace kx
