// Downloaded database archives: any bytes either extract inside the folder
// or fail; nothing ever lands beside it.

#include "fuzz/FuzzTarget.hpp"

#include "Kx/Server/Operations/DatabaseArchive.hpp"
#include "Platform/Core/Error.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

const std::filesystem::path& databaseArchiveSandbox() {
    static const std::filesystem::path sandbox = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "database-archive-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return std::filesystem::path(pattern);
    }();
    return sandbox;
}

} // namespace

BRINDLE_FUZZ_TARGET(database_archive)(const uint8_t* bytes, size_t size) {
    const auto& sandbox = databaseArchiveSandbox();
    const auto folder = sandbox / "extracted";
    std::filesystem::create_directory(folder);
    try {
        kx::DatabaseArchive::extract(bytes, size, folder);
    } catch (const platform::Error&) {
    }
    for (const auto& item : std::filesystem::directory_iterator(sandbox)) {
        if (item.path() != folder) std::abort();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
