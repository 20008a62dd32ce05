#pragma once

#include <any>
#include <map>
#include <string>

namespace platform {

// User information travels with objects such as scans and devices, not only
// plain values, hence std::any.
using UserInfo = std::map<std::string, std::any>;

struct Notification {
    std::string name;
    // The sender; compared by identity only, never dereferenced here.
    const void* object = nullptr;
    UserInfo userInfo;
};

} // namespace platform
