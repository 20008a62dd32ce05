// Downloaded database archives: any bytes either extract inside the folder
// or fail; nothing ever lands beside it.

#include "fuzz/FuzzTarget.hpp"

#include "Kx/Server/Operations/DatabaseArchive.hpp"
#include "Kx/SimpleLogger/Tests/TemporaryFolder.hpp"
#include "Platform/Core/Error.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>

BRINDLE_FUZZ_TARGET(database_archive)(const uint8_t* bytes, size_t size) {
    // A folder of its own for each input, removed with all it holds once the
    // input ran: a run leaves nothing behind in the temporary folder.
    const kx::testing::TemporaryFolder sandbox;
    const auto folder = sandbox.path() / "extracted";
    std::filesystem::create_directory(folder);
    try {
        kx::DatabaseArchive::extract(bytes, size, folder);
    } catch (const platform::Error&) {
    }
    for (const auto& item : std::filesystem::directory_iterator(sandbox.path())) {
        if (item.path() != folder) std::abort();
    }
    return 0;
}
