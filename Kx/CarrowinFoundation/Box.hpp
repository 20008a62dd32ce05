#pragma once

#include <memory>
#include <utility>

namespace carrowin {

// A shared, reference-counted home for a value of any type; the value is set
// once and read-only afterwards.
template <class T>
class Box {
public:
    explicit Box(T value) : value_(std::move(value)) {}

    static std::shared_ptr<Box> make(T value) { return std::make_shared<Box>(std::move(value)); }

    const T& value() const { return value_; }

private:
    const T value_;
};

} // namespace carrowin
