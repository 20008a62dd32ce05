#pragma once

#include "Kx/UI/RestorableWindowController.hpp"

#include <memory>

class QTabWidget;

namespace tovo {
class CarrowinDeviceManager;
}

namespace brindle {

class Preferences;
class PreferencesGeneralPane;
class PreferencesLoggingViewController;

// The preferences window: one tab per pane. Closing it only hides it, so the
// panes keep their state until the next showing.
class PreferencesWindowController : public kx::RestorableWindowController {
    Q_OBJECT
public:
    PreferencesWindowController(Preferences& preferences, std::shared_ptr<tovo::CarrowinDeviceManager> manager);
    PreferencesGeneralPane* generalPane() const { return general_; }
    PreferencesLoggingViewController* loggingPane() const { return logging_; }

private:
    PreferencesGeneralPane* general_;
    PreferencesLoggingViewController* logging_;
};

}  // namespace brindle
