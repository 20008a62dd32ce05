/*
 * Decides which process is the first of its user and carries the show request from later ones to
 * it. claim tries the session bus first, then a file lock; the holder of the lock also listens on
 * a local socket. A later start calls ShowWindows over the bus or, if that brings no answer, looks
 * at the lock and writes a line to the socket. Both ways check the sender's user id and end in
 * showWindowsRequested, which runs the handler or counts the request until setShowWindowsHandler
 * supplies one.
 */
#include "Brindle/SingleInstance.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLocalServer>
#include <QLocalSocket>

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace brindle {

namespace {

// Must equal the D-Bus Interface class info of SingleInstance, under which Qt exports ShowWindows.
constexpr const char* interfaceName = "org.brindle.Brindle.Instance";
constexpr const char* lockName = "instance.lock";
constexpr const char* socketName = "instance";
// How long a later start waits for the first to answer; the first may still
// be starting.
constexpr auto answerLimit = std::chrono::milliseconds(1500);

// The folder must be the user's own and closed to everyone else: whoever
// could enter it could take the socket's place.
bool isPrivateFolder(const std::filesystem::path& folder) {
    ::mkdir(folder.c_str(), 0700);
    struct stat status {};
    // mkdir's result is not looked at, as the folder may exist already; lstat judges what is
    // there. It does not follow a link, so a link to a folder is refused too.
    if (::lstat(folder.c_str(), &status) != 0) {
        return false;
    }
    // No bit for group or others may be set: 0700 & 077 is 0 and passes, 0755 & 077 is 055 and
    // fails.
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

// Locks of the open file, not of the process: gone with the descriptor, and
// one can be looked at without being taken, so that a look never makes a
// starting first instance take itself for a second one.
struct flock wholeFileWriteLock() {
    // The zeros matter: start 0 and length 0 cover the whole file, and locks of this kind require
    // a process id of 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return lock;
}

bool takeLock(int fd) {
    auto lock = wholeFileWriteLock();
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool isLockTaken(int fd) {
    auto lock = wholeFileWriteLock();
    // F_OFD_GETLK changes the type to F_UNLCK when the lock could be had, and otherwise describes
    // the lock in the way.
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

QString socketPath(const std::filesystem::path& folder) {
    return QString::fromStdString((folder / socketName).string());
}

}  // namespace

SingleInstance::Names SingleInstance::forCurrentUser() {
    Names names;
    const auto user = std::to_string(::geteuid());
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const bool hasRuntime = runtime && *runtime && std::filesystem::path(runtime).is_absolute();
    std::error_code ignored;
    if ((address && *address) || (hasRuntime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ignored))) {
        names.busName = "org.brindle.Brindle.User" + user;
    }
    // For user 1000 this is /run/user/1000/brindle when XDG_RUNTIME_DIR is /run/user/1000, or
    // brindle-1000 in the temporary folder without it.
    names.folder = hasRuntime ? std::filesystem::path(runtime) / "brindle"
                              : std::filesystem::temp_directory_path(ignored) / ("brindle-" + user);
    return names;
}

SingleInstance::SingleInstance(Names names) : names_(std::move(names)) {}

// The lock goes last. Closing the server removes its socket file, and a new first instance, let in
// earlier, could lose its own socket to that.
SingleInstance::~SingleInstance() {
    releaseBusName();
    if (server_) {
        server_->close();
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_);
    }
}

bool SingleInstance::claim() {
    if (!names_.busName.empty()) {
        auto bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            // The object is in place before the name shows, so that a later
            // start never finds the name without it.
            bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots);
            const auto reply = bus.interface()->registerService(QString::fromStdString(names_.busName),
                                                                QDBusConnectionInterface::DontQueueService,
                                                                QDBusConnectionInterface::DontAllowReplacement);
            if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
                ownsBusName_ = true;
            } else {
                // Without the name the object must not stay. If the owner of the name does not
                // answer, the lock below decides.
                bus.unregisterObject(objectPath);
                if (askOverBus(names_)) {
                    return false;
                }
            }
        }
    }
    if (!isPrivateFolder(names_.folder)) {
        std::cerr << "Brindle: " << names_.folder.string()
                  << " is not a private folder of this user; a second start cannot be told apart\n";
        return true;
    }
    // Stays open as long as this process is the instance, since the lock goes with it. O_CLOEXEC
    // keeps programs started from here from inheriting the descriptor and holding the lock beyond
    // this process.
    lockFd_ = ::open((names_.folder / lockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) {
        return true;
    }
    if (!takeLock(lockFd_)) {
        ::close(lockFd_);
        lockFd_ = -1;
        // The bus name may have been won while another process holds the lock; it is given up, so
        // that the lock's holder alone counts as the instance.
        releaseBusName();
        askOverSocket(names_);
        return false;
    }
    // Holding the lock, any socket left in the folder is a crashed run's.
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(socketPath(names_.folder));
    if (server_->listen(socketPath(names_.folder))) {
        connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    }
    return true;
}

void SingleInstance::releaseBusName() {
    if (!ownsBusName_) {
        return;
    }
    auto bus = QDBusConnection::sessionBus();
    bus.unregisterObject(objectPath);
    bus.interface()->unregisterService(QString::fromStdString(names_.busName));
    ownsBusName_ = false;
}

bool SingleInstance::askRunningInstance(const Names& names) {
    return askOverBus(names) || askOverSocket(names);
}

bool SingleInstance::askOverBus(const Names& names) {
    if (names.busName.empty()) {
        return false;
    }
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return false;
    }
    sd_bus_set_method_call_timeout(bus, uint64_t(std::chrono::microseconds(answerLimit).count()));
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int called = sd_bus_call_method(bus, names.busName.c_str(), objectPath, interfaceName, "ShowWindows",
                                          &error, &reply, "");
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    // A missing owner, a timeout and an error reply, such as the refusal of another user, all come
    // back negative.
    return called >= 0;
}

bool SingleInstance::askOverSocket(const Names& names) {
    if (!isPrivateFolder(names.folder)) {
        return false;
    }
    const int lock = ::open((names.folder / lockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) {
        return false;
    }
    const bool held = isLockTaken(lock);
    ::close(lock);
    if (!held) {
        return false;
    }
    const auto path = (names.folder / socketName).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing zero. One that is too long cannot be reached, but the
    // held lock has already shown that an instance runs.
    if (path.size() >= sizeof address.sun_path) {
        return true;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const auto deadline = std::chrono::steady_clock::now() + answerLimit;
    const auto remaining = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Clamped at 0, as poll takes a negative time for an endless wait.
        return int(std::max<long>(0, left.count()));
    };
    // The first holds the lock a moment before it listens.
    int socket = -1;
    for (;;) {
        socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket < 0) {
            return true;
        }
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            break;
        }
        ::close(socket);
        if (remaining() == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // With MSG_NOSIGNAL a peer that is gone gives an error here, not a SIGPIPE that would end the
    // process.
    [[maybe_unused]] const auto written = ::send(socket, "show\n", 5, MSG_NOSIGNAL);
    // The answer says the request arrived before this process ends.
    pollfd answer{socket, POLLIN, 0};
    while (::poll(&answer, 1, remaining()) < 0 && errno == EINTR) {
    }
    char text[3] = {};
    [[maybe_unused]] const auto read = ::recv(socket, text, sizeof text, 0);
    ::close(socket);
    return true;
}

void SingleInstance::acceptConnection() {
    while (auto* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        struct ucred peer {};
        socklen_t length = sizeof peer;
        if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            peer.uid != ::geteuid()) {
            socket->abort();
            continue;
        }
        // Runs again as more bytes arrive until a whole line is there: "sh" waits, "show" with its
        // line break is answered.
        const auto read = [this, socket] {
            if (!socket->canReadLine()) {
                // A request is one short line; anything longer is no request.
                if (socket->bytesAvailable() > 64) {
                    socket->abort();
                }
                return;
            }
            if (socket->readLine(65).trimmed() == "show") {
                // The answer leaves before the handler runs, so the asking process need not wait
                // for the windows.
                socket->write("ok\n");
                socket->flush();
                showWindowsRequested();
            }
            socket->disconnectFromServer();
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        // Bytes that came before readyRead was connected may raise no further signal.
        if (socket->bytesAvailable() > 0) {
            read();
        }
    }
}

void SingleInstance::ShowWindows() {
    if (calledFromDBus()) {
        const auto uid = connection().interface()->serviceUid(message().service());
        if (!uid.isValid() || uid.value() != ::geteuid()) {
            sendErrorReply(QDBusError::AccessDenied, "The request comes from another user.");
            return;
        }
    }
    showWindowsRequested();
}

void SingleInstance::setShowWindowsHandler(std::function<void()> handler) {
    handler_ = std::move(handler);
    // Two requests counted earlier run the handler twice; an empty handler leaves the count as it
    // is.
    for (; handler_ && pendingRequests_ > 0; --pendingRequests_) {
        handler_();
    }
}

void SingleInstance::showWindowsRequested() {
    if (handler_) {
        handler_();
    } else {
        ++pendingRequests_;
    }
}

}  // namespace brindle
