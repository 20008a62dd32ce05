/*
 * Plays a card's side of a protocol of hex text lines. answer() first lets a switched function
 * misbehave, then ties the session to the card it is given and hands the parameters as bytes to
 * cardAnswer(). There the order matters: a selection sets selected_ and drops the login, a login
 * sets authenticated_, and listing, reading and writing work only after that. Multi-byte numbers
 * go least significant byte first both ways.
 */
#include "Tovo/Peers/KN2/KN2PeerDesfire.hpp"

#include "Platform/Core/Integers.hpp"

namespace tovo::peers {

using platform::Data;

namespace kn2_peer_desfire_detail {
namespace {

// The status the module gives a function it will not run.
const std::string refusedStatus = "04";
// A refusal is one status byte; a result is two, 00 for a function that ran and then the result.
const std::string answeredFalse = "0000";
const std::string answeredTrue = "0001";

// The value's bytes, least significant first, as hex.
template <std::integral T>
std::string desfireHex(uint64_t value) {
    return platform::dataOf(static_cast<T>(value), platform::Endianness::littleEndian).hexString();
}

}  // namespace
}  // namespace kn2_peer_desfire_detail

// Leaves loginCount_ alone, so logins are counted across searches.
void KN2PeerDesfire::reset() {
    selected_ = 0;
    authenticated_ = false;
}

std::optional<std::string> KN2PeerDesfire::answer(const std::string& line, SimulatedCard* card) {
    namespace detail = kn2_peer_desfire_detail;
    const std::string function = line.substr(0, 4);
    // Switches come before the session check, so a switched select or login changes neither the
    // selection nor the login count.
    if (const auto found = switches.find(function); found != switches.end()) {
        switch (found->second) {
        case Switch::refuse: return detail::refusedStatus;
        case Switch::answerFalse: return detail::answeredFalse;
        case Switch::silent: return std::nullopt;
        }
    }
    // Compared by address, and null counts as a change: a line that arrives with no card ends the
    // session even if the same card returns.
    if (card != sessionCard_) {
        reset();
        sessionCard_ = card;
    }
    if (!card || card->desfireApplications.empty()) {
        return detail::answeredFalse;
    }
    if (card->faults.desfireStatus) {
        return detail::answeredFalse;
    }
    // The fixed "00" after the function byte, then the parameters.
    return cardAnswer(function, Data::fromHex(line.size() > 6 ? line.substr(6) : std::string()), *card);
}

SimulatedCard::DesfireFile* KN2PeerDesfire::selectedFile(SimulatedCard& card, uint8_t number) const {
    return selected_ == 0 ? nullptr : card.desfireFile(selected_, number);
}

std::optional<std::string> KN2PeerDesfire::cardAnswer(const std::string& function, const Data& parameters,
                                                      SimulatedCard& card) {
    namespace detail = kn2_peer_desfire_detail;
    const auto flag = [](bool yes) { return yes ? detail::answeredTrue : detail::answeredFalse; };
    if (function == "0F03") {
        const uint32_t aid = parameters.getInteger<uint32_t>(0, platform::Endianness::littleEndian);
        // The login ends before the parameters are checked, so a failed selection logs out too but
        // keeps the former selection. Bytes 01 00 00 00 select application 1; 0 is the card level
        // and needs no entry in the card's list.
        authenticated_ = false;
        if (parameters.size() != 4 || (aid != 0 && !card.desfireApplicationWith(aid))) {
            return detail::answeredFalse;
        }
        selected_ = aid;
        return detail::answeredTrue;
    }
    if (function == "0F04") {
        ++loginCount_;
        // Byte 0 must be 0, byte 1 is the key length, then come the key and two bytes that are not
        // looked at: a 16-byte key needs 20 bytes. The size test runs first, so the bytes read
        // after it exist. A wrong key also ends an earlier login.
        const size_t keyLength = parameters.size() >= 2 ? parameters[1] : 0;
        authenticated_ = parameters.size() == keyLength + 4 && parameters[0] == 0 &&
                         parameters.subdata(2, static_cast<int64_t>(keyLength)) == card.desfireKey;
        return flag(authenticated_);
    }
    // Unknown functions stop here too: without a login they get a false result, not the 01 at the
    // end.
    if (!authenticated_) {
        return detail::answeredFalse;
    }
    if (function == "0F00") {
        if (selected_ != 0) {
            return detail::answeredFalse;
        }
        // Applications 1 and 2 give 02, then 01000000 and 02000000.
        std::string ids = detail::desfireHex<uint8_t>(card.desfireApplications.size());
        for (const auto& application : card.desfireApplications) {
            ids += detail::desfireHex<uint32_t>(application.aid);
        }
        return detail::answeredTrue + ids;
    }
    if (function == "0F05") {
        // Every key may be changed with the master key; one key.
        return detail::answeredTrue + "0F01";
    }
    if (function == "0F06") {
        const auto* application = selected_ == 0 ? nullptr : card.desfireApplicationWith(selected_);
        if (!application) {
            return detail::answeredFalse;
        }
        std::string ids = detail::desfireHex<uint8_t>(application->files.size());
        for (const auto& file : application->files) {
            ids += detail::desfireHex<uint8_t>(file.number);
        }
        return detail::answeredTrue + ids;
    }
    if (function == "0F07") {
        const auto* file = parameters.size() == 1 ? selectedFile(card, parameters[0]) : nullptr;
        if (!file) {
            return detail::answeredFalse;
        }
        return detail::answeredTrue + detail::desfireHex<uint8_t>(file->fileType) + detail::desfireHex<uint8_t>(file->commSet) +
               detail::desfireHex<uint16_t>(file->accessRights) + detail::desfireHex<uint32_t>(file->size);
    }
    if (function == "0F08") {
        // File number, two offset bytes, length and one byte left unread: 02 10 00 08 00 asks file
        // 2 for 8 bytes from offset 16.
        const auto* file = parameters.size() == 5 ? selectedFile(card, parameters[0]) : nullptr;
        const auto bytes = file ? file->read(parameters.getInteger<uint16_t>(1, platform::Endianness::littleEndian), parameters[3])
                                : std::nullopt;
        return bytes ? detail::answeredTrue + detail::desfireHex<uint8_t>(bytes->size()) + bytes->hexString()
                     : detail::answeredFalse;
    }
    if (function == "0F09") {
        auto* file = parameters.size() >= 5 ? selectedFile(card, parameters[0]) : nullptr;
        // The data starts at byte 4 and one more byte follows it, so 3 bytes of data make 8 bytes
        // of parameters.
        const size_t length = parameters.size() >= 4 ? parameters[3] : 0;
        if (!file || parameters.size() != length + 5) {
            return detail::answeredFalse;
        }
        return flag(file->write(parameters.getInteger<uint16_t>(1, platform::Endianness::littleEndian),
                                parameters.subdata(4, static_cast<int64_t>(length))));
    }
    // The functions the simulated module does not offer.
    return std::string("01");
}

}  // namespace tovo::peers
