#pragma once

#include "Platform/NotificationCenter/Notification.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class DispatchQueue;

// Posted by the application as it quits, while its objects still live.
inline constexpr std::string_view applicationWillTerminateNotification = "ApplicationWillTerminate";

// In-process broadcast of named notifications to block observers.
// Thread-safe. No lock is held while a block runs, so blocks may post, add
// and remove observers. An observer removed before its block starts (also
// during a post that is under way, or while a delivery waits on its queue)
// is not called any more.
class NotificationCenter {
public:
    class Observation;
    // Identifies one registration. The centre keeps the registration alive
    // until removeObserver(); dropping the token does not end it.
    using Token = std::shared_ptr<Observation>;

    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // sender nullptr: notifications of any sender. queue nullptr: the block
    // runs on the posting thread, before post() returns.
    Token addObserver(std::string name, const void* sender, std::shared_ptr<DispatchQueue> queue,
                      std::function<void(const Notification&)> block);
    void removeObserver(const Token& token);

    void post(std::string name, const void* sender = nullptr, UserInfo userInfo = {});
    void post(Notification notification);

private:
    std::mutex mutex_;
    std::vector<Token> observations_;
};

} // namespace platform
