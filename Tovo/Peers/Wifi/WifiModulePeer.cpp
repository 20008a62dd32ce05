/*
 * Plays a network serial module with one client at a time, served by its own thread. run() polls
 * for wake-ups, new connections and client bytes, and handle() records the bytes and answers them
 * according to the current mode. Other threads may send, hang up or wait for progress meanwhile;
 * client_ is atomic for that, and mutex_ guards the received bytes. The descriptor in client_
 * belongs to whoever exchanges it out, who then closes it.
 */
#include "Tovo/Peers/Wifi/WifiModulePeer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>
#include <stdexcept>

namespace tovo::peers {

WifiModulePeer::WifiModulePeer(Settings settings) : settings_(std::move(settings)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port in the zeroed address is 0, so the system picks a free one and getsockname reads it
    // back.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("no loopback listener");
    }
    port_ = ntohs(address.sin_port);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    // The thread starts last because run() uses both the listener and the wake descriptor at once.
    thread_ = std::thread([this] { run(); });
}

WifiModulePeer::~WifiModulePeer() {
    // The flag must be set before the wake-up, or the thread could drain the event, see no stop
    // and poll forever. The descriptors close only after the join, when the thread no longer polls
    // them.
    stopping_ = true;
    wakeUp();
    thread_.join();
    hangUp();
    ::close(listener_);
    ::close(wake_);
}

void WifiModulePeer::run() {
    for (;;) {
        // The list is rebuilt on each pass to pick up a changed client. Poll skips a negative
        // descriptor, so having no client needs no special case.
        pollfd fds[3] = {{wake_, POLLIN, 0}, {listener_, POLLIN, 0}, {client_.load(), POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[0].revents) {
            uint64_t count = 0;
            // Reading resets the event counter; left unread, it would make every later poll return
            // at once.
            [[maybe_unused]] auto ignored = ::read(wake_, &count, sizeof count);
            if (stopping_) {
                return;
            }
            continue;
        }
        if (fds[1].revents & POLLIN) {
            int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted >= 0) {
                int old = client_.exchange(accepted);
                if (old >= 0) {
                    ::close(old);
                }
                if (settings_.greetOnConnect) {
                    greet();
                }
                // client_ changes outside the mutex, so the lock is taken before notifying.
                // Without it, a waiter between its check and its sleep could miss the signal.
                std::lock_guard lock(mutex_);
                changed_.notify_all();
            }
        }
        if (fds[2].fd >= 0 && fds[2].revents) {
            uint8_t buffer[4096];
            auto count = ::read(fds[2].fd, buffer, sizeof buffer);
            if (count <= 0) {
                hangUp();
                continue;
            }
            handle(buffer, static_cast<size_t>(count));
        }
    }
}

void WifiModulePeer::handle(const uint8_t* bytes, size_t length) {
    {
        std::lock_guard lock(mutex_);
        received_.append(bytes, length);
    }
    changed_.notify_all();
    for (size_t i = 0; i < length; ++i) {
        char c = static_cast<char>(bytes[i]);
        if (!commandMode_) {
            if (c == 0x05 && settings_.weightAnswer) {
                reply(*settings_.weightAnswer + "\r");
            }
            // The count lasts across reads, and any other character resets it: with "%" as escape,
            // "%%a%" leaves it at 1.
            if (c == settings_.escape && ++escapes_ == 3) {
                escapes_ = 0;
                commandMode_ = true;
                pending_.clear();
                reply("CMD\r\n");
            } else if (c != settings_.escape) {
                escapes_ = 0;
            }
            continue;
        }
        pending_ += c;
        if (!pending_.ends_with("\r\n")) {
            continue;
        }
        auto line = pending_.substr(0, pending_.size() - 2);
        pending_.clear();
        // The next complete line uses up the switch, whichever command it holds. A failed "exit"
        // still leaves command mode, and later bytes of the same read count as data.
        std::string error = std::exchange(settings_.failNextCommand, false) ? "ERR: bad command\r\n" : "";
        if (line == "exit") {
            commandMode_ = false;
            reply(error + "EXIT\r\n");
        } else if (line == "get e") {
            reply("get e\r\n\r\n" + settings_.firmwareLine + "\r\n" + error + "DeviceId=" + settings_.deviceId +
                  "\r\nComm Port=2000\r\nBaudrate=9600\r\n" + settings_.prompt);
        } else if (line == "get mac") {
            reply("get mac\r\n\r\nMac Addr=" + settings_.mac + "\r\n" + error + settings_.prompt);
        } else {
            reply("ERR: ?\r\n" + settings_.prompt);
        }
    }
}

void WifiModulePeer::reply(const std::string& text) {
    sendToHost(platform::Data::fromString(text));
}

platform::Data WifiModulePeer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

// Counts all bytes since construction, not since the last call, and gives false when the time runs
// out.
bool WifiModulePeer::waitForReceived(size_t count, double limitSeconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(limitSeconds),
                             [&] { return received_.size() >= count; });
}

bool WifiModulePeer::waitForClient(double limitSeconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(limitSeconds), [&] { return client_.load() >= 0; });
}

void WifiModulePeer::greet() {
    reply("*HELLO*");
}

void WifiModulePeer::sendSplit(const platform::Data& bytes, size_t at, const std::function<void()>& between) {
    // Clamping keeps both ranges valid: 7 bytes split at 3 go out as 3 and 4, while a split at 10
    // sends 7 and then nothing.
    const auto first = static_cast<int64_t>(std::min(at, bytes.size()));
    sendToHost(bytes.subdata(0, first));
    if (between) {
        between();
    }
    sendToHost(bytes.subdata(first, static_cast<int64_t>(bytes.size()) - first));
}

void WifiModulePeer::sendToHost(const platform::Data& bytes) {
    int fd = client_.load();
    size_t written = 0;
    while (fd >= 0 && written < bytes.size()) {
        // One send may take only part of the bytes, so the loop continues from written.
        // MSG_NOSIGNAL turns a vanished host into an error instead of a process-ending SIGPIPE;
        // the rest is then dropped.
        auto count = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (count <= 0) {
            if (count < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        written += static_cast<size_t>(count);
    }
}

void WifiModulePeer::hangUp() {
    // The exchange lets just one of several callers get the descriptor, so it is closed once. The
    // shutdown ends the connection even while the poll still holds the socket.
    int fd = client_.exchange(-1);
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

void WifiModulePeer::resetConnection() {
    int fd = client_.exchange(-1);
    if (fd >= 0) {
        // Closing with a zero linger time sends a reset instead of a FIN.
        linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(fd);
        // The socket goes, and the reset with it, only once the module's
        // poll lets go of it.
        wakeUp();
    }
}

void WifiModulePeer::wakeUp() {
    uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(wake_, &one, sizeof one);
}

} // namespace tovo::peers
