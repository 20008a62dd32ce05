/*
 * Reads and writes extended attributes, works out standard folders from the environment, and
 * creates folders below them. The attribute calls share one name mapping and turn a failing system
 * call into a thrown error. Folder creation instead starts from searchPath, logs a failure and
 * returns an empty optional.
 */
#include "Kx/CarrowinFoundation/FileManager.hpp"

#include "Kx/SimpleLogger/SimpleLogger.hpp"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace carrowin {

namespace {

constexpr std::string_view userNamespace = "user.";

[[noreturn]] void throwErrno() {
    // Saved first, since building the strings below may change errno.
    const int number = errno;
    const std::string text = std::strerror(number);
    throw platform::Error(std::string(platform::Error::posixDomain), number, text,
                          {{"NSLocalizedDescriptionKey", platform::Value(text)}});
}

std::string onDiskName(const std::string& key) { return std::string(userNamespace) + key; }

std::filesystem::path environmentFolder(const char* variable, const char* fallbackBelowHome) {
    const char* value = std::getenv(variable);
    // Only an absolute value counts. With HOME=/home/u, XDG_CACHE_HOME=/c gives /c, while
    // XDG_CACHE_HOME=c or an unset variable gives /home/u/.cache.
    if (value != nullptr && *value == '/') {
        return value;
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "/") / fallbackBelowHome;
}

// Decodes the bytes and keeps only the verdict: no value means they are not valid UTF-8.
bool validUtf8(std::string_view text) {
    return platform::Data::fromString(text).string(platform::StringEncoding::utf8).has_value();
}

} // namespace

platform::Data FileManager::extendedAttribute(const std::filesystem::path& url, const std::string& key) {
    const std::string name = onDiskName(key);
    for (;;) {
        // A null buffer of size zero asks only for the length. The file can change before the
        // second call, so the pair is repeated for as long as that call finds the buffer too
        // small.
        const ssize_t size = ::getxattr(url.c_str(), name.c_str(), nullptr, 0);
        if (size < 0) {
            throwErrno();
        }
        std::vector<uint8_t> buffer(static_cast<size_t>(size), 0);
        const ssize_t read = ::getxattr(url.c_str(), name.c_str(), buffer.data(), buffer.size());
        if (read < 0) {
            // Grown between the two calls: ask for the size again.
            if (errno == ERANGE) {
                continue;
            }
            throwErrno();
        }
        // The value may have shrunk since it was measured; only the bytes really read are kept.
        buffer.resize(static_cast<size_t>(read));
        return platform::Data(std::move(buffer));
    }
}

void FileManager::setExtendedAttribute(const std::filesystem::path& url, const std::string& key,
                                       const platform::Data& data) {
    const std::string name = onDiskName(key);
    // Flag 0 creates the attribute or replaces an existing one.
    if (::setxattr(url.c_str(), name.c_str(), data.data(), data.size(), 0) < 0) {
        throwErrno();
    }
}

void FileManager::removeExtendedAttribute(const std::filesystem::path& url, const std::string& key) {
    const std::string name = onDiskName(key);
    if (::removexattr(url.c_str(), name.c_str()) < 0) {
        throwErrno();
    }
}

std::vector<std::string> FileManager::listExtendedAttributes(const std::filesystem::path& url) {
    std::vector<char> buffer;
    for (;;) {
        // Same measure-then-read pair as in extendedAttribute, with ERANGE starting it over.
        const ssize_t size = ::listxattr(url.c_str(), nullptr, 0);
        if (size < 0) {
            throwErrno();
        }
        buffer.assign(static_cast<size_t>(size), 0);
        const ssize_t read = ::listxattr(url.c_str(), buffer.data(), buffer.size());
        if (read < 0) {
            if (errno == ERANGE) {
                continue;
            }
            throwErrno();
        }
        buffer.resize(static_cast<size_t>(read));
        break;
    }
    std::vector<std::string> names;
    size_t start = 0;
    // Names arrive one after another, each ended by a zero byte. The loop runs one step past the
    // end so that a last name without its zero would still be taken; after a normal list that step
    // yields an empty piece, which the test below drops.
    for (size_t i = 0; i <= buffer.size(); ++i) {
        if (i == buffer.size() || buffer[i] == '\0') {
            std::string_view piece(buffer.data() + start, i - start);
            start = i + 1;
            // The strict size comparison drops a bare "user.", which would give an empty name.
            // "user.a" is listed as "a", the form the other attribute methods take as a key.
            if (piece.size() > userNamespace.size() && piece.starts_with(userNamespace) && validUtf8(piece)) {
                names.emplace_back(piece.substr(userNamespace.size()));
            }
        }
    }
    return names;
}

std::filesystem::path FileManager::temp(const std::string& filename) {
    return std::filesystem::temp_directory_path() / filename;
}

std::filesystem::path FileManager::searchPath(SearchPathDirectory directory) {
    switch (directory) {
    case SearchPathDirectory::documentDirectory:
        return environmentFolder("XDG_DOCUMENTS_DIR", "Documents");
    case SearchPathDirectory::libraryDirectory:
    // Both kinds share one folder, so items of the same name placed in them collide.
    case SearchPathDirectory::applicationSupportDirectory:
        return environmentFolder("XDG_DATA_HOME", ".local/share");
    case SearchPathDirectory::cachesDirectory:
        return environmentFolder("XDG_CACHE_HOME", ".cache");
    }
    // Reached only by a value outside the enumeration, which is treated like the library folder.
    return environmentFolder("XDG_DATA_HOME", ".local/share");
}

std::vector<std::filesystem::path> FileManager::systemDataFolders() {
    std::vector<std::filesystem::path> folders;
    const char* value = std::getenv("XDG_DATA_DIRS");
    const std::string_view list = value != nullptr ? value : "";
    // For "/a:/b" the entries are 0 to 2 and 3 to 5; start then becomes 6, past the size of 5, and
    // the loop ends.
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(':', start);
        if (end == std::string_view::npos) {
            end = list.size();
        }
        const auto entry = list.substr(start, end - start);
        if (entry.starts_with('/')) {
            folders.emplace_back(entry);
        }
        start = end + 1;
    }
    if (folders.empty()) {
        // Used when no entry was absolute, so the caller always gets at least two folders or its
        // own list.
        folders = {"/usr/local/share", "/usr/share"};
    }
    return folders;
}

std::optional<std::string> FileManager::createFolder(SearchPathDirectory at,
                                                     const std::optional<std::vector<std::string>>& components,
                                                     const std::optional<std::string>& file) {
    std::filesystem::path folder = searchPath(at);
    if (components) {
        std::filesystem::path relative;
        for (const auto& component : *components) {
            relative /= component;
        }
        folder /= relative;
    }
    std::error_code error;
    // Folders that already exist are no error, so repeated calls give the same path.
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder)) {
        const std::string reason = error ? error.message() : "a file of that name is in the way";
        kx::kxlog("PATH exception = " + reason + " (" + folder.string() + ")", __FILE__,
                  "createFolder(at:components:file:)", __LINE__);
        return std::nullopt;
    }
    if (file) {
        // Only the path is extended; the file itself is neither created nor checked.
        folder /= *file;
    }
    return folder.string();
}

} // namespace carrowin
