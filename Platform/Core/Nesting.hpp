#pragma once

namespace platform {

// How deep the readers of outside input (cloud replies, JSON, property lists
// and user defaults, NDEF messages, scripts) let values and forms nest; past
// it each refuses the input with an error of its own. No real document comes
// near it, and the recursive code that later copies, compares, writes or
// logs a value, or runs a script, stays far from the end of a thread's stack
// at this depth, sanitizers included.
inline constexpr int maximumNesting = 256;

} // namespace platform
