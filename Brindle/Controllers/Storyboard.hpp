#pragma once

#include <QObject>

#include <memory>
#include <string>

namespace tovo {
class CarrowinDeviceManager;
}

namespace brindle {

class Preferences;
class ScriptManager;

// Builds the application's windows and window contents by storyboard name
// and scene identifier, the names the callers ask for them by.
//
//   "Main"           "FirstScreen"    FirstScreenView
//   "ActivityLog"    "ActivityLog"    ActivityLogView
//   "Preferences"    "Preferences"    PreferencesWindowController
//   "ScriptManager"  "ScriptManager"  ScriptManagerWindowController
//   "ScriptManager"  "TestRun"        TestRunViewController
class Storyboard {
public:
    static constexpr const char* main = "Main";
    static constexpr const char* activityLog = "ActivityLog";
    static constexpr const char* preferences = "Preferences";
    static constexpr const char* scriptManager = "ScriptManager";

    // What scenes are built with; the shared instances stand in for what is
    // left empty.
    struct Context {
        std::shared_ptr<tovo::CarrowinDeviceManager> manager;
        std::shared_ptr<ScriptManager> scripts;
        Preferences* preferences = nullptr;
    };

    explicit Storyboard(std::string name);
    Storyboard(std::string name, Context context);

    const std::string& name() const { return name_; }
    // A new controller of the scene, or nullptr when this storyboard has no
    // scene of that identifier.
    std::unique_ptr<QObject> instantiateController(const std::string& identifier) const;
    // The same, nullptr also when the scene's controller is not a T.
    template <class T>
    std::unique_ptr<T> instantiateController(const std::string& identifier) const {
        auto controller = instantiateController(identifier);
        if (auto* typed = qobject_cast<T*>(controller.get())) {
            controller.release();
            return std::unique_ptr<T>(typed);
        }
        return nullptr;
    }

private:
    std::string name_;
    Context context_;
};

}  // namespace brindle
