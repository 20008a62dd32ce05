/*
 * Unpacks a zip archive, from a file or from memory, into an existing folder. Both extract
 * overloads open the archive read-only and hand it to extractAll, which first checks the names and
 * link attributes of the entries and then writes them one by one. Folders and files are opened
 * relative to descriptors, one path part at a time, so a link inside the folder can't lead a write
 * elsewhere. Failures are thrown as platform::Error; files already written by then stay, and the
 * caller removes the folder.
 */
#include "Kx/Server/Operations/DatabaseArchive.hpp"

#include "Kx/Server/ServerText.hpp"
#include "Platform/Core/Error.hpp"

#include <zip.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kx {

namespace kx_database_archive_detail {
namespace {

// Entry names are the server's text.
platform::Error archiveError(const std::string& message) {
    return platform::Error("DatabaseArchive", 1, loggedText(message));
}

// The message text belongs to the zip_error_t, so this must run before the error is finished or
// its owner closed.
platform::Error zipError(zip_error_t* error) {
    return archiveError(std::string("archive: ") + zip_error_strerror(error));
}

struct ArchiveCloser {
    // Discarding frees the archive without trying to write anything back.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// Names inside the folder only: relative, no "..", no empty middle parts.
bool safeName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) return false;
    size_t start = 0;
    // The bound includes size() so that the empty part after a closing slash is seen and accepted:
    // "a/" passes as a folder. "a//b" has its empty part at 2, before the end at 4, and is
    // refused, as is "a/../b".
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const auto part = name.substr(start, end - start);
        if (part == "..") return false;
        if (part.empty() && end != name.size()) return false;
        start = end + 1;
    }
    return true;
}

bool isLink(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    // The Unix mode sits in the upper 16 bits: 0xA1FF0000 gives 0xA1FF, whose type bits 0xA000
    // mean a symbolic link. The field has another meaning for other systems.
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Makes each folder of `relative` below `root` with mkdirat, never following
// a link; returns a descriptor of the innermost.
int openFolders(int root, const std::vector<std::string>& parts) {
    // Working on a duplicate leaves the caller's root open and lets the loop close each step
    // alike. The caller closes the descriptor it gets, also when there are no parts.
    int current = ::dup(root);
    for (const auto& part : parts) {
        if (part.empty() || part == ".") continue;
        // Entries often share folders, so one that exists already is fine. If the name is taken by
        // a link or a file, the openat below fails.
        if (::mkdirat(current, part.c_str(), 0700) != 0 && errno != EEXIST) {
            const int saved = errno;
            ::close(current);
            throw platform::Error::posix(saved);
        }
        const int next = ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Kept before close, which may overwrite errno.
        const int saved = errno;
        ::close(current);
        if (next < 0) throw platform::Error::posix(saved);
        current = next;
    }
    return current;
}

// A closing slash adds no empty part: "a/b/" gives "a" and "b", and "a/b.sql" gives "a" and
// "b.sql".
std::vector<std::string> split(const std::string& name) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < name.size()) {
        auto end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        parts.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

void extractAll(zip_t* archive, const std::filesystem::path& folder) {
    const auto count = zip_get_num_entries(archive, 0);
    if (count < 0) throw archiveError("archive: unreadable");
    // Every entry is checked before the first byte is written.
    for (zip_int64_t index = 0; index < count; ++index) {
        const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
        // An unreadable name becomes empty and is refused by safeName. The second loop relies on
        // this when it builds a string straight from the name and calls back() on it.
        const std::string name = raw ? raw : "";
        if (!safeName(name)) throw archiveError("unsafe entry name: " + name);
        if (isLink(archive, static_cast<zip_uint64_t>(index))) throw archiveError("symbolic link entry: " + name);
    }
    const int root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0) throw platform::Error::fromErrno();
    try {
        for (zip_int64_t index = 0; index < count; ++index) {
            const std::string name = zip_get_name(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
            auto parts = split(name);
            const bool isFolder = name.back() == '/';
            std::string leaf;
            if (!isFolder) {
                leaf = parts.back();
                parts.pop_back();
            }
            const int parent = openFolders(root, parts);
            if (isFolder) {
                ::close(parent);
                continue;
            }
            // O_EXCL makes a second entry of the same name, or a file left in the folder, fail
            // with EEXIST instead of overwriting it.
            const int out = ::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            const int saved = errno;
            ::close(parent);
            if (out < 0) throw platform::Error::posix(saved);
            zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
            if (!file) {
                ::close(out);
                throw zipError(zip_get_error(archive));
            }
            char buffer[65536];
            zip_int64_t read;
            while ((read = zip_fread(file, buffer, sizeof(buffer))) > 0) {
                if (::write(out, buffer, static_cast<size_t>(read)) != read) {
                    const int failed = errno ? errno : EIO;
                    zip_fclose(file);
                    ::close(out);
                    throw platform::Error::posix(failed);
                }
            }
            // A CRC mismatch shows at the end of the entry's data.
            if (read < 0) {
                // Read before zip_fclose, which frees the error together with the file.
                auto error = zipError(zip_file_get_error(file));
                zip_fclose(file);
                ::close(out);
                throw error;
            }
            zip_fclose(file);
            ::close(out);
        }
    } catch (...) {
        ::close(root);
        throw;
    }
    ::close(root);
}

} // namespace
} // namespace kx_database_archive_detail

void DatabaseArchive::extract(const std::filesystem::path& archive, const std::filesystem::path& folder) {
    namespace detail = kx_database_archive_detail;
    int code = 0;
    detail::Archive opened(zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!opened) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        auto failure = detail::zipError(&error);
        zip_error_fini(&error);
        throw failure;
    }
    detail::extractAll(opened.get(), folder);
}

void DatabaseArchive::extract(const void* bytes, size_t size, const std::filesystem::path& folder) {
    namespace detail = kx_database_archive_detail;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves ownership of the bytes with the caller; they must stay valid until the
    // extraction ends.
    zip_source_t* source = zip_source_buffer_create(bytes, size, 0, &error);
    if (!source) {
        auto failure = detail::zipError(&error);
        zip_error_fini(&error);
        throw failure;
    }
    detail::Archive opened(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!opened) {
        // An open archive owns its source, but after a failed open it still belongs to the caller.
        zip_source_free(source);
        auto failure = detail::zipError(&error);
        zip_error_fini(&error);
        throw failure;
    }
    zip_error_fini(&error);
    detail::extractAll(opened.get(), folder);
}

std::filesystem::path DatabaseArchive::makePrivateFolder() {
    auto pattern = (std::filesystem::temp_directory_path() / "olm-db-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the string then holds the real path.
    // Removing the folder is up to the caller.
    if (!::mkdtemp(pattern.data())) throw platform::Error::fromErrno();
    return pattern;
}

} // namespace kx
