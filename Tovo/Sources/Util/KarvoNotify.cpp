/*
 * Turns a notify pattern into display text, a short label, command lines and JSON, and reads the
 * text and JSON forms back. The text reader is lenient and falls back to defaults, while the JSON
 * reader is strict and returns the first error it meets. On a scan, control runs from
 * postPlayingOnScanNotify through playOnScanKarvoNotifySound to sendKarvoNotify, which checks the
 * link, has commands() render the lines and gives them to the device one by one. Intervals stay in
 * units of 100 ms throughout; only the display text shows milliseconds.
 */
#include "Tovo/Sources/Util/KarvoNotify.hpp"

#include "Kx/CarrowinFoundation/StringHelpers.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Util/DecodingError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Platform/Core/Json.hpp"

#include <nlohmann/json.hpp>

#include <cinttypes>
#include <cstdio>

namespace tovo {

namespace karvo_notify_detail {
namespace {

using platform::Value;
using Item = KARVONotifySettings::Item;
using Kind = KARVONotifySettings::Kind;

// The interval in milliseconds as text; written out rather than multiplied,
// so that no stored interval can overflow.
std::string milliseconds(int64_t interval) {
    // Appending two zeros multiplies by 100, so 5 becomes "500"; zero is handled apart because it
    // would read "000".
    return interval == 0 ? "0" : std::to_string(interval) + "00";
}

// Pads to at least three digits: 5 gives "005", while 1000 keeps all four. The buffer has room for
// any 64-bit number with its sign.
std::string padded(int64_t number) {
    char text[32];
    std::snprintf(text, sizeof text, "%03" PRId64, number);
    return text;
}

// A piece without one of its markers reads that number as unreadable.
int64_t number(std::string_view piece, std::string_view open, std::string_view close, int64_t unreadable) {
    const auto text = carrowin::slice(piece, open, close);
    return text ? carrowin::toInteger(*text, unreadable) : unreadable;
}

// A piece that names an item also switches it on. Dividing by 100 undoes milliseconds():
// "on:500ms" gives 5, and "on:250ms" is cut down to 2. An unreadable interval becomes 0, whereas
// an unreadable count takes the caller's default.
Item parsedItem(std::string_view piece, Kind kind, int64_t unreadableCount) {
    return Item{true, kind, number(piece, "on:", "ms", 0) / 100, number(piece, "off:", "ms", 0) / 100,
                number(piece, "count:", ")", unreadableCount)};
}

// The words "on:", "off:", "count:" and the closing marks are what parsedItem searches for, so the
// two must change together.
std::string itemText(const Item& item) {
    return std::string(KARVONotifySettings::displayText(item.kind)) + "(on:" + milliseconds(item.onInterval) +
           "ms, off:" + milliseconds(item.offInterval) + "ms, count:" + std::to_string(item.cycleCount) + ")";
}

// Joins the enabled items, LED before beep, and lets the given function write each one. The " + "
// between them must match the separator fromString splits at.
std::string joined(const KARVONotifySettings& settings, std::string (*text)(const Item&)) {
    std::string result;
    for (const Item* item : {&settings.led, &settings.beep}) {
        if (item->enabled) {
            result += (result.empty() ? "" : " + ") + text(*item);
        }
    }
    return result;
}

// A null member is treated like a missing one. The returned pointer is borrowed from value, which
// must outlive it.
platform::Result<const Value*> member(const Value& value, std::string_view key) {
    if (!value.dictionary()) {
        return std::unexpected(DecodingError::typeMismatch("Expected to decode Dictionary but found another value."));
    }
    const Value* found = value.find(key);
    if (!found || found->isNull()) {
        return std::unexpected(DecodingError::keyNotFound(key));
    }
    return found;
}

platform::Result<int64_t> integerMember(const Value& value, std::string_view key) {
    auto found = member(value, key);
    if (!found) {
        return std::unexpected(found.error());
    }
    // Another type, such as a boolean or a text, is refused rather than converted, and the check
    // makes the dereference below valid.
    if ((*found)->type() != Value::Type::integer) {
        return std::unexpected(DecodingError::typeMismatch("Expected to decode Int for key \"" + std::string(key) + "\"."));
    }
    return *(*found)->asInt();
}

}  // namespace
}  // namespace karvo_notify_detail


// Settings

std::optional<KARVONotifySettings::Kind> KARVONotifySettings::kind(std::string_view rawValue) {
    // These texts serve twice: as "kind" in the JSON form and as the first field of a command
    // line. Changing one changes both.
    if (rawValue == "0") return Kind::green;
    if (rawValue == "1") return Kind::red;
    if (rawValue == "2") return Kind::beep;
    return std::nullopt;
}

std::string_view KARVONotifySettings::rawValue(Kind kind) {
    switch (kind) {
    case Kind::green: return "0";
    case Kind::red: return "1";
    case Kind::beep: return "2";
    }
    // Reached only by a value outside the enum. With no default case above, a compiler can warn
    // when a new kind is not handled.
    return "0";
}

std::string_view KARVONotifySettings::displayText(Kind kind) {
    switch (kind) {
    case Kind::green: return "Green";
    case Kind::red: return "Red";
    case Kind::beep: return "Beep";
    }
    return "Green";
}

// The beep item's kind is fixed here, so callers choose a kind for the LED only.
KARVONotifySettings::KARVONotifySettings(Kind led, bool enabled, int64_t on, int64_t off, int64_t count,
                                         bool beepEnabled, int64_t beepOn, int64_t beepOff, int64_t beepCount)
    : led{enabled, led, on, off, count}, beep{beepEnabled, Kind::beep, beepOn, beepOff, beepCount} {}

std::string KARVONotifySettings::description() const {
    return karvo_notify_detail::joined(*this, karvo_notify_detail::itemText);
}

std::string KARVONotifySettings::shortLabel() const {
    // The lambda captures nothing, which lets it convert to the plain function pointer that joined
    // takes.
    return karvo_notify_detail::joined(*this, [](const Item& item) {
        return std::string(displayText(item.kind)) + "(" + std::to_string(item.cycleCount) + ")";
    });
}

std::optional<KARVONotifySettings> KARVONotifySettings::fromString(std::string_view text) {
    // Both items start switched off; a recognised piece replaces its whole item, and an item with
    // no piece keeps these values.
    KARVONotifySettings settings(Kind::green, false, 5, 5, 3, false, 5, 5, 1);
    constexpr std::string_view separator = " + ";
    size_t start = 0;
    // In "Red + Beep", ten characters long, the first piece ends at 3 and the next starts at 6. No
    // further separator is found, so end becomes 10 and start 13, which ends the loop. Empty text
    // makes one pass with an empty piece.
    while (start <= text.size()) {
        const size_t end = std::min(text.find(separator, start), text.size());
        const std::string_view piece = text.substr(start, end - start);
        // Only the beginning of a piece selects the item. Unknown pieces are skipped, and a second
        // LED piece overwrites the first.
        if (piece.starts_with("Green") || piece.starts_with("Red")) {
            settings.led = karvo_notify_detail::parsedItem(piece, piece.starts_with("Green") ? Kind::green : Kind::red, 3);
        } else if (piece.starts_with("Beep")) {
            settings.beep = karvo_notify_detail::parsedItem(piece, Kind::beep, 1);
        }
        start = end + separator.size();
    }
    return settings;
}

std::optional<std::vector<platform::Data>> KARVONotifySettings::commands() const {
    std::vector<platform::Data> lines;
    for (const Item* item : {&led, &beep}) {
        if (item->enabled) {
            // A green item with on 5, off 2 and count 3 gives "$$$0,005,002,003" and a carriage
            // return; the intervals go out in units of 100 ms, not in milliseconds.
            lines.push_back(platform::Data::fromString("$$$" + std::string(rawValue(item->kind)) + "," +
                                                       karvo_notify_detail::padded(item->onInterval) + "," +
                                                       karvo_notify_detail::padded(item->offInterval) + "," +
                                                       karvo_notify_detail::padded(item->cycleCount) + "\r"));
        }
    }
    // An absent list, not an empty one, tells sendKarvoNotify that there is nothing to send.
    if (lines.empty()) {
        return std::nullopt;
    }
    return lines;
}

// Coded form

platform::Value KARVONotifySettings::Item::value() const {
    // The keys and value types must stay in step with fromValue, which requires each of them.
    return platform::Value(platform::Value::Dictionary{{"enabled", platform::Value(enabled)},
                                                       {"kind", platform::Value(rawValue(kind))},
                                                       {"onInterval", platform::Value(onInterval)},
                                                       {"offInterval", platform::Value(offInterval)},
                                                       {"cycleCount", platform::Value(cycleCount)}});
}

// Checks the members one after the other, from "enabled" to "cycleCount", and returns the error of
// the first that is missing or has the wrong type.
platform::Result<KARVONotifySettings::Item> KARVONotifySettings::Item::fromValue(const platform::Value& value) {
    auto enabled = karvo_notify_detail::member(value, "enabled");
    if (!enabled) {
        return std::unexpected(enabled.error());
    }
    // The type is settled here so that asBool can be dereferenced at the end.
    if ((*enabled)->type() != platform::Value::Type::boolean) {
        return std::unexpected(DecodingError::typeMismatch("Expected to decode Bool for key \"enabled\"."));
    }
    auto kindText = karvo_notify_detail::member(value, "kind");
    if (!kindText) {
        return std::unexpected(kindText.error());
    }
    if ((*kindText)->type() != platform::Value::Type::string) {
        return std::unexpected(DecodingError::typeMismatch("Expected to decode String for key \"kind\"."));
    }
    // A copy of the text, used both for the lookup and for the error message.
    const std::string raw = *(*kindText)->asString();
    auto decodedKind = KARVONotifySettings::kind(raw);
    if (!decodedKind) {
        return std::unexpected(DecodingError::typeMismatch("Cannot initialize Kind from invalid String value " + raw));
    }
    auto on = karvo_notify_detail::integerMember(value, "onInterval");
    if (!on) {
        return std::unexpected(on.error());
    }
    auto off = karvo_notify_detail::integerMember(value, "offInterval");
    if (!off) {
        return std::unexpected(off.error());
    }
    auto count = karvo_notify_detail::integerMember(value, "cycleCount");
    if (!count) {
        return std::unexpected(count.error());
    }
    return Item{*(*enabled)->asBool(), *decodedKind, *on, *off, *count};
}

platform::Value KARVONotifySettings::value() const {
    return platform::Value(platform::Value::Dictionary{{"led", led.value()}, {"beep", beep.value()}});
}

platform::Result<KARVONotifySettings> KARVONotifySettings::fromValue(const platform::Value& value) {
    auto ledValue = karvo_notify_detail::member(value, "led");
    if (!ledValue) {
        return std::unexpected(ledValue.error());
    }
    // The first star unwraps the result, the second follows the pointer to the member.
    auto ledItem = Item::fromValue(**ledValue);
    if (!ledItem) {
        return std::unexpected(ledItem.error());
    }
    auto beepValue = karvo_notify_detail::member(value, "beep");
    if (!beepValue) {
        return std::unexpected(beepValue.error());
    }
    auto beepItem = Item::fromValue(**beepValue);
    if (!beepItem) {
        return std::unexpected(beepItem.error());
    }
    return KARVONotifySettings(*ledItem, *beepItem);
}

std::string KARVONotifySettings::jsonText() const {
    return value().toJson().dump();
}

platform::Result<KARVONotifySettings> KARVONotifySettings::fromJson(std::string_view text) {
    auto json = platform::parseJson(text, false);
    // Catches only text that does not parse. Valid JSON of another shape, such as a list, goes on
    // to fromValue and fails there as a type mismatch.
    if (json.is_discarded()) {
        return std::unexpected(DecodingError::typeMismatch("The given data was not valid JSON."));
    }
    return fromValue(platform::Value::fromJson(json));
}

// Device interface

std::string KarvoNotifyDevice::logTag() {
    return "[tovo][" + std::string(tovo::description(notifyingDevice().deviceType())) + "] ";
}

void KarvoNotifyDevice::setOnScanKarvoNotify(const KARVONotifySettings& settings) {
    onScanKarvoNotify = settings;
}

void KarvoNotifyDevice::sendKarvoNotify(const KARVONotifySettings& settings) {
    Device& device = notifyingDevice();
    // Asked at each send and not when a pattern is stored, so a pattern set while the link does
    // not take it can still play later.
    if (!device.supportsKVN()) {
        log(logTag() + "KARVONotifySettings disabled: supportsKVN=false");
        return;
    }
    auto lines = settings.commands();
    // Happens when both items are disabled.
    if (!lines) {
        log(logTag() + "KARVONotifySettings data is empty");
        return;
    }
    log(logTag() + "send KARVONotifySettings=" + settings.description());
    // The lines keep the order from commands(), so the LED line is handed over before the beep
    // line.
    for (const auto& line : *lines) {
        device.send(line);
    }
}

void KarvoNotifyDevice::playOnScanKarvoNotifySound() {
    // A copy: a subclass's send may replace the pattern meanwhile.
    const auto settings = onScanKarvoNotify;
    // Logged even when no pattern is set, in which case "nil" appears and nothing is sent.
    log(logTag() + "play OnScan KARVONotify sound: " + (settings ? settings->description() : std::string("nil")));
    if (settings) {
        // A virtual call, so a reader's own way of sending is used for the on-scan pattern too.
        sendKarvoNotify(*settings);
    }
}

void KarvoNotifyDevice::postPlayingOnScanNotify(const std::shared_ptr<Scan>& scan) {
    // The scan is handed on before any feedback is sent, and the pattern plays whatever becomes of
    // the scan.
    notifyingDevice().post(scan, false);
    playOnScanKarvoNotifySound();
}

}  // namespace tovo
