#include "Kx/CarrowinFoundation/FolderWatcher.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/ReadSource.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

namespace carrowin {

namespace {

// Contents written and closed, or attributes changed: one event per finished
// write rather than one per write call.
constexpr uint32_t watchedEvents =
    IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_CLOSE_WRITE | IN_ATTRIB | IN_ONLYDIR;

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
        source_->cancel();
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
    if (inotify_add_watch(inotifyFd_, url_.c_str(), watchedEvents) < 0) {
        watchError_ = platform::Error::fromErrno();
        ::close(inotifyFd_);
        inotifyFd_ = -1;
        return;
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

void FolderWatcher::readEvents() {
    alignas(inotify_event) char buffer[64 * 1024];
    // A move within the folder arrives as a from/to pair sharing a cookie, in
    // one read; a "from" left without its "to" went out of the folder.
    std::map<uint32_t, std::filesystem::path> movedAway;
    std::vector<std::filesystem::path> movedAwayOrder;
    for (;;) {
        const ssize_t length = ::read(inotifyFd_, buffer, sizeof buffer);
        if (length <= 0) {
            break;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->len == 0) {
                continue; // about the folder itself
            }
            const std::filesystem::path item = url_ / event->name;
            if (event->mask & IN_MOVED_FROM) {
                movedAway[event->cookie] = item;
                movedAwayOrder.push_back(item);
            } else if (event->mask & IN_MOVED_TO) {
                auto from = movedAway.find(event->cookie);
                if (from != movedAway.end()) {
                    std::erase(movedAwayOrder, from->second);
                    presentedSubitemDidMove(from->second, item);
                    movedAway.erase(from);
                } else {
                    presentedSubitemDidAppear(item);
                }
            } else if (event->mask & IN_CREATE) {
                presentedSubitemDidAppear(item);
            } else if (event->mask & IN_DELETE) {
                (void)accommodatePresentedSubitemDeletion(item);
            } else if (event->mask & (IN_CLOSE_WRITE | IN_ATTRIB)) {
                presentedSubitemDidChange(item);
            }
        }
    }
    for (const auto& item : movedAwayOrder) {
        (void)accommodatePresentedSubitemDeletion(item);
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
