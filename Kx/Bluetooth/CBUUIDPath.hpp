#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace platform {
class BleCharacteristic;
class BleDescriptor;
} // namespace platform

namespace kx {

// The key of the per-attribute request queues: the UUID texts of the
// attribute's chain, service first. Paths compare by that text, so two
// different chains can never share a queue through a hash collision.
class CBUUIDPath {
public:
    explicit CBUUIDPath(const platform::BleCharacteristic& characteristic);
    explicit CBUUIDPath(const platform::BleDescriptor& descriptor);

    const std::string& text() const { return text_; }

    friend bool operator==(const CBUUIDPath&, const CBUUIDPath&) = default;
    friend auto operator<=>(const CBUUIDPath&, const CBUUIDPath&) = default;

private:
    std::string text_;
};

} // namespace kx

template <>
struct std::hash<kx::CBUUIDPath> {
    size_t operator()(const kx::CBUUIDPath& path) const noexcept { return std::hash<std::string>{}(path.text()); }
};
