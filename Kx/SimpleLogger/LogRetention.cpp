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

}  // namespace

platform::Result<double> LogRetention::creationDate(const std::filesystem::path& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0) {
        return std::unexpected(platform::Error::fromErrno());
    }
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
        items.push_back({it->path(), *date});
    }
    if (error) {
        return std::unexpected(fileSystemError(error));
    }
    return items;
}

std::vector<LogRetention::Item> LogRetention::expired(std::vector<Item> items, double now, double maxAge) {
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.creationDate != b.creationDate) {
            return a.creationDate > b.creationDate;
        }
        return a.path.native() > b.path.native();
    });
    auto first = std::find_if(items.begin(), items.end(),
                              [&](const Item& item) { return now - item.creationDate >= maxAge; });
    return std::vector<Item>(first, items.end());
}

platform::Result<void> LogRetention::removeFilesInFolder(const std::filesystem::path& folder, double maxAge,
                                                         double now) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        KXLOG("Not exist or not directory: " + folder.string());
        return {};
    }
    auto items = list(folder);
    if (!items) {
        return std::unexpected(items.error());
    }
    for (const auto& item : expired(std::move(*items), now, maxAge)) {
        KXLOG("removed: " + item.path.filename().string());
        std::filesystem::remove_all(item.path, error);
        if (error) {
            return std::unexpected(fileSystemError(error));
        }
    }
    return {};
}

}  // namespace kx
