#pragma once

#include "Tovo/Sources/DeviceTransportType.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace tovo {

// The identity of one device on its link; the key of the found and connected
// device lists.
class DeviceIdentifier {
public:
    enum class Kind { unknown, ble, mfi, dunlin, serial, rfcomm };

    static DeviceIdentifier unknown(std::string id) { return DeviceIdentifier(Kind::unknown, std::move(id)); }
    // The peripheral's UUID in its canonical text; letter case does not matter.
    static DeviceIdentifier ble(std::string uuid);
    static DeviceIdentifier mfi(int64_t connectionId);
    static DeviceIdentifier dunlin(std::string host) { return DeviceIdentifier(Kind::dunlin, std::move(host)); }
    static DeviceIdentifier serial(std::string path) { return DeviceIdentifier(Kind::serial, std::move(path)); }
    static DeviceIdentifier rfcomm(std::string address) { return DeviceIdentifier(Kind::rfcomm, std::move(address)); }

    Kind kind() const { return kind_; }
    // The id, UUID (upper case), host, path or address; empty for mfi.
    const std::string& text() const { return text_; }
    int64_t connectionId() const { return connectionId_; }

    DeviceTransportType transportType() const;
    bool isSerial() const { return kind_ == Kind::serial; }
    bool isMfi() const { return kind_ == Kind::mfi; }
    bool isBle() const { return kind_ == Kind::ble; }

    std::string description() const;
    // Hashes the payload alone, so identifiers of different links with the
    // same text collide but stay unequal.
    size_t hash() const;

    friend bool operator==(const DeviceIdentifier&, const DeviceIdentifier&) = default;

private:
    DeviceIdentifier(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_ = Kind::unknown;
    std::string text_;
    int64_t connectionId_ = 0;
};

}  // namespace tovo

template <>
struct std::hash<tovo::DeviceIdentifier> {
    size_t operator()(const tovo::DeviceIdentifier& identifier) const noexcept { return identifier.hash(); }
};
