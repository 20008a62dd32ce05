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

// A folder of its own in the temporary folder for each input, removed with
// all it holds once the input ran: a run leaves nothing behind there.
class Sandbox {
public:
    Sandbox() {
        std::string pattern = (std::filesystem::temp_directory_path() / "database-archive-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~Sandbox() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace

BRINDLE_FUZZ_TARGET(database_archive)(const uint8_t* bytes, size_t size) {
    const Sandbox sandbox;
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
