#pragma once

#include "Platform/Core/Error.hpp"

#include <exception>

namespace kx {

// The JSON reader's failure as the error handed to completions: domain
// "JSONDecodingError", the reader's exception id as code, its message.
platform::Error jsonReaderError(const std::exception& error);

} // namespace kx
