#pragma once

#include "Platform/Core/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kx {

// Which items of a log folder are old enough to go.
class LogRetention {
public:
    struct Item {
        std::filesystem::path path;
        // Birth time, or the modification time where the file system keeps
        // none, so every item has a date to sort by.
        double creationDate = 0;
        // Bytes on disk; a subfolder counts everything inside it.
        uint64_t size = 0;
    };

    // Items of `folder` (hidden ones left out, subfolders as items) with
    // their dates.
    static platform::Result<std::vector<Item>> list(const std::filesystem::path& folder);
    static platform::Result<double> creationDate(const std::filesystem::path& path);

    // Sorted newest first (ties by path, greatest first); the items whose age
    // reaches `maxAge`, in that order.
    static std::vector<Item> expired(std::vector<Item> items, double now, double maxAge);

    // Sorted newest first; the items from the first one that takes the total
    // past `maxTotalSize` on, so the newest items that fit stay.
    static std::vector<Item> overSize(std::vector<Item> items, uint64_t maxTotalSize);

    // Deletes the expired items of `folder`, then the oldest of the rest
    // while they add up to more than `maxTotalSize`, logging each through
    // kxlog. The first failure ends the removal and is returned.
    static platform::Result<void> removeFilesInFolder(const std::filesystem::path& folder, double maxAge, double now,
                                                      uint64_t maxTotalSize = UINT64_MAX);
};

}  // namespace kx
