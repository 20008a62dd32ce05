/*
 * Plays a barcode and tag reader that takes "#@" command lines and replies over the same
 * characteristic. The base gathers written bytes into CR-ended lines and hands them to command(),
 * which updates the scan mode and sequence before it decides on a reply. Those two strings are the
 * shared state: the mode gates readTags(), and the sequence shapes what tagLine() builds.
 */
#include "Tovo/Peers/Ble/CipherLabReaderPeer.hpp"

#include "Tovo/Sources/Transports/CipherLab1800Transport.hpp"

namespace tovo::peers {

using platform::Data;

namespace cipher_lab_reader_peer_detail {

BleSerialPeer::Layout cipherLabLayout(std::string name) {
    BleSerialPeer::Layout layout;
    layout.name = std::move(name);
    layout.service = CipherLab1800Transport::cipherServiceUUID();
    layout.notifyCharacteristic = CipherLab1800Transport::cipherCharacteristicUUID();
    layout.writeCharacteristic = CipherLab1800Transport::cipherCharacteristicUUID();
    return layout;
}

}  // namespace cipher_lab_reader_peer_detail

CipherLabReaderPeer::CipherLabReaderPeer(const std::shared_ptr<platform::SimulatedBleWorld>& world, std::string name,
                                         std::vector<Tag> tags)
    : BleSerialPeer(world, cipher_lab_reader_peer_detail::cipherLabLayout(std::move(name))), tags_(std::move(tags)) {
    setLineHandler(Data{0x0D}, [this](BleSerialPeer&, const Data& line) {
        // A line that does not convert to ASCII becomes an empty string, which command() drops for
        // lack of the "#@" prefix.
        command(line.string(platform::StringEncoding::ascii).value_or(""));
    });
}

void CipherLabReaderPeer::command(const std::string& line) {
    if (!line.starts_with("#@")) {
        return;
    }
    commands_.push_back(line);
    // Cuts the two prefix bytes and the closing CR: "#@rf_scan=7" plus CR is 12 bytes, so 9 are
    // kept and the mode becomes "7". The line must still carry its CR here.
    const std::string body = line.substr(2, line.size() - 3);
    if (body.starts_with("rf_scan=")) {
        scanMode_ = body.substr(8);
    } else if (body.starts_with("dat_rfseq=")) {
        sequence_ = body.substr(10);
    }
    // Checked after the state changes, so a silent reader still records commands and switches
    // mode.
    if (silent) {
        return;
    }
    if (body == "sys_info?") {
        std::string text;
        for (const auto& part : identity) {
            text += part + "\r";
        }
        send(Data::fromString(text));
        return;
    }
    // The command that switches to mode 7 already gets this mixed reply, because the mode was
    // stored above.
    if (readsWhileAnswering && isInTestMode() && !tags_.empty()) {
        std::string text = tagLine(tags_.front()) + "OK\r";
        for (size_t index = 1; index < tags_.size(); ++index) {
            text += tagLine(tags_[index]);
        }
        send(Data::fromString(text));
        return;
    }
    send(Data::fromString("OK\r"));
}

std::string CipherLabReaderPeer::tagLine(const Tag& tag) const {
    if (sequence_.starts_with("3,4")) {
        return tag.epc + "-" + tag.userdata + "\r";
    }
    return (sequence_.starts_with("4") ? tag.userdata : tag.epc) + "\r";
}

void CipherLabReaderPeer::readTags() {
    if (!isInTestMode()) {
        return;
    }
    std::string text;
    for (const auto& tag : tags_) {
        text += tagLine(tag);
    }
    send(Data::fromString(text));
}

}  // namespace tovo::peers
