#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace carrowin {

// File-manager helpers: extended attributes, standard folders, folder
// creation.
class FileManager {
public:
    // Extended attributes of the file at `url` (symbolic links followed).
    // Names are kept in the "user." namespace on disk, so "com.carrowin.md5"
    // is stored as "user.com.carrowin.md5". Failures throw a POSIX-domain
    // platform::Error carrying errno and strerror's text (ENODATA for a
    // missing attribute, ENOENT for a missing file).
    static platform::Data extendedAttribute(const std::filesystem::path& url, const std::string& key);
    static void setExtendedAttribute(const std::filesystem::path& url, const std::string& key,
                                     const platform::Data& data);
    static void removeExtendedAttribute(const std::filesystem::path& url, const std::string& key);
    // The names of the file's "user." attributes without that prefix, in the
    // file system's order; other namespaces are not ours and left out.
    static std::vector<std::string> listExtendedAttributes(const std::filesystem::path& url);

    enum class SearchPathDirectory { documentDirectory, libraryDirectory, applicationSupportDirectory, cachesDirectory };

    // The temporary folder with `filename` appended.
    static std::filesystem::path temp(const std::string& filename);
    // The user's folder of that kind (XDG places).
    static std::filesystem::path searchPath(SearchPathDirectory directory);
    // The system-wide data folders in order of preference ($XDG_DATA_DIRS,
    // else /usr/local/share and /usr/share); relative entries are ignored.
    static std::vector<std::filesystem::path> systemDataFolders();
    // Creates the folder of that kind plus `components` with every folder
    // between; returns its path with `file` appended. A folder that cannot be
    // created is logged ("PATH exception = ...") and gives absent.
    static std::optional<std::string> createFolder(SearchPathDirectory at,
                                                   const std::optional<std::vector<std::string>>& components,
                                                   const std::optional<std::string>& file);
};

} // namespace carrowin
