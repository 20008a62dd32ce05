#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"
#include "Platform/Core/Value.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovo {

class Device;
class Scan;

// The LED and beeper pattern a Karvo reader plays after a scan: one LED item
// (green or red) and one beep item, each with on and off times in units of
// 100 ms and a number of cycles. A plain value.
struct KARVONotifySettings {
    enum class Kind { green, red, beep };

    struct Item {
        bool enabled = false;
        Kind kind = Kind::green;
        int64_t onInterval = 5;
        int64_t offInterval = 5;
        int64_t cycleCount = 3;

        // {"enabled", "kind" (raw text), "onInterval", "offInterval", "cycleCount"}.
        platform::Value value() const;
        // Every key is required; a kind text other than "0", "1", "2" fails.
        static platform::Result<Item> fromValue(const platform::Value& value);

        friend bool operator==(const Item&, const Item&) = default;
    };

    // "0", "1", "2"; an unknown text gives none.
    static std::optional<Kind> kind(std::string_view rawValue);
    static std::string_view rawValue(Kind kind);
    // "Green", "Red", "Beep".
    static std::string_view displayText(Kind kind);

    KARVONotifySettings(Kind led, bool enabled, int64_t on, int64_t off, int64_t count, bool beepEnabled,
                        int64_t beepOn, int64_t beepOff, int64_t beepCount);
    KARVONotifySettings(Item led, Item beep) : led(led), beep(beep) {}

    // Green(on:500ms, off:200ms, count:3) + Beep(on:100ms, off:100ms, count:1);
    // only the enabled items, empty when none is.
    std::string description() const;
    // Green(3) + Beep(1).
    std::string shortLabel() const;
    bool isEmpty() const { return !led.enabled && !beep.enabled; }

    // Reads the text form back. Never fails: what cannot be read falls back
    // to the defaults (both items off).
    static std::optional<KARVONotifySettings> fromString(std::string_view text);

    // One "$$$k,ooo,fff,ccc" CR line per enabled item, the LED first; none
    // when no item is enabled.
    std::optional<std::vector<platform::Data>> commands() const;

    // The coded form: {"led": item, "beep": item}.
    platform::Value value() const;
    static platform::Result<KARVONotifySettings> fromValue(const platform::Value& value);
    std::string jsonText() const;
    static platform::Result<KARVONotifySettings> fromJson(std::string_view text);

    friend bool operator==(const KARVONotifySettings&, const KARVONotifySettings&) = default;

    Item led;
    Item beep;
};

// A reader that plays a notify pattern after each scan. The readers derive
// from Device and from this; they keep all three bodies. The lines go out
// only while the device says its link takes them (supportsKVN).
class KarvoNotifyDevice {
public:
    virtual ~KarvoNotifyDevice() = default;
    KarvoNotifyDevice(const KarvoNotifyDevice&) = delete;
    KarvoNotifyDevice& operator=(const KarvoNotifyDevice&) = delete;

    // Stores the on-scan pattern; sends nothing.
    virtual void setOnScanKarvoNotify(const KARVONotifySettings& settings);
    // Queues the pattern's lines on the device's link, no answer awaited.
    virtual void sendKarvoNotify(const KARVONotifySettings& settings);
    // Sends the on-scan pattern, when one is set.
    virtual void playOnScanKarvoNotifySound();

    // Not part of the device's options: it is not kept between runs.
    std::optional<KARVONotifySettings> onScanKarvoNotify;

protected:
    KarvoNotifyDevice() = default;

    // The reader itself.
    virtual Device& notifyingDevice() = 0;
    // The receive paths' step for each scan: post it (never triggered), then
    // play the on-scan pattern, so a filtered scan gets its feedback too.
    void postPlayingOnScanNotify(const std::shared_ptr<Scan>& scan);

private:
    std::string logTag();
};

}  // namespace tovo
