#pragma once

#include "Platform/BleStack/BleAttribute.hpp"
#include "Platform/BleStack/BleTypes.hpp"
#include "Platform/Core/Data.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace platform {

class BleService;
class BleDescriptor;

class BleCharacteristic final : public BleAttribute {
public:
    // A characteristic belongs to its service only weakly, as on the
    // platform the layer was written for: without a live service it has none.
    static std::shared_ptr<BleCharacteristic> create(BleUuid uuid, BleCharacteristicProperties properties,
                                                     std::shared_ptr<BleService> service = nullptr,
                                                     uint64_t backendHandle = 0);

    std::shared_ptr<BleService> service() const { return service_.lock(); }
    BleCharacteristicProperties properties() const { return properties_; }
    // The last value read or notified; absent before the first.
    const std::optional<Data>& value() const { return value_; }
    bool isNotifying() const { return isNotifying_; }
    // Absent until discovered.
    const std::optional<std::vector<std::shared_ptr<BleDescriptor>>>& descriptors() const { return descriptors_; }

    void setValue(std::optional<Data> value) { value_ = std::move(value); }
    void setNotifying(bool notifying) { isNotifying_ = notifying; }
    void setDescriptors(std::optional<std::vector<std::shared_ptr<BleDescriptor>>> descriptors) {
        descriptors_ = std::move(descriptors);
    }

private:
    BleCharacteristic(BleUuid uuid, BleCharacteristicProperties properties, std::shared_ptr<BleService> service,
                      uint64_t backendHandle)
        : BleAttribute(uuid, backendHandle), service_(service), properties_(properties) {}

    std::weak_ptr<BleService> service_;
    BleCharacteristicProperties properties_;
    std::optional<Data> value_;
    bool isNotifying_ = false;
    std::optional<std::vector<std::shared_ptr<BleDescriptor>>> descriptors_;
};

} // namespace platform
