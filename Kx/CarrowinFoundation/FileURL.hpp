#pragma once

#include "Platform/Core/Data.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace carrowin {

// Operations on file locations. Failures are printed to standard output,
// never thrown; the Boolean results tell the caller whether the wanted state
// was reached.
class FileURL {
public:
    static std::filesystem::path kxTemporaryDirectory();
    static std::filesystem::path kxLibraryDirectory();
    static std::filesystem::path kxDocumentDirectory();

    // The text form of a file location, as printed in messages.
    static std::string text(const std::filesystem::path& url);

    // The folder's items; empty when it cannot be listed.
    static std::vector<std::filesystem::path> contentsOfDirectory(const std::filesystem::path& url);
    static bool isFolder(const std::filesystem::path& url);
    static bool isFileExists(const std::filesystem::path& url);

    // True when a folder is there afterwards (also when it already was).
    static bool createFolder(const std::filesystem::path& url);
    // Writes the bytes atomically only when nothing is at the location; an
    // existing item stays untouched. True when this call created the file.
    static bool createFile(const std::filesystem::path& url, const platform::Data& data);
    // Removes the item, a folder with its contents. True when it was removed.
    static bool deleteFile(const std::filesystem::path& url);
};

} // namespace carrowin
