/*
 * Keeps one process-wide table from objects to the values attached under keys. Each set, remove,
 * get and objectCount call locks the same mutex, sweeps out entries whose owner has died, and only
 * then does its own work. Swept and replaced values leave through locals that outlive the lock.
 */
#include "Kx/CarrowinFoundation/ObjectAssociation.hpp"

#include <atomic>
#include <utility>
#include <map>
#include <mutex>
#include <vector>

namespace carrowin {
namespace {

struct Entry {
    std::shared_ptr<void> strong;
    std::weak_ptr<void> weak;
};

struct ObjectEntries {
    std::weak_ptr<const void> owner;
    std::map<uint64_t, Entry> values;
};

struct Registry {
    std::mutex mutex;
    // Keyed by address, but one address can hold several entries: an object may die between the
    // sweep and the lookup while a new one already uses its address. The owner check in find tells
    // them apart.
    std::multimap<const void*, ObjectEntries> objects;

    // Compares ownership, not addresses: two pointers share a control block exactly when neither
    // orders before the other.
    static bool sameOwner(const std::weak_ptr<const void>& a, const std::shared_ptr<const void>& b) {
        return !a.owner_before(b) && !b.owner_before(a);
    }

    ObjectEntries* find(const std::shared_ptr<const void>& object) {
        const auto [first, last] = objects.equal_range(object.get());
        for (auto it = first; it != last; ++it) {
            if (!it->second.owner.expired() && sameOwner(it->second.owner, object)) {
                return &it->second;
            }
        }
        return nullptr;
    }
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// Entries of objects that are gone, taken out under the lock and destroyed
// by the caller after it, because a value's destructor may use associations.
std::vector<ObjectEntries> takeDeadObjects(Registry& reg) {
    std::vector<ObjectEntries> released;
    for (auto it = reg.objects.begin(); it != reg.objects.end();) {
        if (it->second.owner.expired()) {
            released.push_back(std::move(it->second));
            it = reg.objects.erase(it);
        } else {
            ++it;
        }
    }
    return released;
}

} // namespace

uint64_t AssociationStore::newKey() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1);
}

void AssociationStore::set(uint64_t key, const std::shared_ptr<const void>& object, std::shared_ptr<void> value,
                           bool strong) {
    if (!object) {
        return;
    }
    // Locals are destroyed in reverse order, so these two go after the lock. Declared below it, a
    // value's destructor that uses associations would lock the same mutex twice on one thread.
    std::vector<ObjectEntries> released;
    Entry replaced;
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    released = takeDeadObjects(reg);
    ObjectEntries* entries = reg.find(object);
    if (!entries) {
        entries = &reg.objects.emplace(object.get(), ObjectEntries{object, {}})->second;
    }
    Entry entry;
    if (strong) {
        entry.strong = std::move(value);
    } else {
        // A weak entry takes no ownership, so the value lives only as long as someone outside
        // holds it.
        entry.weak = value;
    }
    // For a new key operator[] first makes an empty Entry, so replaced is then empty as well.
    replaced = std::exchange(entries->values[key], std::move(entry));
}

void AssociationStore::remove(uint64_t key, const std::shared_ptr<const void>& object) {
    std::vector<ObjectEntries> released;
    Entry removed;
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    released = takeDeadObjects(reg);
    if (ObjectEntries* entries = object ? reg.find(object) : nullptr) {
        if (const auto it = entries->values.find(key); it != entries->values.end()) {
            removed = std::move(it->second);
            entries->values.erase(it);
        }
    }
}

std::shared_ptr<void> AssociationStore::get(uint64_t key, const std::shared_ptr<const void>& object) {
    std::vector<ObjectEntries> released;
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    released = takeDeadObjects(reg);
    ObjectEntries* entries = object ? reg.find(object) : nullptr;
    if (!entries) {
        return nullptr;
    }
    const auto it = entries->values.find(key);
    if (it == entries->values.end()) {
        return nullptr;
    }
    // A weak entry whose value has died gives null, the same answer as no entry.
    return it->second.strong ? it->second.strong : it->second.weak.lock();
}

size_t AssociationStore::objectCount() {
    std::vector<ObjectEntries> released;
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    released = takeDeadObjects(reg);
    return reg.objects.size();
}

} // namespace carrowin
