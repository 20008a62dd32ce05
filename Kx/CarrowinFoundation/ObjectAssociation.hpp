#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>

namespace carrowin {

// Values attached to objects from outside: an association is a key under
// which any object can carry one value. Nothing hooks an object's
// destruction, so the values of a dead object are released at the next use
// of any association. Objects are identified by their shared ownership, so a
// new object that reuses a dead one's address never sees its values.
class AssociationStore {
public:
    enum class Policy { assign, retainNonatomic, copyNonatomic, retain, copy };

    static uint64_t newKey();
    // Strong entries keep the value; weak ones (assign) only refer to it.
    static void set(uint64_t key, const std::shared_ptr<const void>& object, std::shared_ptr<void> value, bool strong);
    static void remove(uint64_t key, const std::shared_ptr<const void>& object);
    static std::shared_ptr<void> get(uint64_t key, const std::shared_ptr<const void>& object);
    // Number of objects that still carry values (dead ones are purged first).
    static size_t objectCount();
};

template <class T>
class ObjectAssociation {
public:
    using Policy = AssociationStore::Policy;

    explicit ObjectAssociation(Policy policy = Policy::retainNonatomic) : policy_(policy) {}
    ObjectAssociation(const ObjectAssociation&) = delete;
    ObjectAssociation& operator=(const ObjectAssociation&) = delete;

    Policy policy() const { return policy_; }

    // The value attached to `object` under this association, if any.
    template <class Object>
    std::optional<T> get(const std::shared_ptr<Object>& object) const {
        const auto stored = AssociationStore::get(key_, std::static_pointer_cast<const void>(object));
        if (!stored) {
            return std::nullopt;
        }
        return *std::static_pointer_cast<T>(stored);
    }

    // Attaches `value`, or removes the attachment when it is absent.
    template <class Object>
    void set(const std::shared_ptr<Object>& object, std::optional<T> value) const {
        const auto owner = std::static_pointer_cast<const void>(object);
        if (!value) {
            AssociationStore::remove(key_, owner);
            return;
        }
        AssociationStore::set(key_, owner, std::make_shared<T>(std::move(*value)), policy_ != Policy::assign);
    }

    // Attaches a shared value as it is; with the assign policy the object only
    // refers to it and reads absent once the caller drops it.
    template <class Object>
    void setShared(const std::shared_ptr<Object>& object, std::shared_ptr<T> value) const {
        const auto owner = std::static_pointer_cast<const void>(object);
        if (!value) {
            AssociationStore::remove(key_, owner);
            return;
        }
        AssociationStore::set(key_, owner, std::move(value), policy_ != Policy::assign);
    }

private:
    Policy policy_;
    uint64_t key_ = AssociationStore::newKey();
};

} // namespace carrowin
