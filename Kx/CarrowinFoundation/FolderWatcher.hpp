#pragma once

#include "Platform/Core/Error.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace platform {
class DispatchQueue;
class ReadSource;
} // namespace platform

namespace carrowin {

// Reports changes to the items directly inside one folder, read from inotify
// and delivered on a queue (the main queue unless another is given). Watches
// from creation until destruction; a folder that is missing is watched from
// the moment it appears, with the items it brings reported as new. When the
// kernel dropped events (its queue overflowed) or the folder came or went,
// the folder is listed again and every item reported: new, removed, or
// updated for those still there, since any of them may have changed.
class FolderWatcher : public std::enable_shared_from_this<FolderWatcher> {
public:
    struct Event {
        enum class Kind { newItem, moved, removed, updated };
        Kind kind;
        std::filesystem::path url;
        // The new location of a moved item.
        std::optional<std::filesystem::path> to;

        static Event newItem(std::filesystem::path url) { return {Kind::newItem, std::move(url), std::nullopt}; }
        static Event moved(std::filesystem::path url, std::filesystem::path to) {
            return {Kind::moved, std::move(url), std::move(to)};
        }
        static Event removed(std::filesystem::path url) { return {Kind::removed, std::move(url), std::nullopt}; }
        static Event updated(std::filesystem::path url) { return {Kind::updated, std::move(url), std::nullopt}; }
        friend bool operator==(const Event&, const Event&) = default;
    };
    using Handler = std::function<void(const Event&)>;
    // Asked before a removal is reported; an error keeps it unreported. The
    // file system has removed the item by then: inotify tells of deletions
    // only after the fact, so the answer cannot keep the item.
    using RemovalCheck = std::function<std::optional<platform::Error>(const std::filesystem::path&)>;

    static std::shared_ptr<FolderWatcher> create(std::filesystem::path url, Handler handler,
                                                 std::shared_ptr<platform::DispatchQueue> queue = nullptr);
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    void onItemChanged(Handler handler);
    void onItemRemoving(RemovalCheck check);

    const std::filesystem::path& presentedItemURL() const { return url_; }
    const std::shared_ptr<platform::DispatchQueue>& presentedItemOperationQueue() const { return queue_; }
    // Why the folder is not watched (it does not exist, inotify refused),
    // absent while it is. A missing folder is waited for all the same.
    const std::optional<platform::Error>& watchError() const { return watchError_; }

    // What the file system reports, each turned into one event.
    void presentedSubitemDidAppear(const std::filesystem::path& url);
    void presentedSubitemDidMove(const std::filesystem::path& url, const std::filesystem::path& to);
    void presentedSubitemDidChange(const std::filesystem::path& url);
    // Returns the objection, if any; none when the removal was reported.
    std::optional<platform::Error> accommodatePresentedSubitemDeletion(const std::filesystem::path& url);

private:
    FolderWatcher(std::filesystem::path url, Handler handler, std::shared_ptr<platform::DispatchQueue> queue);
    void start();
    // On the queue from here on, except during start().
    bool watchFolder();
    // The folder watched, the nearest existing one above the folder.
    std::optional<std::filesystem::path> watchNearestAncestor();
    void forgetAncestor();
    std::set<std::string> listItems() const;
    void rescan();
    void readEvents();
    void deliver(const Event& event);

    const std::filesystem::path url_;
    const std::shared_ptr<platform::DispatchQueue> queue_;
    std::mutex mutex_;
    Handler folderItemChanged_;
    RemovalCheck shouldRemoveFolderItem_;
    int inotifyFd_ = -1;
    int folderWatch_ = -1;
    // The nearest existing folder above a missing watched one.
    int ancestorWatch_ = -1;
    // Names in the folder as the events told, compared with a fresh listing.
    std::set<std::string> knownItems_;
    std::shared_ptr<platform::ReadSource> source_;
    std::optional<platform::Error> watchError_;
};

} // namespace carrowin
