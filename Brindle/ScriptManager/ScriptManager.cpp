/*
 * Keeps the built-in and user scripts, remembers which one is active, and feeds it scans one at a
 * time. The two lists own the scripts, while the active and editing scripts are weak references
 * that go null once a script is dropped and nobody else holds it. start() restores the active
 * script and registers the observer. From then on a received scan goes through
 * handleSerialDeviceManager into pending_, scheduleRun posts a block to the main queue, and
 * runNext takes one scan, calls run and schedules the next.
 */
#include "Brindle/ScriptManager/ScriptManager.hpp"

#include "Brindle/ApplicationFolder.hpp"
#include "Brindle/Controllers/KeyWindow.hpp"
#include "Brindle/Controllers/Storyboard.hpp"
#include "Brindle/ScriptManager/ScanRecords.hpp"
#include "Brindle/ScriptManager/ScriptManagerError.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Kx/UI/RestorableWindowController.hpp"
#include "Platform/AppleScript/BuiltinScripts.hpp"
#include "Platform/AppleScript/Descriptor.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"

#include <algorithm>
#include <set>

namespace brindle {

namespace {

std::shared_ptr<ScriptManager>& sharedScriptManagerSlot() {
    static std::shared_ptr<ScriptManager> shared;
    return shared;
}

// Posting from a later block lets a caller on the main queue finish first: deleteScript clears the
// active script before it drops it from the list, and observers see both done.
void postActiveScriptChanged(std::optional<std::string> missingName) {
    platform::DispatchQueue::main()->async([missingName = std::move(missingName)] {
        platform::UserInfo info;
        if (missingName) {
            info[ScriptManager::missingScriptNameKey] = *missingName;
        }
        platform::NotificationCenter::defaultCenter().post(ScriptManager::activeScriptChanged, nullptr, std::move(info));
    });
}

}  // namespace

// The store is returned without start() having been called on it. After setShared(nullptr) the
// next call builds a fresh one.
std::shared_ptr<ScriptManager> ScriptManager::shared() {
    auto& slot = sharedScriptManagerSlot();
    if (!slot) {
        Dependencies dependencies;
        dependencies.manager = tovo::CarrowinDeviceManager::shared();
        dependencies.defaults = platform::UserDefaults::standard();
        dependencies.scriptsFolder = ApplicationFolder::url("UserScripts", true);
        slot = create(std::move(dependencies));
    }
    return slot;
}

void ScriptManager::setShared(std::shared_ptr<ScriptManager> manager) {
    sharedScriptManagerSlot() = std::move(manager);
}

std::shared_ptr<ScriptManager> ScriptManager::create(Dependencies dependencies) {
    return std::shared_ptr<ScriptManager>(new ScriptManager(std::move(dependencies)));
}

// folder_ is read from dependencies_, not from the moved-from parameter, and so relies on
// dependencies_ being declared first. A folder that cannot be created is not an error here:
// loadUserScripts then finds no files and the built-in scripts remain.
ScriptManager::ScriptManager(Dependencies dependencies)
    : dependencies_(std::move(dependencies)), folder_(dependencies_.scriptsFolder) {
    if (!dependencies_.defaults) {
        dependencies_.defaults = platform::UserDefaults::standard();
    }
    if (!dependencies_.hasKeyWindow) {
        dependencies_.hasKeyWindow = &KeyWindow::applicationHasKeyWindow;
    }
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    for (const auto& builtin : platform::BuiltinScripts::all()) {
        defaultScripts_.push_back(
            std::make_shared<Script>(std::string(builtin.name), std::string(builtin.code), builtin.allowExecuteWhenActive));
    }
    loadUserScripts();
}

// Defined here because destroying windowController_ needs the complete controller type, which the
// header only forward-declares.
ScriptManager::~ScriptManager() = default;

void ScriptManager::loadUserScripts() {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // The error_code forms do not throw: a failure ends the walk, and the files found so far are
    // still loaded.
    for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        std::error_code kind;
        if (!name.empty() && name[0] != '.' && it->is_regular_file(kind)) {
            files.push_back(it->path());
        }
    }
    // Listing order is the file system's; sorting makes "which of two
    // same-named files wins" the same on every launch.
    std::sort(files.begin(), files.end());
    std::set<std::string> names;
    for (const auto& file : files) {
        std::shared_ptr<Script> script;
        try {
            script = Script::load(file);
        } catch (const std::exception&) {
            continue;
        }
        if (!names.insert(script->name()).second) {
            KXLOG("Skipped script file " + file.filename().string() + ": a script named \"" + script->name() +
                  "\" is already loaded");
            continue;
        }
        userScripts_.push_back(std::move(script));
    }
    sortUserScripts();
}

// Compares names byte by byte, so capitals come before small letters: "Zebra" sorts ahead of
// "apple".
void ScriptManager::sortUserScripts() {
    std::stable_sort(userScripts_.begin(), userScripts_.end(),
                     [](const auto& a, const auto& b) { return a->name() < b->name(); });
}

// Needs a shared_ptr owner, since shared_from_this() hands the store to the device manager, so
// this cannot be part of the constructor.
void ScriptManager::start() {
    auto name = dependencies_.defaults->string(activeScriptNameKey);
    std::shared_ptr<Script> chosen;
    if (name) {
        // Built-in scripts are searched first and win over a user script of the same name.
        for (const auto& list : {&defaultScripts_, &userScripts_}) {
            auto it = std::find_if(list->begin(), list->end(), [&](const auto& s) { return s->name() == *name; });
            if (it != list->end()) {
                chosen = *it;
                break;
            }
        }
    }
    std::optional<std::string> missing;
    if (!chosen && !defaultScripts_.empty()) {
        chosen = defaultScripts_.front();
        if (name) {
            // The user chose a script that is gone (moved away, or renamed by
            // an older version): say so, or scans silently go elsewhere.
            missing = *name;
            KXLOG("[ScriptManager] Active script \"" + *name + "\" not found; \"" + chosen->name() +
                  "\" is active instead");
        }
    }
    // This also stores the replacement's name, so the next launch looks for that one and does not
    // report the missing script again.
    assignActiveScript(chosen, std::move(missing));
    if (dependencies_.manager) {
        dependencies_.manager->addEventObserver(shared_from_this());
    }
}

void ScriptManager::setActiveScript(const std::shared_ptr<Script>& script) {
    assignActiveScript(script, std::nullopt);
}

// Only the name is persisted. A null script removes the key, and the next start() then picks the
// first built-in script without reporting a missing one.
void ScriptManager::assignActiveScript(const std::shared_ptr<Script>& script, std::optional<std::string> missingName) {
    activeScript_ = script;
    if (script) {
        dependencies_.defaults->set(activeScriptNameKey, platform::Value(script->name()));
    } else {
        dependencies_.defaults->removeObject(activeScriptNameKey);
    }
    postActiveScriptChanged(std::move(missingName));
}

// Takes the first free name judged by the files in the folder, so files that failed to load count
// too: with "Unnamed" and "Unnamed 1" present the result is "Unnamed 2". The list gains the script
// only after the file was written and loaded; an error in either leaves the list as it was.
std::shared_ptr<Script> ScriptManager::newScript(const std::string& code) {
    std::set<std::string> taken;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        taken.insert(entry.path().stem().string());
    }
    std::string name = "Unnamed";
    for (int counter = 1; taken.contains(name); ++counter) {
        name = "Unnamed " + std::to_string(counter);
    }
    const auto url = folder_ / name;
    writeScriptFile(url, code, std::nullopt, ScriptFileWrite::createNew);
    auto script = Script::load(url);
    userScripts_.push_back(script);
    sortUserScripts();
    for (const auto& s : userScripts_) {
        if (s->name() == name) {
            editingScript_ = s;
            break;
        }
    }
    return script;
}

// The name must be free in both lists because lookups such as the one in start() go by name; a
// listed script's own current name counts as taken. If renaming the script throws, the order and
// the stored name stay as they were.
void ScriptManager::rename(const std::shared_ptr<Script>& script, const std::string& newName) {
    for (const auto& list : {&defaultScripts_, &userScripts_}) {
        if (std::any_of(list->begin(), list->end(), [&](const auto& s) { return s->name() == newName; })) {
            throw ScriptManagerError::scriptExists();
        }
    }
    // `script` may refer to an element of the list that the sort moves.
    const auto renamed = script;
    renamed->rename(newName);
    sortUserScripts();
    if (activeScript() == renamed) {
        dependencies_.defaults->set(activeScriptNameKey, platform::Value(newName));
    }
}

// The file goes first: if it cannot be removed this throws, and the list, the active and the
// editing script are untouched. A script without a file is left alone.
void ScriptManager::deleteScript(const std::shared_ptr<Script>& script) {
    if (!script->url()) {
        return;
    }
    std::error_code error;
    if (!std::filesystem::remove(*script->url(), error) || error) {
        throw platform::Error::posix(error ? error.value() : ENOENT);
    }
    if (auto editing = editingScript(); editing && editing->name() == script->name()) {
        editingScript_.reset();
    }
    if (auto active = activeScript(); active && active->name() == script->name()) {
        setActiveScript(nullptr);
    }
    // Copied before the erase, which may move or free the list element that the parameter refers
    // to.
    const auto name = script->name();
    std::erase_if(userScripts_, [&](const auto& s) { return s->name() == name; });
}

void ScriptManager::run(const std::shared_ptr<tovo::Scan>& scan, const std::shared_ptr<tovo::Device>& device,
                        const std::shared_ptr<Script>& given) {
    // The local shared_ptr keeps the script alive through the run even if it is deleted while one
    // of its dialogs is open.
    auto script = given ? given : activeScript();
    if (!script) {
        throw ScriptManagerError::noActiveScript();
    }
    // Asked when the run starts, not when the scan arrived. A scan refused here is dropped without
    // an exception or a retry.
    if (!script->allowExecuteWhenBrIsActive() && dependencies_.hasKeyWindow()) {
        return;
    }
    auto event = platform::Descriptor::subroutineEvent(
        "scan_received", {platform::Descriptor::userRecord(ScanRecords::scanRecord(*scan)),
                          platform::Descriptor::userRecord(ScanRecords::deviceRecord(*device))});
    if (!script->appleScript()) {
        script->compile(dependencies_.actions);
    }
    auto* compiled = script->appleScript();
    if (dependencies_.actions) {
        compiled->setDesktopActions(dependencies_.actions);
    }
    if (auto result = compiled->executeAppleEvent(event); !result) {
        throwAppleScriptError(result.error());
    }
}

void ScriptManager::handleSerialDeviceManager(const tovo::Event& event) {
    // run() dereferences both the scan and the device, so events lacking either stop here.
    if (stopped_ || event.kind != tovo::Event::Kind::recieved || !event.scan || !event.device) {
        return;
    }
    pending_.push_back({event.scan, event.device});
    scheduleRun();
}

void ScriptManager::stop() {
    stopped_ = true;
    if (!pending_.empty()) {
        KXLOG("[ScriptManager] Quit with " + std::to_string(pending_.size()) + " scans not run by the script");
        pending_.clear();
    }
}

void ScriptManager::scheduleRun() {
    // A run in progress schedules the next one when it ends.
    if (runScheduled_ || running_ || pending_.empty()) {
        return;
    }
    // Keeps at most one block posted. Scans A and B arriving together post once; runNext takes A
    // and then posts again for B.
    runScheduled_ = true;
    std::weak_ptr<ScriptManager> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) {
            // Cleared before runNext, whose closing scheduleRun would otherwise return early and
            // leave the remaining scans waiting.
            self->runScheduled_ = false;
            self->runNext();
        }
    });
}

void ScriptManager::runNext() {
    // A script's dialog runs a nested event loop that keeps draining the main
    // queue; a scan arriving meanwhile waits here until the current run ends,
    // so runs never overlap and keep the order of the scans.
    if (running_ || pending_.empty()) {
        return;
    }
    running_ = true;
    // Moved out before the run, because a nested event loop can add to pending_ or have stop()
    // clear it.
    auto next = std::move(pending_.front());
    pending_.pop_front();
    try {
        // The active script is looked up at this moment, so a switch made while scans waited
        // applies to them.
        run(next.scan, next.device);
    } catch (const std::exception& e) {
        const std::string text = e.what();
        KXLOG(text);
        platform::DispatchQueue::main()->async([text] {
            platform::NotificationCenter::defaultCenter().post(ScriptManager::activeScriptRunFailed, nullptr,
                                                               {{ScriptManager::errorMessageKey, text}});
        });
    }
    running_ = false;
    // One scan per turn of the main queue: input, repaint and the links'
    // writes that came during this run go before the next one, so a backlog
    // behind a slow script does not freeze the application until it is done.
    scheduleRun();
}

void ScriptManager::setWindowControllerFactory(
    std::function<std::unique_ptr<kx::RestorableWindowController>()> factory) {
    windowControllerFactory_ = std::move(factory);
}

// Built on the first call and kept, so a factory set after that has no effect.
kx::RestorableWindowController& ScriptManager::windowController() {
    if (!windowController_) {
        if (windowControllerFactory_) {
            windowController_ = windowControllerFactory_();
        } else {
            Storyboard::Context context;
            context.manager = dependencies_.manager;
            context.scripts = shared_from_this();
            windowController_ = Storyboard(Storyboard::scriptManager, std::move(context))
                                    .instantiateController<kx::RestorableWindowController>("ScriptManager");
        }
    }
    return *windowController_;
}

}  // namespace brindle
