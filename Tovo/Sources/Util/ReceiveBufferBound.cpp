#include "Tovo/Sources/Util/ReceiveBufferBound.hpp"

#include "Tovo/Sources/Util/TovoLog.hpp"

#include <utility>

namespace tovo {

ReceiveBufferBound::ReceiveBufferBound(std::string what, size_t limit) : what_(std::move(what)), limit_(limit) {}

std::optional<std::string> ReceiveBufferBound::cut(platform::Data& buffer) {
    if (buffer.size() <= limit_) {
        overflowing_ = false;
        return std::nullopt;
    }
    const size_t dropped = buffer.size() - limit_;
    buffer = platform::Data(buffer.end() - static_cast<std::ptrdiff_t>(limit_), buffer.end());
    if (std::exchange(overflowing_, true)) {
        return std::nullopt;
    }
    return "[tovo] " + what_ + " over " + std::to_string(limit_) + " bytes without end byte, dropped " +
           std::to_string(dropped) + " oldest bytes";
}

void ReceiveBufferBound::apply(platform::Data& buffer) {
    if (auto line = cut(buffer)) {
        log(*line);
    }
}

}  // namespace tovo
