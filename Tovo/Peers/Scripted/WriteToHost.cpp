/*
 * Sends a whole buffer through a non-blocking socket, running the main queue whenever the socket
 * is full.
 */
#include "Tovo/Peers/Scripted/WriteToHost.hpp"

#include "Platform/Dispatch/DispatchTesting.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace tovo::peers {

bool writeToHost(int fd, const platform::Data& bytes) {
    size_t written = 0;
    while (fd >= 0 && written < bytes.size()) {
        // The host may have closed its end: no SIGPIPE for that.
        const auto count = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto room = [fd] {
                pollfd wanted{fd, POLLOUT, 0};
                // A zero timeout only looks for room, leaving the waiting to the main queue, where
                // the host reads.
                return ::poll(&wanted, 1, 0) > 0;
            };
            // The 60 s bound applies to each wait, not to the whole buffer.
            if (!platform::testing::runMainQueueUntil(room, 60.0)) {
                return false;
            }
            continue;
        }
        if (count <= 0) {
            return false;
        }
        written += static_cast<size_t>(count);
    }
    // A negative fd skips the loop and gives false, unless there was nothing to write.
    return written == bytes.size();
}

}  // namespace tovo::peers
