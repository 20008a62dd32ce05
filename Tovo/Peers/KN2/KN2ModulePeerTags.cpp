// The KN2 module peer's faults and the memory commands of the cards in its
// field: ISO 15693 blocks, Ultralight and NTAG pages.

#include "Tovo/Peers/KN2/KN2ModulePeer.hpp"

namespace tovo::peers {

using platform::Data;

namespace kn2_module_peer_tags_detail {
namespace {

constexpr int type2PagesPerRead = 4;

std::string resultLine(bool result) {
    return result ? "0001" : "0000";
}

// The number in the line's hex digits from `at`, `digits` long, least
// significant byte first.
int littleEndianNumber(const std::string& line, size_t at, size_t digits) {
    const Data bytes = Data::fromHex(line.substr(at, digits));
    int value = 0;
    for (size_t index = bytes.size(); index-- > 0;) {
        value = value << 8 | bytes[index];
    }
    return value;
}

// Four pages from `page` on, wrapping to page 0 past the last one as the
// cards do; none when the page does not exist or one of them is unreadable.
std::optional<Data> readType2Pages(SimulatedCard& card, int page) {
    if (page >= card.blockCount()) {
        return std::nullopt;
    }
    Data pages;
    for (int offset = 0; offset < type2PagesPerRead; ++offset) {
        const auto bytes = card.readBlock((page + offset) % card.blockCount());
        if (!bytes) {
            return std::nullopt;
        }
        pages.append(*bytes);
    }
    return pages;
}

}  // namespace
}  // namespace kn2_module_peer_tags_detail

bool KN2ModulePeer::answerTagCommand(const std::string& line, std::optional<std::string>& reply) {
    namespace detail = kn2_module_peer_tags_detail;
    for (const auto& [prefix, fault] : faults) {
        if (!line.starts_with(prefix)) {
            continue;
        }
        reply = fault == Fault::refuse        ? std::optional<std::string>("01")
                : fault == Fault::answerFalse ? std::optional<std::string>(detail::resultLine(false))
                                              : std::nullopt;
        return true;
    }
    auto* field = card && card->card ? card->card.get() : nullptr;
    if (!field) {
        return false;
    }
    if (line == "050010") {
        // Selecting the card again closes what a login opened; the search
        // itself is answered as ever.
        field->reselect();
        return false;
    }
    const bool ultralightRead = line.starts_with("0C00") || line.starts_with("2000");
    const bool ultralightWrite = line.starts_with("0C01") || line.starts_with("2001");
    if (ultralightRead && line.size() == 6) {
        const auto pages = detail::readType2Pages(*field, detail::littleEndianNumber(line, 4, 2));
        reply = pages ? "0001" + pages->hexString() : detail::resultLine(false);
        return true;
    }
    if (ultralightWrite && line.size() == 14) {
        reply = detail::resultLine(
            field->writeBlock(detail::littleEndianNumber(line, 4, 2), Data::fromHex(line.substr(6))));
        return true;
    }
    if (line.starts_with("0D07") && line.size() == 18 && line.substr(8, 2) == "04") {
        reply = detail::resultLine(
            field->writeBlock(detail::littleEndianNumber(line, 4, 4), Data::fromHex(line.substr(10))));
        return true;
    }
    return false;
}

}  // namespace tovo::peers
