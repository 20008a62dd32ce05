#include "Brindle/Controllers/WelcomeWindow.hpp"

#include "Brindle/Controllers/FirstScreenView.hpp"
#include "Brindle/Controllers/Storyboard.hpp"

namespace brindle {

void showWelcomeWindow() {
    auto view = Storyboard(Storyboard::main).instantiateController<FirstScreenView>("FirstScreen");
    // The view is the window: closing it deletes it, and nothing else keeps it.
    auto* window = view.release();
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle("Welcome!");
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace brindle
