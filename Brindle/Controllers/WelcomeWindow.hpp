#pragma once

namespace brindle {

// Opens a new welcome window; nothing keeps it but the window itself, which
// is deleted when the user closes it.
void showWelcomeWindow();

}  // namespace brindle
