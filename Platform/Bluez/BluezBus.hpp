#pragma once

#include "Platform/Core/Value.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace platform {

class ReadSource;

// A failed call: the D-Bus error name and BlueZ's text.
struct BluezCallError {
    std::string name;
    std::string message;
};

// One connection to the bus BlueZ lives on, served on the main queue, and a
// mirror of the objects org.bluez publishes. Both Bluetooth stacks share it.
// Main queue only.
class BluezBus : public std::enable_shared_from_this<BluezBus> {
public:
    using Interfaces = std::map<std::string, Value::Dictionary, std::less<>>;
    using Objects = std::map<std::string, Interfaces, std::less<>>;
    // `reply` lives only during the call; null when the call failed.
    using ReplyHandler = std::function<void(sd_bus_message* reply, const std::optional<BluezCallError>& error)>;
    using Appender = std::function<int(sd_bus_message* message)>;

    struct Change {
        enum class Kind {
            interfaceAdded,
            interfaceRemoved,
            propertiesChanged,
            // org.bluez left the bus; the mirror is empty.
            serviceLost,
            // org.bluez (again) owns its name and the mirror is read.
            serviceLoaded,
        };
        Kind kind;
        std::string path;
        std::string interface;
        Value::Dictionary changed;
    };
    using Listener = std::function<void(const Change&)>;

    static constexpr const char* service = "org.bluez";
    static constexpr const char* adapterInterface = "org.bluez.Adapter1";
    static constexpr const char* deviceInterface = "org.bluez.Device1";
    static constexpr const char* serviceInterface = "org.bluez.GattService1";
    static constexpr const char* characteristicInterface = "org.bluez.GattCharacteristic1";
    static constexpr const char* descriptorInterface = "org.bluez.GattDescriptor1";
    // Calls may wait on the radio for a long time; the layers' own time-outs
    // end the wait for their callers.
    static constexpr uint64_t callTimeoutMicroseconds = 600ull * 1'000'000ull;

    // An empty address opens the system bus. The mirror is read before this
    // returns, so the caller can choose a backend at start-up. Null when no
    // bus could be reached.
    static std::shared_ptr<BluezBus> open(const std::string& address = {});
    ~BluezBus();
    BluezBus(const BluezBus&) = delete;
    BluezBus& operator=(const BluezBus&) = delete;

    sd_bus* bus() const { return bus_; }
    // org.bluez owns its name and its objects were read.
    bool isServiceRunning() const { return loaded_; }
    // The unique name of org.bluez's owner; empty while it is away.
    const std::string& serviceOwner() const { return owner_; }
    const Objects& objects() const { return objects_; }
    const Value::Dictionary* properties(std::string_view path, std::string_view interface) const;
    const Value* property(std::string_view path, std::string_view interface, std::string_view name) const;
    // The first adapter's object path, in path order.
    std::optional<std::string> adapterPath() const;

    // An asynchronous method call to org.bluez. The handler runs on the main
    // queue unless the bus is gone first.
    void call(const std::string& path, const std::string& interface, const std::string& member, const Appender& append,
              ReplyHandler reply);
    uint64_t addListener(Listener listener);
    void removeListener(uint64_t token);

    // How many messages arrived so far: tests compare it to see the bus quiet.
    uint64_t receivedMessages() const { return received_; }
    // Handles whatever the connection holds.
    void process();

    // A started client connection to the bus at the address (the system
    // bus when empty) that passes file descriptors; a negative errno on
    // failure.
    static int connect(const std::string& address, sd_bus** bus);

    // Reads the next value of any D-Bus type: ay as data, dictionaries with
    // their keys as text, structs as arrays, object paths as text.
    static Value readValue(sd_bus_message* message);
    static Value::Dictionary readProperties(sd_bus_message* message);
    // a{sv} from a dictionary: text as s, bools as b, data as ay, arrays of
    // text as as, and integers as the API types them: the discovery filter's
    // RSSI as n, every other integer option (Pathloss, offset, mtu, Channel,
    // PSM, Version, Features) as q. An integer outside its type's range
    // fails with -ERANGE.
    static int appendOptions(sd_bus_message* message, const Value::Dictionary& options);

private:
    struct Callbacks;
    struct PendingCall;
    BluezBus() = default;
    bool start(const std::string& address);
    bool loadSynchronously();
    void loadAsynchronously();
    void readManagedObjects(sd_bus_message* reply);
    void ownerChanged(const std::string& owner);
    void publish(const Change& change);

    sd_bus* bus_ = nullptr;
    std::vector<sd_bus_slot*> slots_;
    std::shared_ptr<ReadSource> source_;
    std::shared_ptr<BluezBus*> alive_;
    Objects objects_;
    std::string owner_;
    bool loaded_ = false;
    uint64_t loadGeneration_ = 0;
    uint64_t received_ = 0;
    uint64_t nextListener_ = 0;
    std::map<uint64_t, Listener> listeners_;
};

} // namespace platform
