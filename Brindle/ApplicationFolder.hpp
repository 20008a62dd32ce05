#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brindle {

// Where the application keeps "Logs", "Sounds" and "UserScripts":
// $XDG_DATA_HOME/Brindle, or directly the sandbox's own data folder when the
// process runs in a sandbox (no product folder in between).
class ApplicationFolder {
public:
    static bool isRunningInSandbox();
    static std::filesystem::path base();
    // Creation failures are ignored: the path comes back all the same.
    static std::filesystem::path url(const std::optional<std::string>& subfolder, bool create);
};

}  // namespace brindle
