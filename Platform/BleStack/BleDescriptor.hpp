#pragma once

#include "Platform/BleStack/BleAttribute.hpp"
#include "Platform/Core/Value.hpp"

#include <memory>

namespace platform {

class BleCharacteristic;

class BleDescriptor final : public BleAttribute {
public:
    static std::shared_ptr<BleDescriptor> create(BleUuid uuid, std::shared_ptr<BleCharacteristic> characteristic = nullptr,
                                                 uint64_t backendHandle = 0);

    std::shared_ptr<BleCharacteristic> characteristic() const { return characteristic_.lock(); }
    // The value as the stack decodes it: null until read, a number for the
    // configuration descriptors, a string for a user description, data for
    // a presentation format or anything the stack does not decode.
    const Value& value() const { return value_; }
    void setValue(Value value) { value_ = std::move(value); }

private:
    BleDescriptor(BleUuid uuid, std::shared_ptr<BleCharacteristic> characteristic, uint64_t backendHandle)
        : BleAttribute(uuid, backendHandle), characteristic_(characteristic) {}

    std::weak_ptr<BleCharacteristic> characteristic_;
    Value value_;
};

} // namespace platform
