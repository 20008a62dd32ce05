#pragma once

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <functional>

namespace kx::detail {

// Callbacks of the central and its proxy always reach their callers through
// the main queue, never from inside the call that caused them.
inline void onMain(std::function<void()> block) {
    platform::DispatchQueue::main()->async(std::move(block));
}

}  // namespace kx::detail
