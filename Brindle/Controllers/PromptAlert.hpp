#pragma once

#include "Tovo/Sources/CarrowinDeviceManager.hpp"

namespace brindle {

// The device manager's questions (scan filtering, direct mode, changed
// device options) as alerts without a parent window: the accepting button
// first, then the declining one. Shown from the main queue, so the asker is
// never blocked.
tovo::CarrowinDeviceManager::PromptHandler alertPromptHandler();

}  // namespace brindle
