#pragma once

// Small helpers shared by the files of the device list.

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/DeviceIdentifier.hpp"

#include <algorithm>
#include <memory>
#include <vector>

namespace tovo {
class DeviceInfo;
namespace devicelist {

inline std::shared_ptr<platform::DispatchQueue> mainQueue() { return platform::DispatchQueue::main(); }

inline double now() { return platform::Clock::current()->wallNow(); }

template <class T>
inline std::vector<std::shared_ptr<DeviceInfo>> asInfos(const std::vector<std::shared_ptr<T>>& list) {
    return {list.begin(), list.end()};
}

template <class T>
inline bool containsIdentifier(const std::vector<std::shared_ptr<T>>& list, const DeviceIdentifier& identifier) {
    return std::any_of(list.begin(), list.end(), [&](const auto& entry) { return entry->identifier() == identifier; });
}

template <class T>
inline bool eraseFirst(std::vector<std::shared_ptr<T>>& list, const DeviceIdentifier& identifier) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry->identifier() == identifier; });
    if (it == list.end()) {
        return false;
    }
    list.erase(it);
    return true;
}


}  // namespace devicelist
}  // namespace tovo
