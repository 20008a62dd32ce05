#pragma once

#include "Kx/SimpleLogger/Progress.hpp"
#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace kx {

// A ZIP archive on disk that is complete after every add and remove, so its
// entries' compressed sizes can be read back at once.
class ZipArchiveFile {
public:
    enum class Compression { deflate, stored };

    // Makes a new, empty archive file with a unique name in `folder`.
    static platform::Result<ZipArchiveFile> create(const std::filesystem::path& folder);

    const std::filesystem::path& path() const { return path_; }

    platform::Result<void> add(const std::string& name, const platform::Data& bytes,
                               Compression compression = Compression::deflate);
    // Takes the entry's date from the file; reports into `progress` (of any
    // unit count) while compressing.
    platform::Result<void> addFile(const std::string& name, const std::filesystem::path& file,
                                   const std::shared_ptr<Progress>& progress);
    std::optional<uint64_t> compressedSize(const std::string& name) const;
    platform::Result<void> remove(const std::string& name);

    // Adds a stored entry to archive bytes held in memory.
    static platform::Result<platform::Data> appending(const platform::Data& archive, const std::string& name,
                                                      const platform::Data& bytes);

private:
    explicit ZipArchiveFile(std::filesystem::path path) : path_(std::move(path)) {}
    platform::Result<void> writeEmpty();

    std::filesystem::path path_;
};

}  // namespace kx
