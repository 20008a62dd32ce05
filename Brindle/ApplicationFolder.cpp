/*
 * Works out the application's data folder from the sandbox state, appends an optional subfolder
 * and creates the result on request.
 */
#include "Brindle/ApplicationFolder.hpp"

#include "Kx/CarrowinFoundation/FileManager.hpp"

#include <cstdlib>
#include <system_error>

namespace brindle {

bool ApplicationFolder::isRunningInSandbox() {
    return std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr;
}

std::filesystem::path ApplicationFolder::base() {
    // A sandbox points XDG_DATA_HOME at its own data folder.
    auto data = carrowin::FileManager::searchPath(carrowin::FileManager::SearchPathDirectory::applicationSupportDirectory);
    return isRunningInSandbox() ? data : data / "Brindle";
}

std::filesystem::path ApplicationFolder::url(const std::optional<std::string>& subfolder, bool create) {
    auto folder = base();
    // Without a subfolder the base itself is returned, and created if asked. With "Logs" it is
    // base/Logs, and missing parent folders are made too.
    if (subfolder) {
        folder /= *subfolder;
    }
    if (create) {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
    }
    return folder;
}

}  // namespace brindle
