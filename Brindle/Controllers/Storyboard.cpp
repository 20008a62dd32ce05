/*
 * Looks up the pair of storyboard name and scene identifier in a fixed table and calls the factory
 * found there with the storyboard's context. The factory makes a new object, which the caller
 * owns. Where the context leaves a needed dependency empty, the factory takes the shared instance
 * instead. The table is common to all storyboards, while each storyboard keeps its own context.
 */
#include "Brindle/Controllers/Storyboard.hpp"

#include "Brindle/Controllers/ActivityLogView.hpp"
#include "Brindle/Controllers/FirstScreenView.hpp"
#include "Brindle/Controllers/Preferences.hpp"
#include "Brindle/Controllers/PreferencesWindow.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Brindle/ScriptManager/ScriptManagerWindowController.hpp"
#include "Brindle/ScriptManager/TestRunViewController.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"

#include <functional>
#include <map>
#include <utility>

namespace brindle {

namespace {

using Scene = std::function<std::unique_ptr<QObject>(const Storyboard::Context&)>;

// The context is handed on as it was given, so a shared script manager chosen here is not written
// back into it.
std::unique_ptr<QObject> scriptManagerWindow(const Storyboard::Context& context) {
    auto scripts = context.scripts ? context.scripts : ScriptManager::shared();
    return std::make_unique<ScriptManagerWindowController>(scripts, context);
}

std::unique_ptr<QObject> testRunSheet(const Storyboard::Context& context) {
    auto& preferences = context.preferences ? *context.preferences : Preferences::shared();
    return std::make_unique<TestRunViewController>(
        context.manager ? context.manager : tovo::CarrowinDeviceManager::shared(), preferences.defaults());
}

// Built on the first call and constant afterwards, so the returned reference stays valid. Both
// parts of a key must match: "TestRun" is found under "ScriptManager" but not under "Main".
const std::map<std::pair<std::string, std::string>, Scene>& scenes() {
    static const std::map<std::pair<std::string, std::string>, Scene> table{
        {{Storyboard::main, "FirstScreen"}, [](const auto&) { return std::make_unique<FirstScreenView>(); }},
        {{Storyboard::activityLog, "ActivityLog"}, [](const auto&) { return std::make_unique<ActivityLogView>(); }},
        {{Storyboard::preferences, "Preferences"},
         [](const Storyboard::Context& context) {
             // The fallbacks are evaluated when the scene is made, not when the table is built.
             return std::make_unique<PreferencesWindowController>(
                 context.preferences ? *context.preferences : Preferences::shared(),
                 context.manager ? context.manager : tovo::CarrowinDeviceManager::shared());
         }},
        {{Storyboard::scriptManager, "ScriptManager"}, scriptManagerWindow},
        {{Storyboard::scriptManager, "TestRun"}, testRunSheet},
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
