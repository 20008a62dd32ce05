/*
 * Keeps a zip archive on disk and changes it through libzip, one change at a time. Each operation
 * opens the archive anew, and a change reaches the file when the archive is closed; an early
 * return discards it and leaves the file as it was. The file is kept readable even with no
 * entries, by writing an empty archive where libzip would have none. appending does the same kind
 * of change purely in memory, on bytes instead of a file. Failures come back as platform::Error
 * values made from libzip's codes or from errno.
 */
#include "Kx/SimpleLogger/ZipArchiveFile.hpp"

#include <zip.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kx {

namespace {

constexpr std::string_view kZipDomain = "libzip";

// The message text belongs to the zip_error_t, so callers build their result before they call
// zip_error_fini.
platform::Error zipError(zip_error_t* error) {
    platform::Error result(std::string(kZipDomain), zip_error_code_zip(error), zip_error_strerror(error));
    return result;
}

// Reads the error stored inside the archive, so it must be called before the archive is discarded.
platform::Error archiveError(zip_t* archive) {
    return zipError(zip_get_error(archive));
}

// zip_open returns no archive on failure, just a code, which is wrapped in a temporary error to
// get its text.
platform::Error openError(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    auto result = zipError(&error);
    zip_error_fini(&error);
    return result;
}

// An archive opened for one change and written back by close().
class OpenArchive {
public:
    static platform::Result<OpenArchive> open(const std::filesystem::path& path, int flags) {
        int code = 0;
        zip_t* archive = zip_open(path.c_str(), flags, &code);
        if (!archive) {
            return std::unexpected(openError(code));
        }
        return OpenArchive(archive);
    }
    // The source is left null, so only one of the two objects discards the archive.
    OpenArchive(OpenArchive&& other) noexcept : archive_(std::exchange(other.archive_, nullptr)) {}
    // Reached with an archive still held if close() was not called or failed; the pending changes
    // are then dropped.
    ~OpenArchive() {
        if (archive_) {
            zip_discard(archive_);
        }
    }
    zip_t* get() const { return archive_; }
    // On success libzip frees the archive, so the pointer is cleared and get() returns null from
    // then on. On failure the archive stays valid: its error can be read, and the destructor still
    // has to discard it.
    platform::Result<void> close() {
        if (zip_close(archive_) != 0) {
            return std::unexpected(archiveError(archive_));
        }
        archive_ = nullptr;
        return {};
    }

private:
    explicit OpenArchive(zip_t* archive) : archive_(archive) {}
    zip_t* archive_;
};

// Takes over the source in every case. Once zip_file_add succeeds the archive owns it, so it is
// freed here only if that call fails, and not when setting the compression fails. A null source
// means that its creation failed, with the reason stored in the archive.
platform::Result<void> addSource(zip_t* archive, const std::string& name, zip_source_t* source,
                                 ZipArchiveFile::Compression compression) {
    if (!source) {
        return std::unexpected(archiveError(archive));
    }
    // Without the overwrite flag, a name that is already in the archive is an error and does not
    // replace the entry.
    zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        return std::unexpected(archiveError(archive));
    }
    auto method = compression == ZipArchiveFile::Compression::deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0) != 0) {
        return std::unexpected(archiveError(archive));
    }
    return {};
}

// libzip calls this during zip_close with a fraction from 0 to 1. Rounding down keeps unfinished
// work from counting as done: 0.499 of 200 units is 99.8 and is reported as 99.
void reportProgress(zip_t*, double fraction, void* context) {
    auto* progress = static_cast<Progress*>(context);
    progress->setCompletedUnitCount(
        static_cast<int64_t>(std::floor(fraction * static_cast<double>(progress->totalUnitCount()))));
}

}  // namespace

platform::Result<ZipArchiveFile> ZipArchiveFile::create(const std::filesystem::path& folder) {
    std::string pattern = (folder / "kxlog-archive-XXXXXX.zip").string();
    // The 4 is the length of ".zip", which has to stay behind the random part. The call also
    // creates the file, so the name is taken from this moment on.
    int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0) {
        return std::unexpected(platform::Error::fromErrno());
    }
    ::close(fd);
    ZipArchiveFile archive(pattern);
    // The file already exists at this point, so a failure has to remove it again.
    if (auto written = archive.writeEmpty(); !written) {
        std::error_code ignored;
        std::filesystem::remove(archive.path_, ignored);
        return std::unexpected(written.error());
    }
    return archive;
}

platform::Result<void> ZipArchiveFile::writeEmpty() {
    // libzip takes an empty file for a damaged archive, but an archive without
    // entries, which is its end-of-central-directory record alone, is fine.
    static const unsigned char emptyArchive[22] = {0x50, 0x4B, 0x05, 0x06};
    // The file may be missing, as after remove() has taken the last entry, or hold old content, so
    // it is created or cut to nothing as needed. Only the owner can read a file created here.
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected(platform::Error::fromErrno());
    }
    if (::write(fd, emptyArchive, sizeof emptyArchive) != static_cast<ssize_t>(sizeof emptyArchive)) {
        // errno is read before close, which could change it.
        auto error = platform::Error::fromErrno();
        ::close(fd);
        return std::unexpected(error);
    }
    ::close(fd);
    return {};
}

platform::Result<void> ZipArchiveFile::add(const std::string& name, const platform::Data& bytes,
                                           Compression compression) {
    auto archive = OpenArchive::open(path_, ZIP_CREATE);
    if (!archive) {
        return std::unexpected(archive.error());
    }
    // libzip reads the buffer at close, while `bytes` is still alive.
    zip_source_t* source = zip_source_buffer(archive->get(), bytes.data(), bytes.size(), 0);
    if (auto added = addSource(archive->get(), name, source, compression); !added) {
        return added;
    }
    return archive->close();
}

platform::Result<void> ZipArchiveFile::addFile(const std::string& name, const std::filesystem::path& file,
                                               const std::shared_ptr<Progress>& progress) {
    auto archive = OpenArchive::open(path_, ZIP_CREATE);
    if (!archive) {
        return std::unexpected(archive.error());
    }
    // Start 0 and length -1 take the whole file. It is read during close, so it must stay in place
    // until then.
    zip_source_t* source = zip_source_file(archive->get(), file.c_str(), 0, -1);
    if (auto added = addSource(archive->get(), name, source, Compression::deflate); !added) {
        return added;
    }
    if (progress) {
        // Reports in steps of about one percent, all from within close() below. The raw pointer is
        // enough because the caller's shared_ptr outlives that call.
        zip_register_progress_callback_with_state(archive->get(), 0.01, &reportProgress, nullptr, progress.get());
    }
    auto closed = archive->close();
    // The total is set only once the archive has been written, whatever fraction the last callback
    // gave; after a failure the progress is not completed.
    if (closed && progress) {
        progress->setCompletedUnitCount(progress->totalUnitCount());
    }
    return closed;
}

// Gives no value both when the archive cannot be opened and when it has no entry of that name.
std::optional<uint64_t> ZipArchiveFile::compressedSize(const std::string& name) const {
    auto archive = OpenArchive::open(path_, ZIP_RDONLY);
    if (!archive) {
        return std::nullopt;
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    // libzip marks in `valid` which fields it has filled in, so the size is used only if its bit
    // is set.
    if (zip_stat(archive->get(), name.c_str(), ZIP_FL_ENC_UTF_8, &stat) != 0 || !(stat.valid & ZIP_STAT_COMP_SIZE)) {
        return std::nullopt;
    }
    return stat.comp_size;
}

platform::Result<void> ZipArchiveFile::remove(const std::string& name) {
    auto archive = OpenArchive::open(path_, 0);
    if (!archive) {
        return std::unexpected(archive.error());
    }
    // A name that is not in the archive gives a negative index, and the caller gets libzip's error
    // for it.
    zip_int64_t index = zip_name_locate(archive->get(), name.c_str(), ZIP_FL_ENC_UTF_8);
    if (index < 0 || zip_delete(archive->get(), static_cast<zip_uint64_t>(index)) != 0) {
        return std::unexpected(archiveError(archive->get()));
    }
    auto closed = archive->close();
    // libzip deletes an archive whose last entry went; the build still reads
    // it back.
    if (closed && !std::filesystem::exists(path_)) {
        return writeEmpty();
    }
    return closed;
}

platform::Result<platform::Data> ZipArchiveFile::appending(const platform::Data& archiveBytes, const std::string& name,
                                                           const platform::Data& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // libzip 1.7 hands the original bytes to the clone it appends to and
    // later releases them with free(): it must own a malloc'ed copy. Empty
    // bytes are no buffer at all: libzip would never free one of no length.
    void* owned = archiveBytes.empty() ? nullptr : std::malloc(archiveBytes.size());
    if (owned) {
        std::memcpy(owned, archiveBytes.data(), archiveBytes.size());
    }
    zip_source_t* memory = owned || archiveBytes.empty()
                               ? zip_source_buffer_create(owned, archiveBytes.size(), 1, &error)
                               : nullptr;
    if (!memory) {
        // No source was made to take over the copy, so it is still ours to free.
        std::free(owned);
        auto result = zipError(&error);
        zip_error_fini(&error);
        return std::unexpected(result);
    }
    zip_t* archive = zip_open_from_source(memory, ZIP_CHECKCONS, &error);
    if (!archive) {
        auto result = zipError(&error);
        zip_error_fini(&error);
        // A failed open leaves the source with the caller. The source owns the malloc'ed copy by
        // now, so freeing it releases both.
        zip_source_free(memory);
        return std::unexpected(result);
    }
    zip_error_fini(&error);
    // The archive releases the source when it closes; the bytes are read
    // from it afterwards.
    zip_source_keep(memory);
    zip_source_t* entry = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    if (auto added = addSource(archive, name, entry, Compression::stored); !added) {
        // Discarding the archive drops its reference to the source, and the call after it drops
        // the one kept above.
        zip_discard(archive);
        zip_source_free(memory);
        return std::unexpected(added.error());
    }
    if (zip_close(archive) != 0) {
        // The error lives in the archive, so it is copied out before the discard.
        auto result = archiveError(archive);
        zip_discard(archive);
        zip_source_free(memory);
        return std::unexpected(result);
    }
    platform::Data result;
    if (zip_source_open(memory) == 0) {
        // The new archive is read back in pieces of at most 16 KiB; 40,000 bytes, for example,
        // could come as 16,384, 16,384 and 7,232.
        std::vector<uint8_t> buffer(16'384);
        std::vector<uint8_t> all;
        for (;;) {
            zip_int64_t read = zip_source_read(memory, buffer.data(), buffer.size());
            if (read <= 0) {
                break;
            }
            all.insert(all.end(), buffer.begin(), buffer.begin() + read);
        }
        zip_source_close(memory);
        result = platform::Data(std::move(all));
    }
    // Drops the reference kept above, the last one now that the archive is closed.
    zip_source_free(memory);
    if (result.empty()) {
        return archiveBytes;
    }
    return result;
}

}  // namespace kx
