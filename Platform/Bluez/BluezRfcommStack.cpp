/*
 * Opens serial links by registering a client profile with BlueZ once, asking a device to connect
 * it, and passing the socket from NewConnection to the channel waiting for that device path. A
 * channel moves from the opening map to the open map when its socket is attached, and leaves the
 * latter when BlueZ requests disconnection. Both maps and the callbacks hold channels weakly, so a
 * dropped channel simply stops taking part. D-Bus error names and errno values are turned into one
 * set of status codes on the way out.
 */
#include "Platform/Bluez/BluezRfcommStack.hpp"

#include "Platform/Core/LogSink.hpp"
#include "Platform/Bluez/BluezBus.hpp"
#include "Platform/Bluez/BluezRfcommChannel.hpp"
#include "Platform/Bluez/BluezRfcommDevice.hpp"

#include <systemd/sd-bus.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

namespace bluez_rfcomm_stack_detail {
namespace {

void logLine(const std::string& line) { platformLog(line, __FILE__, "BluezRfcommStack", __LINE__); }

constexpr const char* profileManagerInterface = "org.bluez.ProfileManager1";

// The platform's I/O return codes.
constexpr int32_t ioReturn(uint32_t code) { return static_cast<int32_t>(0xE0000000u | code); }
// Each code is set into the 0xE0000000 range: 0x2BC becomes 0xE00002BC, which is negative as an
// int32_t and so never equals the success value 0.
constexpr int32_t ioGeneralError = ioReturn(0x2BC);
constexpr int32_t ioNoMemory = ioReturn(0x2BD);
constexpr int32_t ioNoDevice = ioReturn(0x2C0);
constexpr int32_t ioNotPrivileged = ioReturn(0x2C1);
constexpr int32_t ioUnsupported = ioReturn(0x2C7);
constexpr int32_t ioError = ioReturn(0x2CA);
constexpr int32_t ioBusy = ioReturn(0x2D5);
constexpr int32_t ioTimeout = ioReturn(0x2D6);
constexpr int32_t ioOffline = ioReturn(0x2D7);
constexpr int32_t ioNotReady = ioReturn(0x2D8);
constexpr int32_t ioNotAttached = ioReturn(0x2D9);
constexpr int32_t ioNotPermitted = ioReturn(0x2E2);

struct ErrorStatus {
    std::string_view name;
    int32_t status;
};

// Matched by exact name. org.bluez.Error.Failed is left out because its name says nothing about
// the cause; statusForError then looks at the message text instead.
constexpr ErrorStatus errorStatuses[] = {
    {"org.bluez.Error.NotReady", ioNotReady},
    {"org.bluez.Error.InProgress", ioBusy},
    {"org.bluez.Error.AlreadyConnected", ioBusy},
    {"org.bluez.Error.AlreadyExists", ioBusy},
    {"org.bluez.Error.DoesNotExist", ioNoDevice},
    {"org.bluez.Error.NotAvailable", ioNoDevice},
    {"org.bluez.Error.NotSupported", ioUnsupported},
    {"org.bluez.Error.NotAuthorized", ioNotPrivileged},
    {"org.bluez.Error.AuthenticationFailed", ioNotPermitted},
    {"org.bluez.Error.NotPermitted", ioNotPermitted},
    {"org.bluez.Error.InvalidArguments", ioGeneralError},
    {"org.freedesktop.DBus.Error.NoReply", ioTimeout},
    {"org.freedesktop.DBus.Error.Timeout", ioTimeout},
    {"org.freedesktop.DBus.Error.ServiceUnknown", ioNotReady},
};

// org.bluez.Error.Failed carries the kernel's text of the errno.
struct TextStatus {
    int error;
    int32_t status;
};

// Serves two lookups: statusForErrno compares the number, statusForError searches the message for
// the strerror text of that number.
constexpr TextStatus textStatuses[] = {
    {EHOSTDOWN, ioOffline},    {ECONNREFUSED, ioNotAttached}, {ETIMEDOUT, ioTimeout},
    {EHOSTUNREACH, ioOffline}, {ECONNABORTED, ioNotAttached}, {EBUSY, ioBusy},
    {ENOMEM, ioNoMemory},      {EACCES, ioNotPrivileged},     {EPERM, ioNotPermitted},
};

} // namespace
} // namespace bluez_rfcomm_stack_detail

namespace rfcomm_detail = bluez_rfcomm_stack_detail;

// Adapts the C callbacks of sd-bus to members. The userdata is the bare stack pointer given in
// start, so the vtable slot must be released before the stack goes, which the destructor does.
struct BluezRfcommStack::Callbacks {
    static int newConnection(sd_bus_message* message, void* userdata, sd_bus_error*) {
        return static_cast<BluezRfcommStack*>(userdata)->newConnection(message);
    }
    static int requestDisconnection(sd_bus_message* message, void* userdata, sd_bus_error*) {
        return static_cast<BluezRfcommStack*>(userdata)->requestDisconnection(message);
    }
    static int release(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<BluezRfcommStack*>(userdata);
        if (self->bus_->serviceOwner().empty() || self->bus_->serviceOwner() != sd_bus_message_get_sender(message)) {
            return sd_bus_reply_method_errorf(message, "org.bluez.Error.Rejected", "Not BlueZ");
        }
        // BlueZ has dropped the profile, so the next open has to register it again.
        self->registered_ = false;
        return sd_bus_reply_method_return(message, "");
    }
    static const sd_bus_vtable* vtable() {
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("NewConnection", "oha{sv}", "", &Callbacks::newConnection, 0),
            SD_BUS_METHOD("RequestDisconnection", "o", "", &Callbacks::requestDisconnection, 0),
            SD_BUS_METHOD("Release", "", "", &Callbacks::release, 0),
            SD_BUS_VTABLE_END,
        };
        return table;
    }
};

// Construction takes two steps because start calls weak_from_this, which yields an empty pointer
// until a shared_ptr owns the stack.
std::shared_ptr<BluezRfcommStack> BluezRfcommStack::create(std::shared_ptr<BluezBus> bus) {
    std::shared_ptr<BluezRfcommStack> stack(new BluezRfcommStack(std::move(bus)));
    stack->start();
    return stack;
}

BluezRfcommStack::~BluezRfcommStack() {
    bus_->removeListener(listener_);
    sd_bus_slot_unref(profileSlot_);
}

void BluezRfcommStack::start() {
    sd_bus_add_object_vtable(bus_->bus(), &profileSlot_, profilePath, "org.bluez.Profile1", Callbacks::vtable(), this);
    std::weak_ptr<BluezRfcommStack> weak = weak_from_this();
    listener_ = bus_->addListener([weak](const BluezBus::Change& change) {
        auto self = weak.lock();
        if (!self || change.kind != BluezBus::Change::Kind::serviceLost) {
            return;
        }
        // A new bluetoothd knows nothing of our profile, and links of the
        // old one are gone.
        self->registered_ = false;
        // The map is emptied before any channel is told, so an open started in response goes into
        // a fresh map and does not disturb this loop.
        for (auto& [path, weakChannel] : std::exchange(self->opening_, {})) {
            if (auto channel = weakChannel.lock()) {
                channel->openFailed(rfcomm_detail::ioNotReady);
            }
        }
    });
}

// Device objects are cached by path, so repeated calls return the same instance for a device. The
// cache is filled before the serial port check because that check is made through the device
// object.
std::vector<std::shared_ptr<RfcommDevice>> BluezRfcommStack::pairedDevices() const {
    std::vector<std::shared_ptr<RfcommDevice>> paired;
    auto self = std::const_pointer_cast<BluezRfcommStack>(shared_from_this());
    for (const auto& [path, interfaces] : bus_->objects()) {
        auto* isPaired = bus_->property(path, BluezBus::deviceInterface, "Paired");
        if (!isPaired || !isPaired->asBool().value_or(false)) {
            continue;
        }
        auto& device = devices_[path];
        if (!device) {
            device = std::make_shared<BluezRfcommDevice>(self, path);
        }
        if (device->serviceRecord(RfcommDevice::serialPortServiceClass)) {
            paired.push_back(device);
        }
    }
    return paired;
}

// Runs next at once when the profile is registered, otherwise queues it. However many opens arrive
// meanwhile, one RegisterProfile call is in flight, and its reply runs the whole queue with the
// same result.
void BluezRfcommStack::withProfile(std::function<void(bool)> next) {
    if (registered_) {
        next(true);
        return;
    }
    waitingForProfile_.push_back(std::move(next));
    if (registering_) {
        return;
    }
    registering_ = true;
    std::weak_ptr<BluezRfcommStack> weak = weak_from_this();
    bus_->call(
        "/org/bluez", rfcomm_detail::profileManagerInterface, "RegisterProfile",
        [](sd_bus_message* message) {
            int result = sd_bus_message_append(message, "os", profilePath, serialPortUuid);
            Value::Dictionary options;
            options.emplace("Role", Value("client"));
            options.emplace("AutoConnect", Value(false));
            return result < 0 ? result : BluezBus::appendOptions(message, options);
        },
        [weak](sd_bus_message*, const std::optional<BluezCallError>& error) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            self->registering_ = false;
            // Registered already, by this process before a restart of ours.
            self->registered_ = !error || error->name == "org.bluez.Error.AlreadyExists";
            if (error && !self->registered_) {
                rfcomm_detail::logLine("[BlueZ] serial profile not registered: " + error->message);
            }
            // The queue is taken out first, so a callback that calls withProfile again appends to
            // a new queue instead of the one being walked.
            for (auto& waiting : std::exchange(self->waitingForProfile_, {})) {
                waiting(self->registered_);
            }
        });
}

// One channel at a time can wait for a device, since NewConnection names only the device path. A
// different channel still waiting there fails as busy; opening the same channel again does not
// fail it.
void BluezRfcommStack::open(const std::shared_ptr<BluezRfcommChannel>& channel) {
    const std::string path = channel->devicePath();
    if (auto earlier = opening_[path].lock(); earlier && earlier != channel) {
        earlier->openFailed(rfcomm_detail::ioBusy);
    }
    opening_[path] = channel;
    std::weak_ptr<BluezRfcommStack> weak = weak_from_this();
    std::weak_ptr<BluezRfcommChannel> weakChannel = channel;
    withProfile([weak, weakChannel](bool registered) {
        auto self = weak.lock();
        auto channel = weakChannel.lock();
        // Registration takes a round trip, in which the stack or channel may have gone or the
        // channel may have been given up.
        if (!self || !channel || channel->isGivenUp()) {
            return;
        }
        if (!registered) {
            channel->openFailed(rfcomm_detail::ioNotReady);
            return;
        }
        self->connectProfile(channel);
    });
}

// Success needs no action here, because the socket arrives separately through newConnection. An
// error drops the waiting entry and gives the channel a status.
void BluezRfcommStack::connectProfile(const std::shared_ptr<BluezRfcommChannel>& channel) {
    std::weak_ptr<BluezRfcommStack> weak = weak_from_this();
    std::weak_ptr<BluezRfcommChannel> weakChannel = channel;
    bus_->call(
        channel->devicePath(), BluezBus::deviceInterface, "ConnectProfile",
        [](sd_bus_message* message) { return sd_bus_message_append(message, "s", serialPortUuid); },
        [weak, weakChannel](sd_bus_message*, const std::optional<BluezCallError>& error) {
            auto self = weak.lock();
            auto channel = weakChannel.lock();
            if (!self || !channel || !error) {
                return;
            }
            rfcomm_detail::logLine("[BlueZ] serial profile of " + channel->devicePath() +
                                   " not connected: " + error->name + ": " + error->message);
            // A later open may have taken over this path while the call was running. Its entry
            // must stay, so only an entry that still refers to this channel is erased.
            if (auto waiting = self->opening_.find(channel->devicePath());
                waiting != self->opening_.end() && waiting->second.lock() == channel) {
                self->opening_.erase(waiting);
            }
            channel->openFailed(statusForError(error->name, error->message));
        });
}

int BluezRfcommStack::newConnection(sd_bus_message* message) {
    // Only bluetoothd may hand us sockets.
    const char* sender = sd_bus_message_get_sender(message);
    if (bus_->serviceOwner().empty() || !sender || bus_->serviceOwner() != sender) {
        return sd_bus_reply_method_errorf(message, "org.bluez.Error.Rejected", "Not BlueZ");
    }
    const char* device = nullptr;
    int fd = -1;
    if (sd_bus_message_read(message, "oh", &device, &fd) < 0 || !device) {
        return sd_bus_reply_method_errorf(message, "org.bluez.Error.InvalidArguments", "Bad arguments");
    }
    // The message owns its descriptor.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // The entry is used up whether or not its channel still lives, so one open accepts at most one
    // socket.
    std::shared_ptr<BluezRfcommChannel> channel;
    if (auto waiting = opening_.find(std::string_view(device)); waiting != opening_.end()) {
        channel = waiting->second.lock();
        opening_.erase(waiting);
    }
    // When attach returns true the channel has taken the descriptor. In every other case it is
    // still ours to close, if the duplication worked at all.
    if (own < 0 || !channel || !channel->attach(own)) {
        // Nobody waits for this link any more: it ends at once.
        if (own >= 0) {
            ::close(own);
        }
        return sd_bus_reply_method_errorf(message, "org.bluez.Error.Rejected", "No channel is waiting");
    }
    open_[device] = channel;
    return sd_bus_reply_method_return(message, "");
}

// Replies with success even when no link is known for the device, since the state BlueZ asks for
// already holds.
int BluezRfcommStack::requestDisconnection(sd_bus_message* message) {
    const char* sender = sd_bus_message_get_sender(message);
    if (bus_->serviceOwner().empty() || !sender || bus_->serviceOwner() != sender) {
        return sd_bus_reply_method_errorf(message, "org.bluez.Error.Rejected", "Not BlueZ");
    }
    const char* device = nullptr;
    if (sd_bus_message_read(message, "o", &device) >= 0 && device) {
        if (auto found = open_.find(std::string_view(device)); found != open_.end()) {
            if (auto channel = found->second.lock()) {
                channel->peerClosed();
            }
            open_.erase(found);
        }
    }
    return sd_bus_reply_method_return(message, "");
}

// The name decides first, then the text. Failed with "Host is down" matches no name but contains
// the text of EHOSTDOWN, giving ioOffline; an unmatched error gives ioGeneralError.
int32_t BluezRfcommStack::statusForError(const std::string& name, const std::string& message) {
    for (const auto& entry : rfcomm_detail::errorStatuses) {
        if (entry.name == name) {
            return entry.status;
        }
    }
    for (const auto& entry : rfcomm_detail::textStatuses) {
        if (message.find(std::strerror(entry.error)) != std::string::npos) {
            return entry.status;
        }
    }
    return rfcomm_detail::ioGeneralError;
}

// Errors that mean the socket is no longer usable become statusNotOpen before the table is
// consulted. Anything unlisted becomes ioError, unlike the ioGeneralError of statusForError.
int32_t BluezRfcommStack::statusForErrno(int error) {
    if (error == EPIPE || error == ECONNRESET || error == ENOTCONN || error == EBADF) {
        return RfcommChannel::statusNotOpen;
    }
    for (const auto& entry : rfcomm_detail::textStatuses) {
        if (entry.error == error) {
            return entry.status;
        }
    }
    return rfcomm_detail::ioError;
}

} // namespace platform
