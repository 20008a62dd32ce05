/*
 * Builds Bluetooth errors that carry their payload twice: as typed members of the object, and as
 * plain values in the user info of the platform::Error base. The factories fill both from the same
 * argument. Once an error has been copied into a plain platform::Error the typed members are gone,
 * and from() rebuilds them from domain, code, message and user info. Both directions share the key
 * constants and the operation table, so a change to either must suit writer and reader alike.
 */
#include "Kx/Bluetooth/BluetoothError.hpp"

#include "Platform/BleStack/BleDescriptor.hpp"

#include <array>

namespace kx {
namespace {

using Operation = BluetoothError::BluetoothOperation;
using Reason = BluetoothError::BluetoothUnavailbleFailureReason;

// Read in both directions, by rawValue() and by operation(), so an operation or a text must not
// appear twice. The size has to equal the number of rows: with 13 here and 12 rows, the spare row
// would hold connectPeripheral (value 0) with an empty text, and operation("") would match it.
constexpr std::array<std::pair<Operation, std::string_view>, 12> operationTexts{{
    {Operation::connectPeripheral, "Connect peripheral"},
    {Operation::disconnectPeripheral, "Disconnect peripheral"},
    {Operation::readRSSI, "Read RSSI"},
    {Operation::discoverServices, "Discover services"},
    {Operation::discoverIncludedServices, "Discover included services"},
    {Operation::discoverCharacteristics, "Discover characteristics"},
    {Operation::discoverDescriptors, "Discover descriptors"},
    {Operation::readCharacteristic, "Read characteristic"},
    {Operation::readDescriptor, "Read descriptor"},
    {Operation::writeCharacteristic, "Write characteristic"},
    {Operation::writeDescriptor, "Write descriptor"},
    {Operation::updateNotificationStatus, "Update notification status"},
}};

// Keys under which the payload travels in the user info.
constexpr std::string_view reasonKey = "reason";
constexpr std::string_view operationKey = "operation";
// Shared by the three not-found cases; the error code tells which kind of attribute the UUIDs
// belong to.
constexpr std::string_view missingKey = "missingUUIDs";
constexpr std::string_view descriptorKey = "descriptorUUID";

// The comma goes in once some text is there, so a single UUID stands bare, texts A and B give
// "A,B", and an empty list gives an empty string.
std::string joined(const std::vector<platform::BleUuid>& uuids) {
    std::string text;
    for (const auto& uuid : uuids) {
        if (!text.empty()) {
            text += ",";
        }
        text += uuid.uuidString();
    }
    return text;
}

// Stores the full form of each UUID as text, in the given order; from() parses these strings back.
platform::Value::Dictionary missingInfo(const std::vector<platform::BleUuid>& uuids) {
    platform::Value::Array texts;
    for (const auto& uuid : uuids) {
        texts.emplace_back(uuid.fullString());
    }
    return {{std::string(missingKey), platform::Value(std::move(texts))}};
}

} // namespace

// The number of the case becomes the error code, and from() casts that code back. Inserting or
// reordering enumerators in Case therefore changes what an existing code means.
BluetoothError::BluetoothError(Case kind, std::string description, platform::Value::Dictionary userInfo)
    : platform::Error(std::string(errorDomain), static_cast<int64_t>(kind), std::move(description),
                      std::move(userInfo)),
      kind_(kind) {}

// A value without a row in the table gives an empty string, not a failure.
std::string BluetoothError::rawValue(BluetoothOperation operation) {
    for (const auto& [candidate, text] : operationTexts) {
        if (candidate == operation) {
            return std::string(text);
        }
    }
    return {};
}

std::optional<BluetoothError::BluetoothOperation> BluetoothError::operation(std::string_view rawValue) {
    for (const auto& [candidate, text] : operationTexts) {
        if (text == rawValue) {
            return candidate;
        }
    }
    return std::nullopt;
}

// The unknown reason leaves the switch for the last return, which also serves a value outside the
// enum, as a cast from an integer can produce.
std::string BluetoothError::localizedDescription(BluetoothUnavailbleFailureReason reason) {
    switch (reason) {
    case Reason::unsupported:
        return "Your iOS device does not support Bluetooth.";
    case Reason::unauthorized:
        return "Unauthorized to use Bluetooth.";
    case Reason::poweredOff:
        return "Bluetooth is disabled, enable bluetooth and try again.";
    case Reason::unknown:
        break;
    }
    return "Bluetooth is currently unavailable (unknown reason).";
}

// The reason goes into the user info as its enum number, poweredOff as 2 for instance, so the
// order of those enumerators is part of what from() relies on.
BluetoothError BluetoothError::bluetoothUnavailable(BluetoothUnavailbleFailureReason reason) {
    BluetoothError error(Case::bluetoothUnavailable, localizedDescription(reason),
                         {{std::string(reasonKey), platform::Value(static_cast<int64_t>(reason))}});
    error.reason_ = reason;
    return error;
}

// Unlike the reason, the operation travels as its table text: readRSSI puts "Read RSSI" both at
// the end of the message and under the operation key.
BluetoothError BluetoothError::operationTimedOut(BluetoothOperation operation) {
    BluetoothError error(Case::operationTimedOut, "Bluetooth operation timed out: " + rawValue(operation),
                         {{std::string(operationKey), platform::Value(rawValue(operation))}});
    error.operation_ = operation;
    return error;
}

BluetoothError BluetoothError::peripheralServiceNotFound(std::vector<platform::BleUuid> missingServicesUUIDs) {
    BluetoothError error(Case::peripheralServiceNotFound,
                         "Peripheral service(s) not found: " + joined(missingServicesUUIDs),
                         missingInfo(missingServicesUUIDs));
    // Moved only now, after message and user info were built from the list; an earlier move could
    // leave them without the UUIDs.
    error.missing_ = std::move(missingServicesUUIDs);
    return error;
}

BluetoothError BluetoothError::peripheralCharacteristicNotFound(
    std::vector<platform::BleUuid> missingCharacteristicsUUIDs) {
    BluetoothError error(Case::peripheralCharacteristicNotFound,
                         "Peripheral charac(s) not found: " + joined(missingCharacteristicsUUIDs),
                         missingInfo(missingCharacteristicsUUIDs));
    error.missing_ = std::move(missingCharacteristicsUUIDs);
    return error;
}

BluetoothError BluetoothError::peripheralDescriptorsNotFound(std::vector<platform::BleUuid> missingDescriptorsUUIDs) {
    BluetoothError error(Case::peripheralDescriptorsNotFound,
                         "Peripheral descriptor(s) not found: " + joined(missingDescriptorsUUIDs),
                         missingInfo(missingDescriptorsUUIDs));
    error.missing_ = std::move(missingDescriptorsUUIDs);
    return error;
}

BluetoothError BluetoothError::invalidDescriptorValue(std::shared_ptr<platform::BleDescriptor> descriptor) {
    // A null descriptor is accepted: a default-constructed UUID then goes into message, user info
    // and descriptorUUID(), while descriptor() stays null.
    const auto uuid = descriptor ? descriptor->uuid() : platform::BleUuid();
    BluetoothError error(Case::invalidDescriptorValue,
                         "Failed to parse value for descriptor with uuid: " + uuid.uuidString(),
                         {{std::string(descriptorKey), platform::Value(uuid.fullString())}});
    error.descriptor_ = std::move(descriptor);
    error.descriptorUuid_ = uuid;
    return error;
}

// With an empty user info, from() restores this case from its code and message alone.
BluetoothError BluetoothError::other(std::string message) {
    return BluetoothError(Case::other, std::move(message), {});
}

BluetoothError BluetoothError::scanningEndedUnexpectedly() {
    return BluetoothError(Case::scanningEndedUnexpectedly, "Your peripheral scan ended unexpectedly.", {});
}

BluetoothError BluetoothError::invalidPeripheral() {
    return BluetoothError(Case::invalidPeripheral,
                          "Invalid Bluetooth peripheral, you must rediscover this peripheral to use it again.", {});
}

BluetoothError BluetoothError::peripheralFailedToConnectReasonUnknown() {
    return BluetoothError(Case::peripheralFailedToConnectReasonUnknown,
                          "Failed to connect to your peripheral for an unknown reason.", {});
}

std::optional<BluetoothError> BluetoothError::from(const platform::Error& error) {
    // An error that still is a BluetoothError is copied whole, its descriptor object included; the
    // rebuild further down serves one that was sliced to its base.
    if (const auto* own = dynamic_cast<const BluetoothError*>(&error)) {
        return *own;
    }
    // The cast to Case needs a code from 0 to 9, so a foreign domain or a code of 10 gives
    // nothing. The upper bound names the last enumerator and must change when one is added after
    // it.
    if (error.domain() != errorDomain || error.code() < 0 ||
        error.code() > static_cast<int64_t>(Case::peripheralFailedToConnectReasonUnknown)) {
        return std::nullopt;
    }
    // Message and user info are taken over unchanged. Each lookup that follows is optional: an
    // absent key leaves its member empty, but the case stands because it comes from the code.
    BluetoothError rebuilt(static_cast<Case>(error.code()), error.message(), error.userInfo());
    const auto& info = error.userInfo();
    if (auto found = info.find(reasonKey); found != info.end()) {
        if (auto raw = found->second.asInt()) {
            rebuilt.reason_ = static_cast<Reason>(*raw);
        }
    }
    if (auto found = info.find(operationKey); found != info.end()) {
        if (auto text = found->second.asString()) {
            rebuilt.operation_ = operation(*text);
        }
    }
    if (auto found = info.find(missingKey); found != info.end()) {
        for (const auto& text : found->second.asArray().value_or(platform::Value::Array{})) {
            // Entries that do not parse are skipped, so the list can come out shorter than the
            // stored one.
            if (auto uuid = platform::BleUuid::fromString(text.asString().value_or(""))) {
                rebuilt.missing_.push_back(*uuid);
            }
        }
    }
    if (auto found = info.find(descriptorKey); found != info.end()) {
        rebuilt.descriptorUuid_ = platform::BleUuid::fromString(found->second.asString().value_or(""));
    }
    return rebuilt;
}

void raiseError(const platform::Error& error) {
    // A throw copies by static type, so throwing the parameter itself would slice a BluetoothError
    // and a handler for that type would not catch it.
    if (auto own = BluetoothError::from(error)) {
        throw *own;
    }
    throw error;
}

} // namespace kx
