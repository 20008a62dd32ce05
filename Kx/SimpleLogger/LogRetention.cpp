/*
 * Trims a log folder by age and by total size. The removal lists the folder's visible direct
 * children with a date and a size, picks those that are too old, weighs the rest against the size
 * limit and deletes both groups. Both picks sort in the same order and return the tail of the
 * list, so the second step can cut off what the first one took. Failures to list, date or delete
 * come back as errors.
 */
#include "Kx/SimpleLogger/LogRetention.hpp"

#include "Kx/SimpleLogger/SimpleLogger.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace kx {

namespace {

platform::Error fileSystemError(const std::error_code& code) {
    return platform::Error::posix(code.value());
}

double seconds(const struct statx_timestamp& stamp) {
    return static_cast<double>(stamp.tv_sec) + static_cast<double>(stamp.tv_nsec) / 1e9;
}

// What a subfolder holds; whatever cannot be read counts as nothing.
uint64_t folderSize(const std::filesystem::path& folder) {
    uint64_t total = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code ignored;
        if (it->is_regular_file(ignored)) {
            total += it->file_size(ignored);
        }
    }
    return total;
}

void sortNewestFirst(std::vector<LogRetention::Item>& items) {
    std::sort(items.begin(), items.end(), [](const LogRetention::Item& a, const LogRetention::Item& b) {
        if (a.creationDate != b.creationDate) {
            return a.creationDate > b.creationDate;
        }
        // Paths within one folder differ, so equal dates still give one fixed order; the removal
        // needs its two separate sorts to agree.
        return a.path.native() > b.path.native();
    });
}

}  // namespace

platform::Result<double> LogRetention::creationDate(const std::filesystem::path& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0) {
        return std::unexpected(platform::Error::fromErrno());
    }
    // The mask has a bit only for fields that were filled in, so the birth time must not be read
    // without this test.
    if (info.stx_mask & STATX_BTIME) {
        return seconds(info.stx_btime);
    }
    return seconds(info.stx_mtime);
}

platform::Result<std::vector<LogRetention::Item>> LogRetention::list(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) {
        return std::unexpected(fileSystemError(error));
    }
    std::vector<Item> items;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) {
            return std::unexpected(fileSystemError(error));
        }
        auto name = it->path().filename().string();
        if (name.starts_with('.')) {
            continue;
        }
        auto date = creationDate(it->path());
        if (!date) {
            return std::unexpected(date.error());
        }
        std::error_code sizeError;
        uint64_t size = 0;
        if (it->is_directory(sizeError)) {
            size = folderSize(it->path());
        } else if (auto fileSize = it->file_size(sizeError); !sizeError) {
            size = fileSize;
        }
        items.push_back({it->path(), *date, size});
    }
    // A failed increment turns the iterator into the end iterator, which stops the loop; without
    // this check a partial list would pass for a complete one.
    if (error) {
        return std::unexpected(fileSystemError(error));
    }
    return items;
}

std::vector<LogRetention::Item> LogRetention::expired(std::vector<Item> items, double now, double maxAge) {
    sortNewestFirst(items);
    // Ages grow along the sorted list, so everything after the first match is too old as well.
    // With now 1000 and maxAge 300, dates 900, 700 and 650 have ages 100, 300 and 350, and the
    // last two are returned.
    auto first = std::find_if(items.begin(), items.end(),
                              [&](const Item& item) { return now - item.creationDate >= maxAge; });
    return std::vector<Item>(first, items.end());
}

std::vector<LogRetention::Item> LogRetention::overSize(std::vector<Item> items, uint64_t maxTotalSize) {
    sortNewestFirst(items);
    uint64_t total = 0;
    auto first = std::find_if(items.begin(), items.end(), [&](const Item& item) {
        // Comparing with the room left avoids an overflowing sum, and total never passes the
        // limit, so the subtraction cannot wrap. With a limit of 100 and sizes 60, 30, 20 and 5,
        // the 20 exceeds the 10 left; the 5 goes too, being older.
        if (item.size > maxTotalSize - total) {
            return true;
        }
        total += item.size;
        return false;
    });
    return std::vector<Item>(first, items.end());
}

platform::Result<void> LogRetention::removeFilesInFolder(const std::filesystem::path& folder, double maxAge,
                                                         double now, uint64_t maxTotalSize) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        KXLOG("Not exist or not directory: " + folder.string());
        return {};
    }
    auto items = list(folder);
    if (!items) {
        return std::unexpected(items.error());
    }
    auto removed = expired(*items, now, maxAge);
    // The expired items are the oldest ones: the size rule weighs the newest
    // part of the sorted list that is left.
    std::vector<Item> young = std::move(*items);
    sortNewestFirst(young);
    young.resize(young.size() - removed.size());
    auto tooMuch = overSize(std::move(young), maxTotalSize);
    // The items over the size limit are newer than the expired ones, so putting them in front
    // keeps the deletion order newest first.
    removed.insert(removed.begin(), tooMuch.begin(), tooMuch.end());
    for (const auto& item : removed) {
        KXLOG("removed: " + item.path.filename().string());
        std::filesystem::remove_all(item.path, error);
        if (error) {
            return std::unexpected(fileSystemError(error));
        }
    }
    return {};
}

}  // namespace kx
