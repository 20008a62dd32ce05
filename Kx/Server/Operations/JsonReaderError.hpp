#pragma once

#include "Platform/Core/Error.hpp"

#include <exception>
#include <string>

namespace kx {

// The JSON reader's message without the token it stopped in: the reader
// quotes that token ("last read: '...'"), which can be as long as the reply
// and, cut out of its object, is a server's text that no masking can tell a
// secret in (the value of a PIN, without its key). The message keeps where
// the reader stopped, why, and what it expected where that can be told.
std::string jsonReaderMessage(const std::exception& error);

// The JSON reader's failure as the error handed to completions: domain
// "JSONDecodingError", the reader's exception id as code, jsonReaderMessage()
// as log lines show a server's text.
platform::Error jsonReaderError(const std::exception& error);

} // namespace kx
