#pragma once

#include "Platform/Core/Data.hpp"

namespace tovo::peers {

// Writes all of `bytes` into a peer's non-blocking end of a session whose
// host side is read on the main queue. A full session empties only when the
// main queue runs, so while it is full this runs the main queue instead of
// retrying the write. False when the host end is gone or no room comes
// within a minute.
bool writeToHost(int fd, const platform::Data& bytes);

}  // namespace tovo::peers
