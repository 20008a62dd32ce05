#pragma once

#include "Brindle/ScriptManager/Script.hpp"
#include "Tovo/Sources/EventsObserver.hpp"

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class DesktopActions;
class UserDefaults;
}  // namespace platform

namespace kx {
class RestorableWindowController;
}

namespace tovo {
class CarrowinDeviceManager;
class Device;
class Scan;
}  // namespace tovo

namespace brindle {

// The built-in and user scripts, the active script kept across launches, and
// the run of the active script's scan_received handler for every scan.
class ScriptManager : public tovo::EventsObserver, public std::enable_shared_from_this<ScriptManager> {
public:
    static constexpr const char* activeScriptNameKey = "activeScriptName";
    static constexpr const char* activeScriptChanged = "activeScriptChanged";
    static constexpr const char* activeScriptRunFailed = "activeScriptRunFailed";
    static constexpr const char* errorMessageKey = "ErrorMessage";
    // In activeScriptChanged at start, when the stored active script was not
    // found and the first built-in script took its place: the stored name.
    static constexpr const char* missingScriptNameKey = "MissingScriptName";

    struct Dependencies {
        std::shared_ptr<tovo::CarrowinDeviceManager> manager;
        std::shared_ptr<platform::UserDefaults> defaults;
        std::filesystem::path scriptsFolder;
        // What scripts act through (dialogs, keystrokes, shell commands).
        std::shared_ptr<platform::DesktopActions> actions;
        // Whether one of the application's windows is key; the real check
        // (KeyWindow) when left empty.
        std::function<bool()> hasKeyWindow;
    };

    // The process's store, made on first use from the application's folder
    // and the shared manager.
    static std::shared_ptr<ScriptManager> shared();
    static void setShared(std::shared_ptr<ScriptManager> manager);
    static std::shared_ptr<ScriptManager> create(Dependencies dependencies);
    ~ScriptManager() override;

    // Restores the active script and starts observing the device manager.
    void start();

    const std::vector<std::shared_ptr<Script>>& userScripts() const { return userScripts_; }
    const std::vector<std::shared_ptr<Script>>& defaultScripts() const { return defaultScripts_; }
    std::shared_ptr<Script> activeScript() const { return activeScript_.lock(); }
    void setActiveScript(const std::shared_ptr<Script>& script);
    std::shared_ptr<Script> editingScript() const { return editingScript_.lock(); }
    void setEditingScript(const std::shared_ptr<Script>& script) { editingScript_ = script; }
    const std::filesystem::path& scriptsFolderURL() const { return folder_; }

    std::shared_ptr<Script> newScript(const std::string& code);
    // Also keeps the stored active name on a renamed active script, so that
    // the next launch finds it.
    void rename(const std::shared_ptr<Script>& script, const std::string& newName);
    void deleteScript(const std::shared_ptr<Script>& script);

    // Runs `script` (or the active one) for one scan; returns without running
    // when the script may not run while the application is key.
    void run(const std::shared_ptr<tovo::Scan>& scan, const std::shared_ptr<tovo::Device>& device,
             const std::shared_ptr<Script>& script = nullptr);

    // Scans reach the script one per turn of the main queue, in the order
    // delivered; a run never starts while another is in progress.
    void handleSerialDeviceManager(const tovo::Event& event) override;
    // At quit: scans still waiting are not run (their number is logged), nor
    // are scans delivered later.
    void stop();

    kx::RestorableWindowController& windowController();
    bool hasWindowController() const { return windowController_ != nullptr; }
    void setWindowControllerFactory(std::function<std::unique_ptr<kx::RestorableWindowController>()> factory);

    const std::shared_ptr<platform::DesktopActions>& actions() const { return dependencies_.actions; }

private:
    explicit ScriptManager(Dependencies dependencies);
    void assignActiveScript(const std::shared_ptr<Script>& script, std::optional<std::string> missingName);
    void loadUserScripts();
    void sortUserScripts();
    void scheduleRun();
    void runNext();

    Dependencies dependencies_;
    std::filesystem::path folder_;
    std::vector<std::shared_ptr<Script>> userScripts_;
    std::vector<std::shared_ptr<Script>> defaultScripts_;
    std::weak_ptr<Script> activeScript_;
    std::weak_ptr<Script> editingScript_;
    std::unique_ptr<kx::RestorableWindowController> windowController_;
    std::function<std::unique_ptr<kx::RestorableWindowController>()> windowControllerFactory_;

    struct PendingRun {
        std::shared_ptr<tovo::Scan> scan;
        std::shared_ptr<tovo::Device> device;
    };
    std::deque<PendingRun> pending_;
    bool running_ = false;
    bool runScheduled_ = false;
    bool stopped_ = false;
};

}  // namespace brindle
