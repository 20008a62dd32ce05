/*
 * Connects to D-Bus, keeps a local mirror of BlueZ's objects (path to interface to properties) and
 * tells listeners when it changes. Start-up subscribes to the signals first and then loads the
 * whole tree with blocking calls. After that the main queue drains the connection when its
 * descriptor becomes readable, and the signal handlers edit the mirror before they publish. Object
 * and property signals count only while loaded_ is set. When BlueZ's name changes owner, the
 * mirror is emptied and, if there is a new owner, loaded again asynchronously.
 */
#include "Platform/Bluez/BluezBus.hpp"

#include "Platform/Core/LogSink.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/ReadSource.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform {

namespace bluez_bus_detail {
namespace {

constexpr const char* objectManagerInterface = "org.freedesktop.DBus.ObjectManager";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

void logLine(const std::string& line) { platformLog(line, __FILE__, "BluezBus", __LINE__); }

// Gives nothing for an ordinary reply. Either text of an error may be null and then becomes an
// empty string.
std::optional<BluezCallError> errorOf(sd_bus_message* reply) {
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    if (!error) {
        return std::nullopt;
    }
    return BluezCallError{error->name ? error->name : "", error->message ? error->message : ""};
}

// Reads one basic value and moves the message's cursor past it. The integer types all widen to
// int64_t, and a failed read gives an empty Value.
Value readBasic(sd_bus_message* message, char type) {
    switch (type) {
    case 'y': {
        uint8_t v = 0;
        return sd_bus_message_read_basic(message, type, &v) > 0 ? Value(static_cast<int64_t>(v)) : Value();
    }
    case 'b': {
        // sd-bus stores a boolean as an int, so a one-byte bool here would be overrun.
        int v = 0;
        return sd_bus_message_read_basic(message, type, &v) > 0 ? Value(v != 0) : Value();
    }
    case 'n': {
        int16_t v = 0;
        return sd_bus_message_read_basic(message, type, &v) > 0 ? Value(static_cast<int64_t>(v)) : Value();
    }
    case 'q': {
        uint16_t v = 0;
        return sd_bus_message_read_basic(message, type, &v) > 0 ? Value(static_cast<int64_t>(v)) : Value();
    }
    case 'i':
    // A descriptor is kept only as its number. The message owns it and closes it when it is freed,
    // so anyone who needs it longer has to duplicate it.
    case 'h': {
        int32_t v = 0;
        return sd_bus_message_read_basic(message, type, &v) > 0 ? Value(static_cast<int64_t>(v)) : Value();
    }
    case 'u': {
        uint32_t v = 0;
        return sd_bus_message_read_basic(message, type, &v) > 0 ? Value(static_cast<int64_t>(v)) : Value();
    }
    case 'x': {
        int64_t v = 0;
        return sd_bus_message_read_basic(message, type, &v) > 0 ? Value(v) : Value();
    }
    case 't': {
        uint64_t v = 0;
        return sd_bus_message_read_basic(message, type, &v) > 0 ? Value(static_cast<int64_t>(v)) : Value();
    }
    case 'd': {
        double v = 0;
        return sd_bus_message_read_basic(message, type, &v) > 0 ? Value(v) : Value();
    }
    case 's':
    case 'o':
    case 'g': {
        // The text belongs to the message, so it is copied into a string before the message can go
        // away.
        const char* v = nullptr;
        return sd_bus_message_read_basic(message, type, &v) > 0 && v ? Value(std::string(v)) : Value();
    }
    default:
        sd_bus_message_skip(message, std::string(1, type).c_str());
        return Value();
    }
}

// Dictionaries here are keyed by text, so an integer key is written in decimal: 0x0102 becomes
// "258". A key that is neither text nor a number becomes the empty string.
std::string keyText(const Value& key) {
    if (auto text = key.asString()) {
        return *text;
    }
    if (auto number = key.asInt()) {
        return std::to_string(*number);
    }
    return {};
}

} // namespace
} // namespace bluez_bus_detail

// One heap record for each call under way. Once the call is sent its slot owns the record, and
// alive expires when the bus object is destroyed.
struct BluezBus::PendingCall {
    std::weak_ptr<BluezBus*> alive;
    ReplyHandler reply;
};

// C entry points for sd-bus. The userdata is the bus object, except for replies, where it is the
// PendingCall. Returning 0 lets the message go on to the other handlers.
struct BluezBus::Callbacks {
    static int onReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* pending = static_cast<PendingCall*>(userdata);
        // The destructor lets go of alive_ first, so a reply that turns up during teardown is not
        // delivered.
        if (pending->alive.expired() || !pending->reply) {
            return 0;
        }
        // The handler is moved out so that it can run only once. The explicit null is needed
        // because a moved-from std::function has no defined content.
        auto handler = std::move(pending->reply);
        pending->reply = nullptr;
        auto error = bluez_bus_detail::errorOf(reply);
        // The handler gets either a reply or an error, never both. The reply is only borrowed for
        // the length of the call.
        handler(error ? nullptr : reply, error);
        return 0;
    }
    // Runs when the slot is destroyed, whether or not an answer came, so the record is freed in
    // both cases.
    static void onPendingDestroyed(void* userdata) { delete static_cast<PendingCall*>(userdata); }

    static int onAnyMessage(sd_bus_message*, void* userdata, sd_bus_error*) {
        ++static_cast<BluezBus*>(userdata)->received_;
        return 0;
    }

    static int onInterfacesAdded(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<BluezBus*>(userdata);
        // Before the tree is loaded this is ignored, because a full load replaces the whole mirror
        // anyway.
        if (!self->loaded_) {
            return 0;
        }
        const char* path = nullptr;
        if (sd_bus_message_read(message, "o", &path) < 0 ||
            sd_bus_message_enter_container(message, 'a', "{sa{sv}}") < 0) {
            return 0;
        }
        std::vector<Change> changes;
        while (sd_bus_message_enter_container(message, 'e', "sa{sv}") > 0) {
            const char* interface = nullptr;
            if (sd_bus_message_read(message, "s", &interface) < 0) {
                break;
            }
            auto properties = readProperties(message);
            sd_bus_message_exit_container(message);
            // The interface's properties are replaced as a whole, not merged with older ones.
            self->objects_[path][interface] = properties;
            changes.push_back(Change{Change::Kind::interfaceAdded, path, interface, std::move(properties)});
        }
        // Published only after the loop, so a listener that looks at the mirror sees all the
        // interfaces this signal brought.
        for (const auto& change : changes) {
            self->publish(change);
        }
        return 0;
    }

    static int onInterfacesRemoved(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<BluezBus*>(userdata);
        const char* path = nullptr;
        if (!self->loaded_ || sd_bus_message_read(message, "o", &path) < 0) {
            return 0;
        }
        char** interfaces = nullptr;
        if (sd_bus_message_read_strv(message, &interfaces) < 0) {
            return 0;
        }
        std::vector<Change> changes;
        auto found = self->objects_.find(std::string_view(path));
        // sd-bus allocates the array and each string in it for the caller, so both the strings and
        // the array are freed here.
        for (char** each = interfaces; each && *each; ++each) {
            if (found != self->objects_.end()) {
                found->second.erase(std::string(*each));
            }
            // Reported even if the mirror didn't hold the object, so listeners have to cope with a
            // removal they can't match.
            changes.push_back(Change{Change::Kind::interfaceRemoved, path, *each, {}});
            std::free(*each);
        }
        std::free(interfaces);
        // An object that has lost its last interface leaves the mirror too.
        if (found != self->objects_.end() && found->second.empty()) {
            self->objects_.erase(found);
        }
        for (const auto& change : changes) {
            self->publish(change);
        }
        return 0;
    }

    static int onPropertiesChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<BluezBus*>(userdata);
        const char* interface = nullptr;
        // The object's path is in the message header; the body holds only the interface, the
        // changed values and the invalidated names.
        const char* path = sd_bus_message_get_path(message);
        if (!self->loaded_ || !path || sd_bus_message_read(message, "s", &interface) < 0) {
            return 0;
        }
        auto changed = readProperties(message);
        auto object = self->objects_.find(std::string_view(path));
        // Changes to an object or interface outside the mirror are dropped, so a published change
        // refers to something the mirror holds.
        if (object == self->objects_.end()) {
            return 0;
        }
        auto properties = object->second.find(std::string_view(interface));
        if (properties == object->second.end()) {
            return 0;
        }
        // Properties the signal doesn't mention keep their values.
        for (const auto& [name, value] : changed) {
            properties->second[name] = value;
        }
        char** invalidated = nullptr;
        if (sd_bus_message_read_strv(message, &invalidated) >= 0 && invalidated) {
            // An invalidated property has changed without its new value being sent, so the old one
            // is dropped. With RSSI changed to -50 and Name invalidated, the mirror ends with the
            // new RSSI and no Name, while the published change lists RSSI alone.
            for (char** each = invalidated; *each; ++each) {
                properties->second.erase(std::string(*each));
                std::free(*each);
            }
            std::free(invalidated);
        }
        self->publish(Change{Change::Kind::propertiesChanged, path, interface, std::move(changed)});
        return 0;
    }

    static int onNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        const char* name = nullptr;
        const char* before = nullptr;
        const char* after = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &before, &after) < 0 || !name ||
            std::strcmp(name, service) != 0) {
            return 0;
        }
        // An empty new owner means that nobody holds the name any more.
        static_cast<BluezBus*>(userdata)->ownerChanged(after ? after : "");
        return 0;
    }
};

std::shared_ptr<BluezBus> BluezBus::open(const std::string& address) {
    std::shared_ptr<BluezBus> bus(new BluezBus());
    // Callbacks and queued blocks hold this pointer weakly and can so tell whether the bus object
    // still exists.
    bus->alive_ = std::make_shared<BluezBus*>(bus.get());
    // On failure the last reference goes here, and the destructor releases whatever start had
    // already set up.
    if (!bus->start(address)) {
        return nullptr;
    }
    return bus;
}

// The order matters. Dropping alive_ first turns late callbacks away, cancelling the source ends
// the watch before the descriptor is closed, and the slots go before the connection they belong
// to.
BluezBus::~BluezBus() {
    alive_.reset();
    if (source_) {
        source_->cancel();
    }
    for (auto* slot : slots_) {
        sd_bus_slot_unref(slot);
    }
    if (bus_) {
        sd_bus_flush_close_unref(bus_);
    }
}

// Opens the system bus, or the given address as a bus client. Returns a negative errno on failure,
// and *bus is then null.
int BluezBus::connect(const std::string& address, sd_bus** bus) {
    *bus = nullptr;
    int result = 0;
    if (address.empty()) {
        result = sd_bus_open_system(bus);
    } else {
        result = sd_bus_new(bus);
        if (result >= 0) {
            result = sd_bus_set_address(*bus, address.c_str());
        }
        if (result >= 0) {
            // A connection to a bus must introduce itself before it can use names and matches;
            // this flag makes sd-bus do that.
            result = sd_bus_set_bus_client(*bus, 1);
        }
        // Sockets travel in messages: the serial profile's and acquired
        // notifications'.
        if (result >= 0) {
            result = sd_bus_negotiate_fds(*bus, 1);
        }
        if (result >= 0) {
            result = sd_bus_start(*bus);
        }
    }
    // A connection that was created but not started is released here, so the caller has nothing to
    // clean up.
    if (result < 0 && *bus) {
        sd_bus_unref(*bus);
        *bus = nullptr;
    }
    return result;
}

bool BluezBus::start(const std::string& address) {
    int result = connect(address, &bus_);
    // Every match names its sender: only BlueZ itself may say what its
    // objects are.
    auto add = [&](const std::function<int(sd_bus_slot**)>& install) {
        if (result < 0) {
            return;
        }
        sd_bus_slot* slot = nullptr;
        result = install(&slot);
        if (slot) {
            slots_.push_back(slot);
        }
    };
    add([&](sd_bus_slot** slot) { return sd_bus_add_filter(bus_, slot, &Callbacks::onAnyMessage, this); });
    add([&](sd_bus_slot** slot) {
        return sd_bus_match_signal(bus_, slot, service, nullptr, bluez_bus_detail::objectManagerInterface,
                                   "InterfacesAdded", &Callbacks::onInterfacesAdded, this);
    });
    add([&](sd_bus_slot** slot) {
        return sd_bus_match_signal(bus_, slot, service, nullptr, bluez_bus_detail::objectManagerInterface,
                                   "InterfacesRemoved", &Callbacks::onInterfacesRemoved, this);
    });
    add([&](sd_bus_slot** slot) {
        return sd_bus_match_signal(bus_, slot, service, nullptr, bluez_bus_detail::propertiesInterface,
                                   "PropertiesChanged", &Callbacks::onPropertiesChanged, this);
    });
    add([&](sd_bus_slot** slot) {
        // This signal comes from the bus daemon and not from BlueZ, so it has a rule of its own,
        // narrowed to BlueZ's name by arg0.
        return sd_bus_add_match(bus_, slot,
                                "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                                "member='NameOwnerChanged',arg0='org.bluez'",
                                &Callbacks::onNameOwnerChanged, this);
    });
    if (result < 0) {
        bluez_bus_detail::logLine(std::string("[BlueZ] no system bus (") + std::strerror(-result) + ")");
        return false;
    }
    // Loaded after the matches are in place, so a change during the load still reaches the
    // connection. The result is not checked because an absent BlueZ is no failure: the owner
    // signal triggers a load when it appears.
    loadSynchronously();
    source_ = ReadSource::create(sd_bus_get_fd(bus_), DispatchQueue::main());
    // The bus owns the source, so a strong reference in its handler would form a cycle.
    std::weak_ptr<BluezBus*> alive = alive_;
    source_->setEventHandler([alive] {
        if (auto self = alive.lock()) {
            (*self)->process();
        }
    });
    source_->resume();
    // Messages that came with the start-up replies already sit in the
    // connection's buffer, where the descriptor no longer shows them.
    DispatchQueue::main()->async([alive] {
        if (auto self = alive.lock()) {
            (*self)->process();
        }
    });
    return true;
}

// Fills the mirror with blocking calls, so it is complete before open returns. The owner is asked
// for first, and without one the method stops before calling BlueZ.
bool BluezBus::loadSynchronously() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int result = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetNameOwner", &error, &reply, "s", service);
    const char* owner = nullptr;
    if (result >= 0 && sd_bus_message_read(reply, "s", &owner) >= 0 && owner) {
        owner_ = owner;
    }
    sd_bus_message_unref(reply);
    // Freeing also resets the error, so the second call can use it again.
    sd_bus_error_free(&error);
    if (owner_.empty()) {
        return false;
    }
    reply = nullptr;
    result = sd_bus_call_method(bus_, service, "/", bluez_bus_detail::objectManagerInterface, "GetManagedObjects",
                                &error, &reply, "");
    if (result >= 0) {
        readManagedObjects(reply);
    } else {
        bluez_bus_detail::logLine(std::string("[BlueZ] objects not read: ") + (error.message ? error.message : ""));
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return loaded_;
}

void BluezBus::loadAsynchronously() {
    // Marks this request so that a late reply can be recognised. If it goes out as 4 and the owner
    // then changes, ownerChanged raises the count to 5 and the new load to 6, so the reply to 4 is
    // discarded.
    const uint64_t generation = ++loadGeneration_;
    call("/", bluez_bus_detail::objectManagerInterface, "GetManagedObjects", nullptr,
         [this, generation](sd_bus_message* reply, const std::optional<BluezCallError>& error) {
             if (generation != loadGeneration_ || owner_.empty()) {
                 return;
             }
             if (error) {
                 bluez_bus_detail::logLine("[BlueZ] objects not read: " + error->message);
                 return;
             }
             readManagedObjects(reply);
             // Reading can stop on a malformed reply, and listeners hear of the service only if
             // the mirror was really filled.
             if (loaded_) {
                 publish(Change{Change::Kind::serviceLoaded, {}, {}, {}});
             }
         });
}

// Builds the new tree on the side and swaps it in only at the end. A reply that breaks off leaves
// objects_ and loaded_ as they were.
void BluezBus::readManagedObjects(sd_bus_message* reply) {
    Objects objects;
    if (sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}") < 0) {
        return;
    }
    while (sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}") > 0) {
        const char* path = nullptr;
        if (sd_bus_message_read(reply, "o", &path) < 0 || sd_bus_message_enter_container(reply, 'a', "{sa{sv}}") < 0) {
            return;
        }
        while (sd_bus_message_enter_container(reply, 'e', "sa{sv}") > 0) {
            const char* interface = nullptr;
            if (sd_bus_message_read(reply, "s", &interface) < 0) {
                return;
            }
            objects[path][interface] = readProperties(reply);
            sd_bus_message_exit_container(reply);
        }
        // Two levels are closed: the array of interfaces, then the entry for this path.
        sd_bus_message_exit_container(reply);
        sd_bus_message_exit_container(reply);
    }
    objects_ = std::move(objects);
    loaded_ = true;
}

// Treats a new owner as a loss followed by a fresh load, even if the name passes straight from one
// owner to another. The mirror is cleared before publishing, so listeners already find it empty.
void BluezBus::ownerChanged(const std::string& owner) {
    const bool wasLoaded = loaded_;
    owner_ = owner;
    loaded_ = false;
    objects_.clear();
    ++loadGeneration_;
    // Listeners that were never told of a loaded service are not told of its loss.
    if (wasLoaded) {
        bluez_bus_detail::logLine("[BlueZ] bluetoothd left the bus");
        publish(Change{Change::Kind::serviceLost, {}, {}, {}});
    }
    if (!owner_.empty()) {
        loadAsynchronously();
    }
}

void BluezBus::publish(const Change& change) {
    // A listener may add or remove listeners while it runs.
    auto listeners = listeners_;
    // Walks a copy and checks each token against the live list. A listener removed during the
    // round is skipped, and one added during it first hears the next change.
    for (const auto& [token, listener] : listeners) {
        if (listeners_.contains(token)) {
            listener(change);
        }
    }
}

// The pointer leads into the mirror and is good only until the mirror changes, so it must not be
// kept across turns of the queue.
const Value::Dictionary* BluezBus::properties(std::string_view path, std::string_view interface) const {
    auto object = objects_.find(path);
    if (object == objects_.end()) {
        return nullptr;
    }
    auto found = object->second.find(interface);
    return found == object->second.end() ? nullptr : &found->second;
}

// Null stands for a missing object, interface or property alike.
const Value* BluezBus::property(std::string_view path, std::string_view interface, std::string_view name) const {
    auto* all = properties(path, interface);
    if (!all) {
        return nullptr;
    }
    auto found = all->find(name);
    return found == all->end() ? nullptr : &found->second;
}

// With several adapters, the first in the mirror's order is the one used.
std::optional<std::string> BluezBus::adapterPath() const {
    for (const auto& [path, interfaces] : objects_) {
        if (interfaces.contains(std::string_view(adapterInterface))) {
            return path;
        }
    }
    return std::nullopt;
}

// Sends a method call to BlueZ without waiting. The append function writes the arguments, and a
// negative result from it fails the call just as a send error does.
void BluezBus::call(const std::string& path, const std::string& interface, const std::string& member,
                    const Appender& append, ReplyHandler reply) {
    sd_bus_message* message = nullptr;
    int result =
        sd_bus_message_new_method_call(bus_, &message, service, path.c_str(), interface.c_str(), member.c_str());
    if (result >= 0 && append) {
        result = append(message);
    }
    sd_bus_slot* slot = nullptr;
    auto* pending = new PendingCall{alive_, std::move(reply)};
    if (result >= 0) {
        result = sd_bus_call_async(bus_, &slot, message, &Callbacks::onReply, pending, callTimeoutMicroseconds);
    }
    // Drops only this method's reference; sd-bus holds its own while the message is queued.
    sd_bus_message_unref(message);
    // No slot took over the record, so it is deleted here once the handler has been moved out.
    if (result < 0) {
        auto handler = std::move(pending->reply);
        delete pending;
        // Reported on a later turn, as a reply would be.
        DispatchQueue::main()->async([handler, result] {
            if (handler) {
                handler(nullptr, BluezCallError{"org.freedesktop.DBus.Error.Failed", std::strerror(-result)});
            }
        });
        return;
    }
    // The destroy callback goes on before the slot is let go. A floating slot belongs to the
    // connection, so it lives on after the unref below and frees the record when it is done or the
    // connection closes.
    sd_bus_slot_set_destroy_callback(slot, &Callbacks::onPendingDestroyed);
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
}

uint64_t BluezBus::addListener(Listener listener) {
    // Tokens only count up, so a stale token can't remove a later listener.
    listeners_[++nextListener_] = std::move(listener);
    return nextListener_;
}

void BluezBus::removeListener(uint64_t token) { listeners_.erase(token); }

void BluezBus::process() {
    // A callback may drop the last outside reference to the bus; this one keeps the object alive
    // until the loop ends.
    auto keep = shared_from_this();
    while (bus_) {
        // Each call handles at most one message and returns 0 when none is left. The loop has to
        // run until then, because messages already buffered no longer make the descriptor
        // readable.
        const int result = sd_bus_process(bus_, nullptr);
        if (result == 0) {
            return;
        }
        if (result < 0) {
            bluez_bus_detail::logLine(std::string("[BlueZ] bus lost (") + std::strerror(-result) + ")");
            // A broken connection would otherwise keep waking the handler.
            source_->cancel();
            const bool wasLoaded = loaded_;
            loaded_ = false;
            owner_.clear();
            objects_.clear();
            // Listeners hear the same change as when BlueZ leaves the bus, but no reload follows,
            // since there is no connection left.
            if (wasLoaded) {
                publish(Change{Change::Kind::serviceLost, {}, {}, {}});
            }
            return;
        }
    }
}

// Turns the next complete value into a Value by calling itself for nested ones, and leaves the
// cursor behind it. At the end of a container it gives an empty Value.
Value BluezBus::readValue(sd_bus_message* message) {
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(message, &type, &contents) <= 0) {
        return Value();
    }
    switch (type) {
    // A variant leaves no trace in the result; only the value inside it is returned.
    case 'v': {
        if (sd_bus_message_enter_container(message, 'v', contents) < 0) {
            return Value();
        }
        auto value = readValue(message);
        sd_bus_message_exit_container(message);
        return value;
    }
    case 'a': {
        // Byte arrays become one Data instead of an array of numbers, and are copied because the
        // message owns the bytes.
        if (contents && std::strcmp(contents, "y") == 0) {
            const void* bytes = nullptr;
            size_t size = 0;
            if (sd_bus_message_read_array(message, 'y', &bytes, &size) < 0) {
                return Value();
            }
            return Value(Data(static_cast<const uint8_t*>(bytes), size));
        }
        if (sd_bus_message_enter_container(message, 'a', contents) < 0) {
            return Value();
        }
        if (contents && contents[0] == '{') {
            // Strips the braces from the entry type: for "{sv}" the length is 4, so 2 characters
            // are taken from the second one on, giving "sv".
            const std::string entry(contents + 1, std::strlen(contents) - 2);
            Value::Dictionary dictionary;
            while (sd_bus_message_enter_container(message, 'e', entry.c_str()) > 0) {
                // The key is read in a statement of its own because it comes first in the message,
                // and an assignment evaluates its right side before its left.
                auto key = readValue(message);
                dictionary[bluez_bus_detail::keyText(key)] = readValue(message);
                sd_bus_message_exit_container(message);
            }
            sd_bus_message_exit_container(message);
            return Value(std::move(dictionary));
        }
        Value::Array array;
        // The result is 0 only while items remain, so the loop ends at the last item and also on
        // an error.
        while (sd_bus_message_at_end(message, 0) == 0) {
            array.push_back(readValue(message));
        }
        sd_bus_message_exit_container(message);
        return Value(std::move(array));
    }
    // A struct becomes an array of its members in order, without names.
    case 'r': {
        if (sd_bus_message_enter_container(message, 'r', contents) < 0) {
            return Value();
        }
        Value::Array members;
        while (sd_bus_message_at_end(message, 0) == 0) {
            members.push_back(readValue(message));
        }
        sd_bus_message_exit_container(message);
        return Value(std::move(members));
    }
    default:
        return bluez_bus_detail::readBasic(message, type);
    }
}

// Anything but a dictionary, including a failed read, counts as having no properties.
Value::Dictionary BluezBus::readProperties(sd_bus_message* message) {
    auto value = readValue(message);
    auto* dictionary = value.dictionary();
    return dictionary ? *dictionary : Value::Dictionary{};
}

// Writes the options as a{sv}, picking each D-Bus type from the Value's type. The first failure is
// returned as a negative errno and leaves the containers open, so the message must then be
// dropped, as call does.
int BluezBus::appendOptions(sd_bus_message* message, const Value::Dictionary& options) {
    int result = sd_bus_message_open_container(message, 'a', "{sv}");
    for (const auto& [key, value] : options) {
        if (result < 0) {
            return result;
        }
        result = sd_bus_message_open_container(message, 'e', "sv");
        if (result >= 0) {
            result = sd_bus_message_append(message, "s", key.c_str());
        }
        if (result < 0) {
            return result;
        }
        switch (value.type()) {
        case Value::Type::boolean:
            // sd-bus expects a boolean argument as an int.
            result = sd_bus_message_append(message, "v", "b", *value.asBool() ? 1 : 0);
            break;
        case Value::Type::integer: {
            const int64_t number = *value.asInt();
            // Integers are sent as unsigned 16-bit, except RSSI, which is signed: -70 is accepted
            // under that key and gives -ERANGE under any other. Range checks come before the
            // casts, so a number that doesn't fit is refused, not cut short.
            if (key == "RSSI") {
                result = number < INT16_MIN || number > INT16_MAX
                             ? -ERANGE
                             : sd_bus_message_append(message, "v", "n", static_cast<int16_t>(number));
            } else {
                result = number < 0 || number > UINT16_MAX
                             ? -ERANGE
                             : sd_bus_message_append(message, "v", "q", static_cast<uint16_t>(number));
            }
            break;
        }
        case Value::Type::data: {
            auto data = *value.asData();
            result = sd_bus_message_open_container(message, 'v', "ay");
            if (result >= 0) {
                result = sd_bus_message_append_array(message, 'y', data.data(), data.size());
            }
            if (result >= 0) {
                result = sd_bus_message_close_container(message);
            }
            break;
        }
        case Value::Type::array: {
            // Arrays are sent as lists of strings, and an item that isn't text goes out as an
            // empty string.
            result = sd_bus_message_open_container(message, 'v', "as");
            if (result >= 0) {
                result = sd_bus_message_open_container(message, 'a', "s");
            }
            for (const auto& item : *value.array()) {
                if (result >= 0) {
                    result = sd_bus_message_append(message, "s", item.asString().value_or("").c_str());
                }
            }
            // Closes the array, then the variant around it.
            if (result >= 0) {
                result = sd_bus_message_close_container(message);
            }
            if (result >= 0) {
                result = sd_bus_message_close_container(message);
            }
            break;
        }
        default:
            result = sd_bus_message_append(message, "v", "s", value.asString().value_or("").c_str());
            break;
        }
        if (result >= 0) {
            // Ends this key's entry; the outer array is closed once, after the loop, which also
            // makes an empty set of options a valid empty array.
            result = sd_bus_message_close_container(message);
        }
    }
    if (result >= 0) {
        result = sd_bus_message_close_container(message);
    }
    return result;
}

} // namespace platform
