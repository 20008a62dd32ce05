#pragma once

#include "Platform/AppleScript/DesktopActions.hpp"

namespace brindle {

// Shows a script's `display dialog` / `display alert` as a modal Qt dialog.
// The dialog runs a nested event loop (the main queue keeps running) and the
// script waits for the answer; "giving up after" closes it on the clock.
platform::DialogReply showScriptDialog(const platform::DialogRequest& request);

}  // namespace brindle
