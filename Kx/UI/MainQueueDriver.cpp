#include "Kx/UI/MainQueueDriver.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <QSocketNotifier>

namespace kx {

MainQueueDriver::MainQueueDriver(QObject* parent) : QObject(parent) {
    platform::DispatchQueue::setMainThread();
    const int fd = platform::DispatchQueue::main()->wakeupFd();
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
    // Blocks queued before the loop started have already signalled the
    // descriptor; the notifier sees that on the first turn of the loop.
}

MainQueueDriver::~MainQueueDriver() = default;

void MainQueueDriver::drain() {
    platform::DispatchQueue::main()->drain();
}

}  // namespace kx
