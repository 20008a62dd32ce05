/*
 * Holds what is known of one service: its primary flag, its included services and its
 * characteristics. Discovery results arrive through the setters, which replace a whole list at a
 * time. The getters return references into the object, so a reference kept across a setter call
 * shows the new list.
 */
#pragma once

#include "Platform/BleStack/BleAttribute.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace platform {

class BleCharacteristic;

class BleService final : public BleAttribute {
public:
    static std::shared_ptr<BleService> create(BleUuid uuid, bool isPrimary = true, uint64_t backendHandle = 0);

    bool isPrimary() const { return isPrimary_; }
    // Absent until discovered.
    const std::optional<std::vector<std::shared_ptr<BleService>>>& includedServices() const { return included_; }
    const std::optional<std::vector<std::shared_ptr<BleCharacteristic>>>& characteristics() const {
        return characteristics_;
    }

    // Backends fill these in as discovery answers.
    void setIncludedServices(std::optional<std::vector<std::shared_ptr<BleService>>> services) {
        included_ = std::move(services);
    }
    void setCharacteristics(std::optional<std::vector<std::shared_ptr<BleCharacteristic>>> characteristics) {
        characteristics_ = std::move(characteristics);
    }

private:
    BleService(BleUuid uuid, bool isPrimary, uint64_t backendHandle)
        : BleAttribute(uuid, backendHandle), isPrimary_(isPrimary) {}

    bool isPrimary_;
    // Nullopt and an empty vector differ here: the first means no result is stored, the second a
    // result with nothing in it.
    std::optional<std::vector<std::shared_ptr<BleService>>> included_;
    std::optional<std::vector<std::shared_ptr<BleCharacteristic>>> characteristics_;
};

} // namespace platform
