#pragma once

namespace platform {

// Byte order of multi-byte integers on the wire. Kept apart from Integers.hpp
// so that Data can name it without pulling in the integer helpers.
enum class Endianness { bigEndian, littleEndian };

} // namespace platform
