#pragma once

#include "Platform/Core/Error.hpp"
#include "Platform/Core/Value.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The contents of one settings domain, shared by every store opened on it,
// and its file when it has one. Writes change memory first, then bring the
// file up to date; concurrent writers coalesce, and the file always holds a
// complete dictionary that includes every change made before the write began.
class UserDefaultsDomain {
public:
    using Observer = std::function<void(const std::string& key)>;
    using Reporter = std::function<void(const std::string& message)>;

    // A domain kept in memory only.
    UserDefaultsDomain();
    // A domain persisted at `file`, loaded now. A file that cannot be read is
    // renamed aside with a time stamp and reported; a failed rename leaves the
    // file alone and keeps every change in memory only.
    UserDefaultsDomain(std::filesystem::path file, Reporter reporter);

    const std::optional<std::filesystem::path>& file() const { return file_; }

    std::optional<Value> object(std::string_view key) const;
    Value::Dictionary snapshot() const;
    // Absent removes the key. Observers hear of it only when something
    // changed.
    void set(std::string_view key, std::optional<Value> value);

    // Outcome of the latest attempt to write the file (success when nothing
    // was needed).
    Result<void> persist();

    uint64_t addObserver(Observer observer);
    void removeObserver(uint64_t token);

private:
    void load();
    Result<void> writeFile(const Value::Dictionary& contents) const;
    void report(const std::string& message) const;

    const std::optional<std::filesystem::path> file_;
    const Reporter reporter_;

    mutable std::mutex mutex_;
    Value::Dictionary values_;
    uint64_t generation_ = 0;
    std::map<uint64_t, Observer> observers_;
    uint64_t nextObserver_ = 1;

    std::mutex fileMutex_;
    uint64_t writtenGeneration_ = 0;
    std::optional<Error> fileBlocked_;
    std::optional<Error> lastWriteError_;
};

} // namespace platform
