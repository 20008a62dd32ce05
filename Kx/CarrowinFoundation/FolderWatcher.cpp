#include "Kx/CarrowinFoundation/FolderWatcher.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/ReadSource.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace carrowin {

namespace {

// Contents written and closed, or attributes changed: one event per finished
// write rather than one per write call. The folder's own removal or move
// sends the watcher back to waiting for it.
constexpr uint32_t watchedEvents = IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_CLOSE_WRITE | IN_ATTRIB |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// On the nearest existing folder above a missing one: whatever could bring
// the next step of the path into being, or take this folder away.
constexpr uint32_t ancestorEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

std::shared_ptr<FolderWatcher> FolderWatcher::create(std::filesystem::path url, Handler handler,
                                                     std::shared_ptr<platform::DispatchQueue> queue) {
    if (!queue) {
        queue = platform::DispatchQueue::main();
    }
    std::shared_ptr<FolderWatcher> watcher(new FolderWatcher(std::move(url), std::move(handler), std::move(queue)));
    watcher->start();
    return watcher;
}

FolderWatcher::FolderWatcher(std::filesystem::path url, Handler handler,
                             std::shared_ptr<platform::DispatchQueue> queue)
    : url_(std::move(url)), queue_(std::move(queue)), folderItemChanged_(std::move(handler)),
      shouldRemoveFolderItem_([](const std::filesystem::path&) { return std::optional<platform::Error>(); }) {}

FolderWatcher::~FolderWatcher() {
    if (source_) {
        // On the watcher's own (one-at-a-time) queue no event handler can be
        // reading the descriptor now, and the cancelled source delivers no
        // more: it is closed here rather than by a block left on the queue.
        const auto current = platform::DispatchQueue::currentQueue();
        if (current == queue_ && queue_->kind() != platform::DispatchQueue::Kind::concurrent) {
            source_->setCancelHandler(nullptr);
            source_->cancel();
            ::close(inotifyFd_);
        } else {
            source_->cancel();
        }
    } else if (inotifyFd_ >= 0) {
        ::close(inotifyFd_);
    }
}

void FolderWatcher::start() {
    inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd_ < 0) {
        watchError_ = platform::Error::fromErrno();
        return;
    }
    // Items already there are the starting point, not news.
    if (watchFolder()) {
        knownItems_ = listItems();
    }
    source_ = platform::ReadSource::create(inotifyFd_, queue_);
    std::weak_ptr<FolderWatcher> weakSelf = weak_from_this();
    source_->setEventHandler([weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->readEvents();
        }
    });
    const int fd = inotifyFd_;
    source_->setCancelHandler([fd] { ::close(fd); });
    source_->resume();
}

bool FolderWatcher::watchFolder() {
    // A folder made between a failed look and the watch on its parent sends
    // that parent no event: look again until the nearest folder there is
    // stays the same.
    std::optional<std::filesystem::path> watched;
    for (;;) {
        folderWatch_ = inotify_add_watch(inotifyFd_, url_.c_str(), watchedEvents);
        if (folderWatch_ >= 0) {
            watchError_.reset();
            forgetAncestor();
            return true;
        }
        const int error = errno;
        watchError_ = platform::Error::posix(error);
        if (error != ENOENT && error != ENOTDIR) {
            return false;
        }
        auto nearest = watchNearestAncestor();
        if (nearest == watched) {
            return false;
        }
        watched = std::move(nearest);
    }
}

std::optional<std::filesystem::path> FolderWatcher::watchNearestAncestor() {
    for (auto folder = url_.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        const int watch = inotify_add_watch(inotifyFd_, folder.c_str(), ancestorEvents);
        if (watch >= 0) {
            if (ancestorWatch_ >= 0 && ancestorWatch_ != watch) {
                inotify_rm_watch(inotifyFd_, ancestorWatch_);
            }
            ancestorWatch_ = watch;
            return folder;
        }
        if (folder == folder.parent_path()) {
            break;
        }
    }
    return std::nullopt;
}

void FolderWatcher::forgetAncestor() {
    if (ancestorWatch_ >= 0 && ancestorWatch_ != folderWatch_) {
        inotify_rm_watch(inotifyFd_, ancestorWatch_);
    }
    ancestorWatch_ = -1;
}

std::set<std::string> FolderWatcher::listItems() const {
    std::set<std::string> items;
    std::error_code error;
    for (std::filesystem::directory_iterator it(url_, error), end; !error && it != end; it.increment(error)) {
        items.insert(it->path().filename().string());
    }
    return items;
}

void FolderWatcher::rescan() {
    const auto present = listItems();
    const auto known = std::exchange(knownItems_, present);
    for (const auto& name : known) {
        if (!present.contains(name)) {
            (void)accommodatePresentedSubitemDeletion(url_ / name);
        }
    }
    for (const auto& name : present) {
        if (known.contains(name)) {
            presentedSubitemDidChange(url_ / name);
        } else {
            presentedSubitemDidAppear(url_ / name);
        }
    }
}

void FolderWatcher::readEvents() {
    alignas(inotify_event) char buffer[64 * 1024];
    // A move within the folder arrives as a from/to pair sharing a cookie, in
    // one read; a "from" left without its "to" went out of the folder.
    std::map<uint32_t, std::filesystem::path> movedAway;
    std::vector<std::filesystem::path> movedAwayOrder;
    // Events were lost or the folder came or went: only a fresh look tells
    // what changed.
    bool rescanNeeded = false;
    for (;;) {
        const ssize_t length = ::read(inotifyFd_, buffer, sizeof buffer);
        if (length <= 0) {
            break;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                rescanNeeded = true;
                continue;
            }
            if (event->wd != folderWatch_) {
                if (event->wd == ancestorWatch_ && ancestorWatch_ >= 0) {
                    if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                        inotify_rm_watch(inotifyFd_, ancestorWatch_);
                        ancestorWatch_ = -1;
                    }
                    rescanNeeded |= watchFolder();
                }
                continue;
            }
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                inotify_rm_watch(inotifyFd_, folderWatch_);
                folderWatch_ = -1;
                rescanNeeded = true;
                (void)watchFolder();
                continue;
            }
            if (event->len == 0) {
                continue; // about the folder itself
            }
            const std::string name = event->name;
            const std::filesystem::path item = url_ / name;
            if (event->mask & IN_MOVED_FROM) {
                movedAway[event->cookie] = item;
                movedAwayOrder.push_back(item);
                knownItems_.erase(name);
            } else if (event->mask & IN_MOVED_TO) {
                knownItems_.insert(name);
                auto from = movedAway.find(event->cookie);
                if (from != movedAway.end()) {
                    std::erase(movedAwayOrder, from->second);
                    presentedSubitemDidMove(from->second, item);
                    movedAway.erase(from);
                } else {
                    presentedSubitemDidAppear(item);
                }
            } else if (event->mask & IN_CREATE) {
                knownItems_.insert(name);
                presentedSubitemDidAppear(item);
            } else if (event->mask & IN_DELETE) {
                knownItems_.erase(name);
                (void)accommodatePresentedSubitemDeletion(item);
            } else if (event->mask & (IN_CLOSE_WRITE | IN_ATTRIB)) {
                knownItems_.insert(name);
                presentedSubitemDidChange(item);
            }
        }
    }
    for (const auto& item : movedAwayOrder) {
        (void)accommodatePresentedSubitemDeletion(item);
    }
    if (rescanNeeded) {
        rescan();
    }
}

void FolderWatcher::onItemChanged(Handler handler) {
    std::lock_guard lock(mutex_);
    folderItemChanged_ = std::move(handler);
}

void FolderWatcher::onItemRemoving(RemovalCheck check) {
    std::lock_guard lock(mutex_);
    shouldRemoveFolderItem_ = std::move(check);
}

void FolderWatcher::deliver(const Event& event) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        handler = folderItemChanged_;
    }
    if (handler) {
        handler(event);
    }
}

void FolderWatcher::presentedSubitemDidAppear(const std::filesystem::path& url) { deliver(Event::newItem(url)); }

void FolderWatcher::presentedSubitemDidMove(const std::filesystem::path& url, const std::filesystem::path& to) {
    deliver(Event::moved(url, to));
}

void FolderWatcher::presentedSubitemDidChange(const std::filesystem::path& url) { deliver(Event::updated(url)); }

std::optional<platform::Error> FolderWatcher::accommodatePresentedSubitemDeletion(const std::filesystem::path& url) {
    RemovalCheck check;
    {
        std::lock_guard lock(mutex_);
        check = shouldRemoveFolderItem_;
    }
    auto objection = check ? check(url) : std::nullopt;
    if (!objection) {
        deliver(Event::removed(url));
    }
    return objection;
}

} // namespace carrowin
