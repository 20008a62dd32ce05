#pragma once

#include "Platform/BleStack/BleUuid.hpp"

#include <cstdint>

namespace platform {

// A GATT attribute as the stack hands it out. Identity matters: the stack
// gives the same object for the same attribute of one peripheral for as long
// as the attribute stays discovered.
class BleAttribute {
public:
    virtual ~BleAttribute() = default;
    BleAttribute(const BleAttribute&) = delete;
    BleAttribute& operator=(const BleAttribute&) = delete;

    const BleUuid& uuid() const { return uuid_; }
    // Where the backend finds the attribute again (a GATT handle, an object
    // path index); meaningless to anyone else.
    uint64_t backendHandle() const { return backendHandle_; }

protected:
    BleAttribute(BleUuid uuid, uint64_t backendHandle) : uuid_(uuid), backendHandle_(backendHandle) {}

private:
    BleUuid uuid_;
    uint64_t backendHandle_;
};

} // namespace platform
