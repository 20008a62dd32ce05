#pragma once

#include "Kx/CarrowinFoundation/DebugText.hpp"

#include <memory>
#include <string>

namespace carrowin {

// Holds an object without keeping it alive, so timers and observer lists can
// refer to their owners without a retain cycle. Reads as null once the
// object is gone.
template <class T>
class Weak {
public:
    Weak() = default;
    explicit Weak(const std::shared_ptr<T>& value) : value_(value) {}

    std::shared_ptr<T> value() const { return value_.lock(); }
    void setValue(const std::shared_ptr<T>& value) { value_ = value; }

    // "<Weak: Optional(<object>)>" while the object lives, "<Weak: nil>" after.
    std::string description() const {
        if (const auto object = value_.lock()) {
            return "<Weak: Optional(" + debugText(*object) + ")>";
        }
        return "<Weak: nil>";
    }

private:
    std::weak_ptr<T> value_;
};

} // namespace carrowin
