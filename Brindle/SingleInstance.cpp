#include "Brindle/SingleInstance.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QLocalServer>
#include <QLocalSocket>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brindle {

namespace {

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
    if (::lstat(folder.c_str(), &status) != 0) {
        return false;
    }
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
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
    names.folder = hasRuntime ? std::filesystem::path(runtime) / "brindle"
                              : std::filesystem::temp_directory_path(ignored) / ("brindle-" + user);
    return names;
}

SingleInstance::SingleInstance(Names names) : names_(std::move(names)) {}

SingleInstance::~SingleInstance() {
    if (ownsBusName_) {
        auto bus = QDBusConnection::sessionBus();
        bus.unregisterObject(objectPath);
        bus.interface()->unregisterService(QString::fromStdString(names_.busName));
    }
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
                bus.unregisterObject(objectPath);
                if (askOverBus()) {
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
    lockFd_ = ::open((names_.folder / lockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) {
        return true;
    }
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd_);
        lockFd_ = -1;
        if (ownsBusName_) {
            auto bus = QDBusConnection::sessionBus();
            bus.unregisterObject(objectPath);
            bus.interface()->unregisterService(QString::fromStdString(names_.busName));
            ownsBusName_ = false;
        }
        askOverSocket();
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

bool SingleInstance::askOverBus() {
    auto call = QDBusMessage::createMethodCall(QString::fromStdString(names_.busName), objectPath, interfaceName,
                                               "ShowWindows");
    const auto reply = QDBusConnection::sessionBus().call(call, QDBus::Block, int(answerLimit.count()));
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool SingleInstance::askOverSocket() const {
    const auto deadline = std::chrono::steady_clock::now() + answerLimit;
    const auto remaining = [&] {
        return int(std::max<long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
    };
    QLocalSocket socket;
    // The first holds the lock a moment before it listens.
    for (;;) {
        socket.connectToServer(socketPath(names_.folder));
        if (socket.waitForConnected(remaining())) {
            break;
        }
        if (remaining() == 0) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    socket.write("show\n");
    // The answer says the request arrived before this process ends.
    while (!socket.canReadLine() && socket.waitForReadyRead(remaining())) {
    }
    return socket.canReadLine() && socket.readLine().trimmed() == "ok";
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
        const auto read = [this, socket] {
            if (!socket->canReadLine()) {
                // A request is one short line; anything longer is no request.
                if (socket->bytesAvailable() > 64) {
                    socket->abort();
                }
                return;
            }
            if (socket->readLine(65).trimmed() == "show") {
                socket->write("ok\n");
                socket->flush();
                showWindowsRequested();
            }
            socket->disconnectFromServer();
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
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
