/*
 * Models a serial module that either passes bytes through to an attached device or answers text
 * commands, depending on its mode byte. received() takes writes for the stream handler in stream
 * mode and leaves the others to the base, whose completed lines reach answer() in mode 3.
 * otherWrite() changes the mode. Commands read and change the public variables map, so a set is
 * seen by the next get.
 */
#include "Tovo/Peers/Ble/QemConnModulePeer.hpp"

namespace tovo::peers {

namespace BleProperty = platform::BleProperty;
using platform::BleUuid;
using platform::Data;

namespace {

const BleUuid modeUUID = *BleUuid::fromString("20b9794f-da1a-4d14-8014-a0fb9cefb2f7");

Data line(const std::string& text) {
    Data data = Data::fromString(text);
    data.append(std::string_view("\r\n"));
    return data;
}

}  // namespace

BleSerialPeer::Layout QemConnModulePeer::moduleLayout(std::string name, bool withModeCharacteristic) {
    Layout layout;
    layout.name = std::move(name);
    layout.service = *BleUuid::fromString("175f8f23-a570-49bd-9627-815a6a27de2a");
    layout.notifyCharacteristic = *BleUuid::fromString("cacc07ff-ffff-4c48-8fae-a9ef71b75e26");
    layout.writeCharacteristic = *BleUuid::fromString("1cce1ea8-bd34-4813-a00a-c76e028fadcb");
    layout.writeProperties = BleProperty::write | BleProperty::writeWithoutResponse;
    if (withModeCharacteristic) {
        // The initial value 1 matches the initial mode, so a read before any mode write agrees
        // with it.
        layout.extraCharacteristics.push_back(platform::SimulatedCharacteristic{
            modeUUID, BleProperty::read | BleProperty::write | BleProperty::notify, Data{1}, {}, 0});
    }
    return layout;
}

Data QemConnModulePeer::framed(const std::string& command, char code, const std::string& value) {
    Data data = line(command);
    // The length counts the value and its CR LF. For "get ua b" with value "9600" the lines are
    // the echo, "R06" and "9600"; an empty value gives "R02" and an empty line.
    data.append(line(std::string("R") + code + std::to_string(value.size() + 2)));
    data.append(line(value));
    return data;
}

QemConnModulePeer::QemConnModulePeer(const std::shared_ptr<platform::SimulatedBleWorld>& world, Layout layout)
    : BleSerialPeer(world, std::move(layout)) {
    setLineHandler(Data{0x0D, 0x0A}, [this](BleSerialPeer&, const Data& raw) {
        if (mode != 3) {
            return;
        }
        // Drops the CR LF, which a gathered line still has, so that commands compare as plain
        // text.
        answer(std::string(raw.begin(), raw.end() - 2));
    });
}

void QemConnModulePeer::received(const platform::SimulatedDevice::Write& write) {
    const bool toDevice =
        !write.descriptor && layout().writeCharacteristic && write.characteristic == *layout().writeCharacteristic;
    // Without a stream handler the bytes go to the base and are gathered as lines, but the line
    // handler ignores them outside mode 3.
    if (!toDevice || mode != streamMode || !streamHandler_) {
        BleSerialPeer::received(write);
        return;
    }
    for (const auto& chunk : streamHandler_(write.value)) {
        send(chunk);
    }
}

void QemConnModulePeer::otherWrite(const platform::SimulatedDevice::Write& write) {
    if (write.characteristic != modeUUID || write.descriptor || write.value.empty()) {
        return;
    }
    // A set reportedMode also becomes the real mode: with it at 1, writing 3 notifies 1 and
    // commands stay unanswered.
    mode = reportedMode.value_or(write.value[0]);
    device()->notify(layout().service, modeUUID, Data{mode});
}

void QemConnModulePeer::answer(const std::string& command) {
    // Looked up first, so a scripted entry can replace the reply to any command, including the
    // built-in ones.
    if (auto found = scripted.find(command); found != scripted.end()) {
        Data reply = line(command);
        reply.append(found->second);
        send(reply);
        return;
    }
    // Must come before the general "get " branch, which would look for a variable named "al".
    if (command == "get al") {
        Data reply = line(command);
        reply.append(line("! # Description"));
        for (const auto& [name, value] : variables) {
            reply.append(line(name + " : " + value));
        }
        reply.append(line("#END"));
        send(reply);
        return;
    }
    if (command.starts_with("ck ")) {
        sessionKeys.push_back(command.substr(3));
        send(framed(command, '0', ""));
        return;
    }
    if (command.starts_with("get ")) {
        auto found = variables.find(command.substr(4));
        send(found == variables.end() ? framed(command, '6', "") : framed(command, '0', found->second));
        return;
    }
    if (command.starts_with("set ")) {
        // The value is the last word; the name is what lies between.
        const auto space = command.rfind(' ');
        // In "set ua b 9600" the last space is at 8, so the name is the 4 characters from 4, "ua
        // b". With no second space, as in "set x", the last space is at 3 and the check below
        // refuses it.
        const std::string name = command.substr(4, space - 4);
        if (space <= 4 || !variables.contains(name)) {
            send(framed(command, '6', ""));
            return;
        }
        variables[name] = command.substr(space + 1);
        send(framed(command, '0', ""));
        return;
    }
    send(framed(command, '3', ""));
}

}  // namespace tovo::peers
