#pragma once

#include "Platform/AppleScript/AppleScript.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace brindle {

// One AppleScript: built in (no file) or a user script kept as one file in
// the user-script folder, with the editor's cursor position and the
// run-while-Brindle-is-active flag in the file's extended attributes.
class Script {
public:
    static constexpr const char* cursorPositionAttribute = "com.carrowin.Brindle.cursorPosition";
    static constexpr const char* allowExecuteAttribute = "com.carrowin.Brindle.allowExecuteWhenBrIsActive";
    // The platform's "not found" position, which is never stored.
    static constexpr int64_t notFound = INT64_MAX;

    // Which file on disk a script was read from or last wrote.
    struct FileIdentity {
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t bornSeconds = 0;
        uint32_t bornNanoseconds = 0;
        uint32_t generation = 0;
        friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    };

    explicit Script(std::string name = "Unnamed", std::string code = {}, bool allowExecuteWhenBrIsActive = true);
    // Loads a script file; throws platform::Error when it cannot be read as
    // UTF-8 text.
    static std::shared_ptr<Script> load(const std::filesystem::path& url);

    // A name a user typed must stay a plain file name inside the folder.
    static bool isValidName(const std::string& name);

    const std::string& name() const { return name_; }
    const std::string& code() const { return code_; }
    // Editing the source drops the compiled form, so the next run compiles it.
    void setCode(std::string code);
    const std::optional<std::filesystem::path>& url() const { return url_; }
    std::optional<int64_t> cursorPosition() const { return cursorPosition_; }
    void setCursorPosition(std::optional<int64_t> position) { cursorPosition_ = position; }
    bool allowExecuteWhenBrIsActive() const { return allowExecuteWhenBrIsActive_; }
    // Writes the attribute at once for a user script.
    void setAllowExecuteWhenBrIsActive(bool allow);
    platform::AppleScript* appleScript() const { return appleScript_.get(); }

    // Throws EPERM for a built-in script, EINVAL for a name that is not a
    // plain file name, ScriptManagerError::scriptExists when something else
    // has the name in the folder, or the file system's error.
    void rename(const std::string& newName);
    // Does nothing for a built-in script; throws scriptExists when another
    // file has taken the script file's place, or the file system's error.
    void save();
    void saveAttributes() const;
    // Throws ScriptManagerError; a failure keeps the earlier compiled form.
    void compile(const std::shared_ptr<platform::DesktopActions>& actions = nullptr);

    bool operator==(const Script& other) const { return name_ == other.name_; }

private:
    void writeOwnFile(const std::filesystem::path& url);

    std::string name_;
    std::string code_;
    std::optional<std::filesystem::path> url_;
    std::optional<FileIdentity> fileIdentity_;
    std::optional<int64_t> cursorPosition_;
    bool allowExecuteWhenBrIsActive_ = true;
    std::unique_ptr<platform::AppleScript> appleScript_;
};

// Throws the ScriptManagerError for an engine error after logging it.
[[noreturn]] void throwAppleScriptError(const platform::AppleScriptError& error);

enum class ScriptFileWrite {
    // The name must be free: a file, folder or link already there is kept
    // and the write fails with ScriptManagerError::scriptExists.
    createNew,
    // The file at the name is the script's own and is replaced.
    replaceOwn,
};

// Writes `code` into `url` through a new file that then takes the name; the
// attributes of `attributesFrom` (when it exists) are carried over.
void writeScriptFile(const std::filesystem::path& url, const std::string& code,
                     const std::optional<std::filesystem::path>& attributesFrom, ScriptFileWrite mode);

}  // namespace brindle
