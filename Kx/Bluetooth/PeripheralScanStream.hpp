#pragma once

#include "Kx/Bluetooth/CentralTypes.hpp"
#include "Platform/Dispatch/Task.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace kx {

// The stream form of a scan: an unbounded buffer of scan results that ends
// when the scan stops, for whatever reason. Main queue only.
class PeripheralScanStream : public std::enable_shared_from_this<PeripheralScanStream> {
public:
    static std::shared_ptr<PeripheralScanStream> create();

    // The next element, or absent once the stream has ended and is empty.
    platform::Task<std::optional<PeripheralScan>> next();
    void next(std::function<void(std::optional<PeripheralScan>)> completion);
    bool isFinished() const { return finished_; }
    size_t bufferedCount() const { return buffer_.size(); }

    void yield(PeripheralScan element);
    void finish();

private:
    PeripheralScanStream() = default;

    std::deque<PeripheralScan> buffer_;
    bool finished_ = false;
    std::function<void(std::optional<PeripheralScan>)> waiter_;
};

} // namespace kx
