#pragma once

// Small helpers shared by the files of the device list.

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/DeviceIdentifier.hpp"

#include <algorithm>
#include <memory>
#include <utility>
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

// Brings a found list in line with a new reading of its link: the records
// equal to none of `fresh` leave it and come back as lost; the fresh ones it
// lacks and `admit` takes are appended and come back as added.
template <class T, class Admit>
inline std::pair<std::vector<std::shared_ptr<DeviceInfo>>, std::vector<std::shared_ptr<T>>> reconcile(
    std::vector<std::shared_ptr<T>>& list, const std::vector<std::shared_ptr<T>>& fresh, Admit admit) {
    std::vector<std::shared_ptr<DeviceInfo>> lost;
    std::erase_if(list, [&](const auto& entry) {
        if (containsIdentifier(fresh, entry->identifier())) {
            return false;
        }
        lost.push_back(entry);
        return true;
    });
    std::vector<std::shared_ptr<T>> added;
    for (const auto& info : fresh) {
        if (!containsIdentifier(list, info->identifier()) && admit(info)) {
            list.push_back(info);
            added.push_back(info);
        }
    }
    return {std::move(lost), std::move(added)};
}

}  // namespace devicelist
}  // namespace tovo
