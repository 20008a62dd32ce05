#pragma once

#include "Platform/Core/Error.hpp"

#include <exception>
#include <string_view>

namespace kx {

// The JSON reader's failure as the error handed to completions: domain
// "JSONDecodingError", the reader's exception id as code, its message as log
// lines show a server's text (it quotes the reply).
platform::Error jsonReaderError(const std::exception& error);
// The same for a failure to read `text`, which carries secrets: the
// reader's message ends with the token it stopped in ("last read: '...'"),
// which holds no key, so that token is masked when it is where a secret's
// value was being read.
platform::Error jsonReaderError(const std::exception& error, std::string_view text);

} // namespace kx
