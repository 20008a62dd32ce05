/*
 * Hands scan results from a producer to a consumer one at a time: an element goes straight to a
 * waiting consumer, or else into the buffer for a later call. After finish, new elements are
 * dropped, but those already buffered are still handed out before the end is reported.
 */
#include "Kx/Bluetooth/PeripheralScanStream.hpp"

namespace kx {

std::shared_ptr<PeripheralScanStream> PeripheralScanStream::create() {
    return std::shared_ptr<PeripheralScanStream>(new PeripheralScanStream());
}

platform::Task<std::optional<PeripheralScan>> PeripheralScanStream::next() {
    auto self = shared_from_this();
    std::function<void(std::function<void(std::optional<PeripheralScan>)>)> starter =
        [self](std::function<void(std::optional<PeripheralScan>)> done) { self->next(std::move(done)); };
    auto awaiter = platform::awaitCallback<std::optional<PeripheralScan>>(std::move(starter));
    co_return co_await awaiter;
}

void PeripheralScanStream::next(std::function<void(std::optional<PeripheralScan>)> completion) {
    if (!buffer_.empty()) {
        auto element = std::move(buffer_.front());
        buffer_.pop_front();
        completion(std::move(element));
    } else if (finished_) {
        completion(std::nullopt);
    } else {
        waiter_ = std::move(completion);
    }
}

void PeripheralScanStream::yield(PeripheralScan element) {
    if (finished_) {
        return;
    }
    // The waiter is cleared before it is called, so a callback that asks for the next element at
    // once can install a new waiter without losing it.
    if (auto waiter = std::exchange(waiter_, nullptr)) {
        waiter(std::move(element));
    } else {
        buffer_.push_back(std::move(element));
    }
}

void PeripheralScanStream::finish() {
    finished_ = true;
    if (auto waiter = std::exchange(waiter_, nullptr)) {
        waiter(std::nullopt);
    }
}

} // namespace kx
