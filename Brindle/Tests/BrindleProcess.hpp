#pragma once

#include "Brindle/Tests/TestSupport.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brindle::testing {

// The built application started as a user starts it, offscreen, in a home of
// its own: settings, data, logs and the runtime folder all lie in `home`.
// Its output goes to a file there.
class BrindleProcess {
public:
    struct Environment {
        std::filesystem::path home;
        // No session bus when empty.
        std::string sessionBus;
        // $XDG_RUNTIME_DIR; unset when empty.
        std::filesystem::path runtimeFolder;
        // The bus the application takes for the system bus; none that can
        // be reached when empty.
        std::string systemBus;
    };

    static std::filesystem::path configFolder(const std::filesystem::path& home) { return home / "config"; }
    static std::filesystem::path logsFolder(const std::filesystem::path& home) {
        return home / "data" / "Brindle" / "Logs";
    }

    // `more`: further variables, "NAME=value".
    BrindleProcess(const Environment& environment, const std::string& outputName,
                   const std::vector<std::string>& more = {}) {
        std::vector<std::string> variables{
            "HOME=" + environment.home.string(),
            "XDG_CONFIG_HOME=" + configFolder(environment.home).string(),
            "XDG_DATA_HOME=" + (environment.home / "data").string(),
            "XDG_STATE_HOME=" + (environment.home / "state").string(),
            "XDG_CACHE_HOME=" + (environment.home / "cache").string(),
            "QT_QPA_PLATFORM=offscreen",
            // Nothing of the machine's: no system bus to find adapters on.
            "DBUS_SYSTEM_BUS_ADDRESS=" + (environment.systemBus.empty()
                                              ? "unix:path=" + (environment.home / "no-system-bus").string()
                                              : environment.systemBus),
        };
        if (!environment.sessionBus.empty()) {
            variables.push_back("DBUS_SESSION_BUS_ADDRESS=" + environment.sessionBus);
        }
        if (!environment.runtimeFolder.empty()) {
            variables.push_back("XDG_RUNTIME_DIR=" + environment.runtimeFolder.string());
        }
        variables.insert(variables.end(), more.begin(), more.end());
        for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR"}) {
            if (const char* value = std::getenv(name)) {
                variables.push_back(std::string(name) + "=" + value);
            }
        }
        std::vector<char*> envp;
        for (auto& variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const auto output = (environment.home / outputName).string();
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::string path = BRINDLE_EXECUTABLE;
        char* argv[] = {path.data(), nullptr};
        if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BrindleProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    BrindleProcess(const BrindleProcess&) = delete;
    BrindleProcess& operator=(const BrindleProcess&) = delete;

    bool isStarted() const { return pid_ > 0 || status_.has_value(); }
    bool isRunning() const { return pid_ > 0; }
    void signal(int number) const { ::kill(pid_, number); }

    // The wait status once the process ended within `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                status_ = status;
                break;
            }
            if (std::chrono::steady_clock::now() > end) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The text of every log file in `folder`.
inline std::string logText(const std::filesystem::path& folder) {
    std::string text;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        text += readFile(entry.path());
    }
    return text;
}

inline size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Waits for the running application to have logged `line` `times` times.
inline bool waitForLogLine(const std::filesystem::path& folder, const std::string& line,
                           std::chrono::milliseconds limit = std::chrono::seconds(30), size_t times = 1) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (occurrences(logText(folder), line) < times) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace brindle::testing
