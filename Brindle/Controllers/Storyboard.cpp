#include "Brindle/Controllers/Storyboard.hpp"

#include "Brindle/Controllers/ActivityLogView.hpp"
#include "Brindle/Controllers/FirstScreenView.hpp"
#include "Brindle/Controllers/PlaceholderWindow.hpp"
#include "Brindle/Controllers/Preferences.hpp"
#include "Brindle/Controllers/PreferencesWindow.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Kx/UI/RestorableWindowController.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"

#include <functional>
#include <map>
#include <utility>

namespace brindle {

namespace {

using Scene = std::function<std::unique_ptr<QObject>(const Storyboard::Context&)>;

std::unique_ptr<QObject> scriptManagerWindow(const Storyboard::Context& context) {
    // The script list and editor fill this window; until then it names the
    // active script.
    auto scripts = context.scripts ? context.scripts : ScriptManager::shared();
    auto active = scripts->activeScript();
    auto* window = makePlaceholderWindow(
        "Script Manager", QString::fromStdString("Active script: " + (active ? active->name() : std::string("not set"))),
        QSize(480, 320));
    return std::make_unique<kx::RestorableWindowController>("Script Manager", window);
}

const std::map<std::pair<std::string, std::string>, Scene>& scenes() {
    static const std::map<std::pair<std::string, std::string>, Scene> table{
        {{Storyboard::main, "FirstScreen"}, [](const auto&) { return std::make_unique<FirstScreenView>(); }},
        {{Storyboard::activityLog, "ActivityLog"}, [](const auto&) { return std::make_unique<ActivityLogView>(); }},
        {{Storyboard::preferences, "Preferences"},
         [](const Storyboard::Context& context) {
             return std::make_unique<PreferencesWindowController>(
                 context.preferences ? *context.preferences : Preferences::shared(),
                 context.manager ? context.manager : tovo::CarrowinDeviceManager::shared());
         }},
        {{Storyboard::scriptManager, "ScriptManager"}, scriptManagerWindow},
    };
    return table;
}

}  // namespace

Storyboard::Storyboard(std::string name) : name_(std::move(name)) {}

Storyboard::Storyboard(std::string name, Context context) : name_(std::move(name)), context_(std::move(context)) {}

std::unique_ptr<QObject> Storyboard::instantiateController(const std::string& identifier) const {
    const auto& table = scenes();
    auto scene = table.find({name_, identifier});
    if (scene == table.end()) {
        return nullptr;
    }
    return scene->second(context_);
}

}  // namespace brindle
