/*
 * Runs a thread that polls the master together with a wake-up pipe and passes on each chunk it
 * reads. stop() clears the delivery flag, writes to the pipe, joins the thread and only then
 * closes the descriptors the thread was using.
 */
#include "Tovo/Peers/Serial/PseudoTerminalReader.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tovo::peers {

PseudoTerminalReader::PseudoTerminalReader(int master, Handler handler, std::shared_ptr<platform::DispatchQueue> queue,
                                           std::optional<std::string> holdOpen)
    : master_(master), handler_(std::move(handler)), queue_(std::move(queue)) {
    if (holdOpen) {
        // The result is not checked: if the open fails, slaveHold_ is -1 and reading goes on
        // without the hold.
        slaveHold_ = ::open(holdOpen->c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        if (slaveHold_ >= 0) {
            ::close(slaveHold_);
        }
        throw std::runtime_error("no wake-up pipe");
    }
    // Started last, since run() polls the pipe from its first round.
    thread_ = std::thread([this] { run(); });
}

PseudoTerminalReader::~PseudoTerminalReader() { stop(); }

void PseudoTerminalReader::stop() {
    *delivering_ = false;
    // After the first stop() the thread is no longer joinable and the descriptors are -1, so the
    // destructor's call does nothing more.
    if (thread_.joinable()) {
        stopping_ = true;
        const char byte = 0;
        // The poll in run() has no time limit, so setting the flag alone would not wake it.
        [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
        thread_.join();
    }
    for (int* fd : {&wake_[0], &wake_[1], &slaveHold_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

void PseudoTerminalReader::run() {
    while (!stopping_) {
        pollfd wanted[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(wanted, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Checked before the master, so bytes that arrive together with the stop are left unread.
        if (wanted[1].revents != 0) {
            return;
        }
        if ((wanted[0].revents & POLLIN) == 0) {
            // A hang-up without bytes: wait for the stop instead of spinning.
            pollfd wake{wake_[0], POLLIN, 0};
            ::poll(&wake, 1, 10);
            // A hang-up makes poll() return at once every time; the 10 ms wait on the pipe alone
            // keeps this loop from using a full core.
            continue;
        }
        uint8_t buffer[1024];
        const auto got = ::read(master_, buffer, sizeof buffer);
        if (got <= 0) {
            continue;
        }
        hand(platform::Data(buffer, static_cast<size_t>(got)));
    }
}

void PseudoTerminalReader::hand(const platform::Data& bytes) {
    if (!queue_) {
        handler_(bytes);
        return;
    }
    // The block captures the shared flag and a copy of the handler instead of this, because it may
    // run after the reader is destroyed.
    queue_->async([delivering = delivering_, handler = handler_, bytes] {
        if (*delivering) {
            handler(bytes);
        }
    });
}

}  // namespace tovo::peers
