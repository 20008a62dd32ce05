/*
 * Brings up a gauge's Bluetooth LE link and turns its binary readings into text. Connecting runs
 * as a chain of callbacks that finds the characteristics, reads type, units and serial number,
 * then switches the readings on, and the first failed step ends it. The type and units stored on
 * the way decide how formattedReading later cuts up the receive buffer, so they have to be read
 * before a reading is decoded. A repeating timer writes to the gauge while the link is up, and the
 * ways of ending or failing a connection stop it.
 */
#include "Tovo/Sources/Transports/PosiTector6000Transport.hpp"

#include "Kx/Bluetooth/Peripheral.hpp"
#include "Platform/BleStack/BleCharacteristic.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/TimerSource.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>

namespace tovo {

namespace posi_tector_6000_transport_detail {
namespace {

using platform::BleUuid;
using platform::Data;

// The text must be a well-formed UUID, because the optional is unwrapped without a check. Pass
// literals only, not text that arrives at run time.
BleUuid gaugeUuid(std::string_view text) { return *BleUuid::fromString(text); }

// Indexed by raw value minus 1, so the order must follow ProbeType exactly: ah is 24 and finds
// "AH" at index 23. Some names occur twice, such as "FTS" for 14 and 27, so a name can't be turned
// back into a type.
constexpr std::array<std::string_view, 74> probeNames{
    "F",     "N",     "FN",    "FT",    "FS",    "NS",     "FNS",   "F0S",   "F45S",  "F90S",  "N0S",  "N45S",
    "N90S",  "FTS",   "NTS",   "FNTS",  "FHS",   "NHS",    "FRS",   "NRS",   "FNRS",  "SPFS",  "NAS",  "AH",
    "DPM",   "UTS",   "FTS",   "FNTS",  "UCA",   "UCB",    "UCC",   "UCD",   "FKS",   "FP",    "NP",   "FNP",
    "FW",    "NW",    "FNW",   "NKS",   "PC",    "SPG",    "UTG-C", "UTG-M", "200-B", "200-C", "200-D", "FTHS",
    "FLS",   "FNGS",  "FHXS",  "RTR-H", "RTR-P", "DPM",    "FXS",   "SPG-CS", "ATA", "SHD-D", "SHD-A", "FNDS",
    "SST",   "DPM-A", "DPM-D", "SPG-TS", "RTR-3D", "DPM-IR", "IRT", "CMMIS", "DPMR", "BHI",  "UTG-P", "SPG-OS",
    "UTG-M", "UTG-CLF"};

// Indexed by the raw value itself, from 0, unlike the probe names: 0 is "mils" and 5 is "F". A new
// unit has to go into ProbeUnits at the same position, and the size of this array is also the
// range check in probeUnitsFor.
constexpr std::array<std::string_view, 36> unitTexts{
    "mils",  "microns", "mm",     "inch",        "C",            "F",         "%",          "/inch^2",
    "/mm^2", "psi",     "MPa",    "N/mm^2",      "N",            "s",         "psi/s",      "MPa/s",
    "N/mm^2/s", "N/s",  "Shore D", "Shore A",    "barcol",       "uS/cm",     "mg NaCl/m^2", "ug NaCl/cm^2",
    "mg Cl/m^2", "ug Cl/cm^2", "ml", "1/mm",     "1/cm",         "1/in",      "m/s",        "ft/s",
    "km/hr", "mph",     "kn",     "ft/min"};

// The ways a reading's bytes can be arranged. A new one needs its length in minimumBytes and its
// offsets in formattedReading, and the two must agree.
enum class Layout { single, dewPoint, layers, replicaTape, hardnessPair, duplex, none };

Layout layoutFor(std::optional<PosiTector6000Transport::ProbeType> type) {
    using P = PosiTector6000Transport::ProbeType;
    // The type is empty when it was not read or its byte is not a known value; without it the
    // offsets can't be chosen, so nothing is decoded.
    if (!type) {
        return Layout::none;
    }
    switch (*type) {
    case P::ah: case P::dpm25: case P::dpm54: case P::dpmd: case P::dpmir: case P::dpmr: return Layout::dewPoint;
    case P::t200b: case P::t200c: case P::t200d: return Layout::layers;
    case P::rtrh: case P::rtrp: return Layout::replicaTape;
    case P::shdd: case P::shda: return Layout::hardnessPair;
    case P::fnds: return Layout::duplex;
    case P::ata: case P::sst: case P::dpma: case P::rtr3d: case P::cmmis: return Layout::none;
    // A type not listed above is decoded as a single value, so one added to ProbeType lands here
    // unless it gets a case of its own.
    default: return Layout::single;
    }
}

// Each length is the highest offset formattedReading reads, plus one. For dewPoint that is four
// floats in bytes 0 to 15 and four decimals bytes in 16 to 19, hence 20. This is the only bounds
// check before the bytes are indexed, so a length set too low would let a short reading be read
// past its end.
size_t minimumBytes(Layout layout) {
    switch (layout) {
    case Layout::single: return 6;
    case Layout::dewPoint: return 20;
    case Layout::layers: return 15;
    case Layout::replicaTape: return 9;
    case Layout::hardnessPair: return 10;
    case Layout::duplex: return 10;
    case Layout::none: break;
    }
    // Zero would let any buffer through, so the caller has to test for Layout::none separately.
    return 0;
}

// Least significant byte first: 00 00 C0 3F gives 0x3FC00000. Each byte is widened to unsigned
// before the shift, since a byte promoted to int could run into the sign bit when shifted by 24.
// The caller makes sure that four bytes exist from the offset on.
uint32_t bitsAt(const Data& bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// Reinterprets the bits and converts nothing: 0x3FC00000 becomes 1.5.
float floatAt(const Data& bytes, size_t offset) { return std::bit_cast<float>(bitsAt(bytes, offset)); }

// The IEEE pattern, so that a signalling NaN counts too and no compiler
// option can fold the test away.
bool isNotANumber(uint32_t bits) { return (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0; }

// "%.*f": the decimals byte is the precision, up to 255 digits.
std::string fixed(float value, uint8_t decimals) {
    // Formats twice: the first call only measures, as the length depends on both the value and the
    // precision. For 1.5 with 2 decimals it reports 4.
    const int precision = decimals;
    const int length = std::snprintf(nullptr, 0, "%.*f", precision, static_cast<double>(value));
    if (length <= 0) {
        return {};
    }
    // One byte more than the text, for the terminating zero snprintf writes; the resize below
    // takes it off again.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%.*f", precision, static_cast<double>(value));
    text.resize(static_cast<size_t>(length));
    return text;
}

std::string described(const platform::Result<void>& result) {
    return result ? "success(())" : "failure(" + result.error().localizedDescription() + ")";
}

}  // namespace
}  // namespace posi_tector_6000_transport_detail

namespace gauge_detail = posi_tector_6000_transport_detail;

std::optional<PosiTector6000Transport::ProbeType> PosiTector6000Transport::probeTypeFor(uint8_t rawValue) {
    // The raw values have a gap: 0 and 75 are not cases of ProbeType, while 76 is. Casting an
    // unchecked byte would give a type without a name.
    if ((rawValue >= 1 && rawValue <= 74) || rawValue == 76) {
        return static_cast<ProbeType>(rawValue);
    }
    return std::nullopt;
}

std::string_view PosiTector6000Transport::description(ProbeType type) {
    const auto raw = static_cast<uint8_t>(type);
    // 76 lies beyond the end of the name table, so its name is given here.
    if (raw == 76) {
        return "UTG-CA";
    }
    return raw >= 1 && raw <= 74 ? gauge_detail::probeNames[raw - 1u] : std::string_view();
}

std::optional<PosiTector6000Transport::ProbeUnits> PosiTector6000Transport::probeUnitsFor(uint8_t rawValue) {
    // The raw values start at 0 without gaps, so one upper bound is enough: 35 is the last one
    // accepted.
    if (rawValue < gauge_detail::unitTexts.size()) {
        return static_cast<ProbeUnits>(rawValue);
    }
    return std::nullopt;
}

std::string_view PosiTector6000Transport::description(ProbeUnits units) {
    const auto raw = static_cast<size_t>(units);
    return raw < gauge_detail::unitTexts.size() ? gauge_detail::unitTexts[raw] : std::string_view();
}

// This id and the six below are each parsed once, on first use, and returned by reference to a
// static, so callers may keep the reference. They differ only in the last two digits of the first
// group, which makes them easy to mix up.
const platform::BleUuid& PosiTector6000Transport::gaugeServiceUUID() {
    static const auto uuid = gauge_detail::gaugeUuid("5347aac0-fb94-11e2-a8e4-f23c91aec05e");
    return uuid;
}
const platform::BleUuid& PosiTector6000Transport::probeTypeUUID() {
    static const auto uuid = gauge_detail::gaugeUuid("5347aac1-fb94-11e2-a8e4-f23c91aec05e");
    return uuid;
}
const platform::BleUuid& PosiTector6000Transport::unitsUUID() {
    static const auto uuid = gauge_detail::gaugeUuid("5347aac8-fb94-11e2-a8e4-f23c91aec05e");
    return uuid;
}
const platform::BleUuid& PosiTector6000Transport::serialNumberUUID() {
    static const auto uuid = gauge_detail::gaugeUuid("5347aac2-fb94-11e2-a8e4-f23c91aec05e");
    return uuid;
}
const platform::BleUuid& PosiTector6000Transport::readingsUUID() {
    static const auto uuid = gauge_detail::gaugeUuid("5347aac7-fb94-11e2-a8e4-f23c91aec05e");
    return uuid;
}
const platform::BleUuid& PosiTector6000Transport::readingEnableUUID() {
    static const auto uuid = gauge_detail::gaugeUuid("5347aac6-fb94-11e2-a8e4-f23c91aec05e");
    return uuid;
}
const platform::BleUuid& PosiTector6000Transport::powerOffTimerResetUUID() {
    static const auto uuid = gauge_detail::gaugeUuid("5347aad1-fb94-11e2-a8e4-f23c91aec05e");
    return uuid;
}

PosiTector6000Transport::~PosiTector6000Transport() {
    // The pointer is empty if the timer was never started or has already been stopped.
    if (resetPowerOffTimer_) {
        resetPowerOffTimer_->cancel();
    }
}

void PosiTector6000Transport::connect(Completion complete) {
    setState(ConnectionState::connecting);
    // shared_from_this needs the transport to be owned by a shared_ptr, so connect can't be called
    // on one that lives on the stack or from its constructor.
    std::weak_ptr<PosiTector6000Transport> weakSelf =
        std::static_pointer_cast<PosiTector6000Transport>(shared_from_this());
    // Shared, because the nested callbacks all need the one completion and whichever step ends the
    // sequence passes it on.
    auto shared = std::make_shared<Completion>(std::move(complete));
    peripheral()->discoverCharacteristics(
        std::nullopt, gaugeServiceUUID(), [weakSelf, shared](platform::Result<kx::Characteristics> found) {
            auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            log("[tovo] discover ch result: " +
                (found ? "success(" + describe(*found) + ")" : "failure(" + found.error().localizedDescription() + ")"));
            if (!found) {
                self->finishConnection(std::unexpected(found.error()), *shared);
                return;
            }
            // Finding no readings characteristic does not end the sequence here. The notify step
            // later asks for it by UUID and reports its own result.
            for (const auto& characteristic : *found) {
                if (characteristic->uuid() == readingsUUID()) {
                    self->save(characteristic);
                    break;
                }
            }
            // Each step holds the transport weakly: one that is gone by then
            // ends the sequence without an answer.
            const auto failed = [weakSelf, shared](const platform::Result<void>& result) {
                // Returns true when the step failed, after the connection has been finished with
                // that error; the caller then only has to return.
                if (result) {
                    return false;
                }
                if (auto self = weakSelf.lock()) {
                    self->finishConnection(std::unexpected(result.error()), *shared);
                }
                return true;
            };
            // The steps run one after another, each started from the answer of the one before.
            // Enabling comes last, so that type and units have been asked for before the gauge is
            // told to send readings.
            self->readProbeType([weakSelf, shared, failed](platform::Result<void> typeRead) {
                auto self = weakSelf.lock();
                // A transport that is gone is tested first; `failed` then deals with an error. A
                // value that was too short counts as success in readProbe, so it does not stop the
                // connection.
                if (!self || failed(typeRead)) {
                    return;
                }
                self->readUnits([weakSelf, shared, failed](platform::Result<void> unitsRead) {
                    auto self = weakSelf.lock();
                    if (!self || failed(unitsRead)) {
                        return;
                    }
                    self->readSerialNumber([weakSelf, shared, failed](platform::Result<void> serialRead) {
                        auto self = weakSelf.lock();
                        if (!self || failed(serialRead)) {
                            return;
                        }
                        self->setReadingEnabled([weakSelf, shared, failed](platform::Result<void> enabled) {
                            auto self = weakSelf.lock();
                            if (!self || failed(enabled)) {
                                return;
                            }
                            self->observePeripheral(true);
                            self->setResetPowerOffTimarEnabled(true);
                            // Has to come before finishConnection, which reports the connection:
                            // whoever is told of it should not find readings of an earlier link in
                            // the buffer.
                            self->dropReceivedBeforeConnect();
                            self->finishConnection({}, *shared);
                        });
                    });
                });
            });
        });
}

// Readings from before the switch that enabled them belong to no reading
// the device asked for: a link connected again drops what its last
// connection left.
void PosiTector6000Transport::dropReceivedBeforeConnect() {
    // Filled in by the callback through a reference to this local and read right after the call,
    // so updateReceivedData has to run the callback before it returns.
    size_t dropped = 0;
    updateReceivedData([&dropped](platform::Data buffer) {
        dropped = buffer.size();
        return platform::Data();
    });
    if (dropped > 0) {
        log("[tovo] dropped " + std::to_string(dropped) + " received bytes that came before the readings were switched on");
    }
}

void PosiTector6000Transport::readProbe(const platform::BleUuid& characteristic, std::string_view name, size_t minimum,
                                        std::function<void(const platform::Data&)> take, Completion complete) {
    std::weak_ptr<PosiTector6000Transport> weakSelf =
        std::static_pointer_cast<PosiTector6000Transport>(shared_from_this());
    // A copy, because the answer comes after this call has returned and the view's characters need
    // not live that long.
    const std::string label(name);
    peripheral()->readValue(characteristic, gaugeServiceUUID(),
                            [weakSelf, label, minimum, take, complete](platform::Result<platform::Data> value) {
                                // Held while `take` writes into it.
                                auto self = weakSelf.lock();
                                if (!self) {
                                    return;
                                }
                                if (!value) {
                                    log("[tovo] [PosiTector] " + label +
                                        " read failure: " + value.error().localizedDescription());
                                    complete(std::unexpected(value.error()));
                                    return;
                                }
                                // `take` indexes the value without checks of its own, so `minimum`
                                // must cover the highest byte it reads. A shorter value is logged
                                // and completes as a success, leaving the member it would have set
                                // as it was.
                                if (value->size() < minimum) {
                                    log("[tovo] [PosiTector] " + label + " response is empty");
                                    complete({});
                                    return;
                                }
                                take(*value);
                                complete({});
                            });
}

void PosiTector6000Transport::readProbeType(Completion complete) {
    // Capturing the bare `this` works only because readProbe holds a strong reference while it
    // runs the callback; the same goes for the two reads below.
    readProbe(probeTypeUUID(), "type", 1, [this](const platform::Data& value) {
        // Only the first byte counts. An unknown one empties probeType, and formattedReading then
        // discards the readings instead of guessing a layout.
        probeType = probeTypeFor(value[0]);
        log("[tovo] [PosiTector] self.probeType = " +
            (probeType ? std::string(description(*probeType)) : std::string("nil")));
    }, std::move(complete));
}

void PosiTector6000Transport::readUnits(Completion complete) {
    readProbe(unitsUUID(), "units", 1, [this](const platform::Data& value) {
        // Unknown units do not stop a reading from being decoded: its number is posted with an
        // empty unit text.
        probeUnits = probeUnitsFor(value[0]);
        log("[tovo] [PosiTector] self.probeUnits = " +
            (probeUnits ? std::string(description(*probeUnits)) : std::string("nil")));
    }, std::move(complete));
}

void PosiTector6000Transport::readSerialNumber(Completion complete) {
    readProbe(serialNumberUUID(), "serial", 3, [this](const platform::Data& value) {
        // Three bytes, lowest first: 1, 2, 3 gives 1 + 512 + 196608 = 197121.
        probeSerialNumber = int64_t{value[0]} + 256 * int64_t{value[1]} + 65536 * int64_t{value[2]};
        log("[tovo] [PosiTector] serial = " + std::to_string(*probeSerialNumber));
    }, std::move(complete));
}

void PosiTector6000Transport::setReadingEnabled(Completion complete) {
    std::weak_ptr<PosiTector6000Transport> weakSelf =
        std::static_pointer_cast<PosiTector6000Transport>(shared_from_this());
    // Subscribes first and tells the gauge to send only once that has been answered; the other way
    // round, a reading sent in between could be missed.
    peripheral()->setNotifyValue(
        true, readingsUUID(), gaugeServiceUUID(), [weakSelf, complete](platform::Result<bool> notifying) {
            auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            log("[tovo] [PosiTector] set notify result: " +
                (notifying ? std::string("success(") + (*notifying ? "true" : "false") + ")"
                           : "failure(" + notifying.error().localizedDescription() + ")"));
            // Only an error ends the step; the flag in a successful answer is logged and has no
            // further effect.
            if (!notifying) {
                complete(std::unexpected(notifying.error()));
                return;
            }
            self->peripheral()->writeValue(readingEnableUUID(), gaugeServiceUUID(), platform::Data{0x01},
                                           platform::BleWriteType::withResponse,
                                           [weakSelf, complete](platform::Result<void> written) {
                                               // Only tests whether the transport still exists; if
                                               // it does not, the completion is not called.
                                               if (!weakSelf.lock()) {
                                                   return;
                                               }
                                               log("[tovo] [PosiTector] set reading enabled result: " +
                                                   gauge_detail::described(written));
                                               complete(written);
                                           });
        });
}

void PosiTector6000Transport::setResetPowerOffTimarEnabled(bool enabled) {
    // Any earlier timer goes first, even when enabling, so that a second call replaces it instead
    // of leaving two running. Clearing the pointer matters too, as isResetPowerOffTimerRunning
    // looks at nothing else.
    if (resetPowerOffTimer_) {
        resetPowerOffTimer_->cancel();
        resetPowerOffTimer_.reset();
    }
    if (!enabled) {
        return;
    }
    resetPowerOffTimer_ = platform::TimerSource::create(platform::DispatchQueue::main());
    std::weak_ptr<PosiTector6000Transport> weakSelf =
        std::static_pointer_cast<PosiTector6000Transport>(shared_from_this());
    // The transport owns the timer and the timer its handler, so a strong reference in here would
    // be a cycle that keeps the transport alive.
    resetPowerOffTimer_->setEventHandler([weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->resetPowerOff();
        }
    });
    resetPowerOffTimer_->schedule(resetPowerOffInterval, resetPowerOffInterval);
    resetPowerOffTimer_->resume();
}

void PosiTector6000Transport::resetPowerOff() {
    // A link that went without a disconnect of ours: a write now would open
    // it again, so the timer ends here.
    if (state() != ConnectionState::connected || peripheral()->state() != platform::BlePeripheralState::connected) {
        log("[tovo] [PosiTector] link gone, reset power off stopped");
        setResetPowerOffTimarEnabled(false);
        return;
    }
    log("[tovo] [PosiTector] reset power off");
    // The result is ignored on purpose: if a write fails while the link stays up, the next tick
    // writes again.
    peripheral()->writeValue(powerOffTimerResetUUID(), gaugeServiceUUID(), platform::Data{0x01},
                             platform::BleWriteType::withResponse, [](platform::Result<void>) {});
}

void PosiTector6000Transport::disconnect(Completion complete) {
    // Stopped before the base class takes the link down, so that no tick writes to a link that is
    // being closed.
    setResetPowerOffTimarEnabled(false);
    BLETransport::disconnect(std::move(complete));
}

void PosiTector6000Transport::cancelConnection() {
    // Cancelling can also hit a connection that is already up, whose timer is running by then;
    // without a timer the call does nothing.
    setResetPowerOffTimarEnabled(false);
    BLETransport::cancelConnection();
}

void PosiTector6000Transport::finishConnection(platform::Result<void> result, Completion complete) {
    // A failed attempt must not leave a timer running, including one from an earlier connection.
    // On success the timer that connect has just started is kept.
    if (!result) {
        setResetPowerOffTimarEnabled(false);
    }
    BLETransport::finishConnection(std::move(result), std::move(complete));
}

std::optional<std::string> PosiTector6000Transport::formattedReading(bool postOnlyNumbers, size_t* dropped) {
    platform::Data bytes;
    // Takes the whole buffer before anything is checked, so bytes that can't be decoded are used
    // up as well and can't shift the offsets of the next reading.
    updateReceivedData([&bytes](platform::Data buffer) {
        bytes = std::move(buffer);
        return platform::Data();
    });
    const auto layout = gauge_detail::layoutFor(probeType);
    // Longer buffers pass, and bytes beyond the layout are left out of the text. After this check
    // the offsets used below all lie inside the buffer.
    if (layout == gauge_detail::Layout::none || bytes.size() < gauge_detail::minimumBytes(layout)) {
        // Adds to the count instead of setting it, so a caller can total several calls and has to
        // give it a starting value.
        if (dropped) {
            *dropped += bytes.size();
        }
        return std::nullopt;
    }
    const std::string u = probeUnits ? std::string(description(*probeUnits)) : std::string();
    // Takes the offset of a float and the offset of the byte with its decimals. With 00 00 C0 3F
    // at 0 and 2 at 4, value(0, 4) is "1.50".
    const auto value = [&](size_t offset, size_t decimalsAt) {
        return gauge_detail::fixed(gauge_detail::floatAt(bytes, offset), bytes[decimalsAt]);
    };
    switch (layout) {
    case gauge_detail::Layout::single: {
        if (postOnlyNumbers) {
            return value(0, 4);
        }
        // Any byte other than 0 or 1 gives a blank in place of the letter. With 0 here, a value of
        // "1.50" and mils, the text is "F 1.50 mils".
        const std::string mode = bytes[5] == 0 ? "F" : bytes[5] == 1 ? "N" : " ";
        return mode + " " + value(0, 4) + " " + u;
    }
    case gauge_detail::Layout::dewPoint: {
        // The wet bulb temperature is not among the bytes but worked out from air temperature,
        // humidity and dew point. Having no decimals byte of its own, it is printed with that of
        // the air temperature, byte 16.
        const float wetBulb =
            wetBulbTemperature(gauge_detail::floatAt(bytes, 0), gauge_detail::floatAt(bytes, 8), gauge_detail::floatAt(bytes, 12));
        const std::string tw = gauge_detail::fixed(wetBulb, bytes[16]);
        if (postOnlyNumbers) {
            return value(0, 16) + " | " + value(4, 17) + " | " + value(8, 18) + " | " + value(12, 19) + " | " + tw;
        }
        return "Ta " + value(0, 16) + " " + u + " | Ts " + value(4, 17) + " " + u + " | RH " + value(8, 18) +
               " % | Td " + value(12, 19) + " " + u + " | Tw " + tw + " " + u;
    }
    // Three floats from 0, 4 and 8, each with its own decimals byte in 12 to 14.
    case gauge_detail::Layout::layers:
        if (postOnlyNumbers) {
            return value(0, 12) + " | " + value(4, 13) + " | " + value(8, 14);
        }
        return "Layer1 " + value(0, 12) + " " + u + " | Layer2 " + value(4, 13) + " " + u + " | Layer3 " +
               value(8, 14) + " " + u;
    // Both values share the decimals byte at 8, which is why this layout needs one byte less than
    // the two pairs below.
    case gauge_detail::Layout::replicaTape:
        if (postOnlyNumbers) {
            return value(0, 8) + " | " + value(4, 8);
        }
        return "H " + value(0, 8) + " " + u + " | HL " + value(4, 8) + " " + u;
    case gauge_detail::Layout::hardnessPair:
        if (postOnlyNumbers) {
            return value(0, 8) + " | " + value(4, 9);
        }
        return value(0, 8) + " " + u + " | " + value(4, 9) + " " + u;
    case gauge_detail::Layout::duplex:
        // Not-a-number in the second float means there is only one value to post. It then goes out
        // without the "N" label and the separator, so the text has one field instead of two.
        if (gauge_detail::isNotANumber(gauge_detail::bitsAt(bytes, 4))) {
            return postOnlyNumbers ? value(0, 8) : value(0, 8) + " " + u;
        }
        if (postOnlyNumbers) {
            return value(0, 8) + " | " + value(4, 9);
        }
        return "N " + value(0, 8) + " " + u + " | Zn " + value(4, 9) + " " + u;
    // Already returned above; the case is here so that the switch names every layout.
    case gauge_detail::Layout::none: break;
    }
    return std::nullopt;
}

// The formula works in Celsius, so Fahrenheit readings are converted on the way in and the result
// on the way out: 68 becomes 20. Any other unit, or none, is taken as Celsius.
float PosiTector6000Transport::wetBulbTemperature(float airTemperature, float relativeHumidity, float dewPoint) const {
    const bool fahrenheit = probeUnits == ProbeUnits::f;
    const float t = fahrenheit ? (airTemperature - 32.0f) * 5.0f / 9.0f : airTemperature;
    const float d = fahrenheit ? (dewPoint - 32.0f) * 5.0f / 9.0f : dewPoint;
    // The water vapour pressure in kPa: saturation pressure at the air temperature, times the
    // relative humidity. For 20 degrees and 50 % it is about 1.17.
    const float e = (relativeHumidity / 100.0f) * 0.611f * std::exp(17.27f * t / (t + 237.3f));
    // How steeply the saturation pressure rises at the dew point; 4098 is 17.27 times 237.3, from
    // the derivative of the exponential above.
    const float slope = e * 4098.0f / ((d + 237.3f) * (d + 237.3f));
    constexpr float gamma = 0.0668745f;
    // A mean of dew point and air temperature, weighted by slope and gamma, so with positive
    // weights it lies between the two. For 20 degrees, 50 % and a dew point of 9.3, slope is about
    // 0.0788 and the result about 14.2. The test avoids a division by zero, which only a negative
    // slope could cause.
    const float w = slope + gamma == 0.0f ? 0.0f : (d * slope + t * gamma) / (slope + gamma);
    return fahrenheit ? w * 9.0f / 5.0f + 32.0f : w;
}

}  // namespace tovo
