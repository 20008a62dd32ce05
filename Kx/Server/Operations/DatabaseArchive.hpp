#pragma once

#include <filesystem>

namespace kx {

// Extraction of a downloaded database archive. The archive comes from the
// network: an entry with an absolute name, a ".." component or a symbolic
// link refuses the whole archive before anything is written, and every file
// is created new inside the folder.
class DatabaseArchive {
public:
    // Extracts every entry into `folder` (which must exist), checking CRCs;
    // throws platform::Error.
    static void extract(const std::filesystem::path& archive, const std::filesystem::path& folder);
    // The same for archive bytes in memory (the fuzz target's entry).
    static void extract(const void* bytes, size_t size, const std::filesystem::path& folder);
    // A fresh private folder (mode 0700) in the temporary directory.
    static std::filesystem::path makePrivateFolder();
};

} // namespace kx
