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

// The kinds of token the reader may say it expected after the quoted one
// whose names do not end in a quote: a message that ends in one of them
// ends in that clause. A message that ends in a quote may end in the
// token's closing quote or in a name such as "']'", and the token, which
// is the server's, may itself hold "'; expected ']": that clause is left
// out, since no reading of the message can tell.
constexpr std::array<std::string_view, 8> kUnquotedTokenNames = {
    "true literal", "false literal", "null literal", "string literal", "number literal", "end of input",
    "'[', '{', or a literal", "unknown token"};

} // namespace

std::string jsonReaderMessage(const std::exception& error) {
    const std::string_view message = error.what();
    constexpr std::string_view lastRead = "; last read: '";
    const auto at = message.find(lastRead);
    if (at == std::string_view::npos) return std::string(message);
    std::string out(message.substr(0, at));
    out += "; last read: not shown";
    const auto token = message.substr(at + lastRead.size());
    for (const auto name : kUnquotedTokenNames) {
        const auto clause = "; expected " + std::string(name);
        if (token.size() > clause.size() && token.ends_with(clause) && token[token.size() - clause.size() - 1] == '\'') {
            out += clause;
            break;
        }
    }
    return out;
}

platform::Error jsonReaderError(const std::exception& error) {
    return platform::Error("JSONDecodingError", codeOf(error), loggedText(jsonReaderMessage(error)));
}

} // namespace kx
