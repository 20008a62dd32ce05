#pragma once

#include "Platform/Core/Error.hpp"

#include <functional>

namespace tovo {

// Hands the result to the completion on a later turn of the main queue, for
// operations whose callers are promised an asynchronous answer; an empty
// completion is skipped.
void completeOnMain(std::function<void(platform::Result<void>)> complete, platform::Result<void> result = {});

}  // namespace tovo
