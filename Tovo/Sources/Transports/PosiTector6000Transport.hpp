#pragma once

#include "Tovo/Sources/Transports/BLETransport.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class TimerSource;
}

namespace tovo {

// The Bluetooth LE link of a coating-thickness gauge. Connecting reads the
// attached probe's type, units and serial number and switches the reading
// notifications on; while connected, a write every 30 seconds keeps the
// gauge from switching itself off. It also decodes a reading into the text
// the driver posts, in the layout the probe type gives. Main queue.
class PosiTector6000Transport : public BLETransport {
public:
    // The raw value is the position plus 1, except the last case's.
    enum class ProbeType : uint8_t {
        f = 1, n, fn, ft, fs, ns, fns, f0s, f45s, f90s, n0s, n45s, n90s, fts14, nts, fnts16, fhs, nhs, frs, nrs,
        fnrs, spfs, nas, ah, dpm25, uts, fts27, fnts28, uca, ucb, ucc, ucd, fks, fp, np, fnp, fw, nw, fnw, nks, pc,
        spg, utgc, utgm44, t200b, t200c, t200d, fths, fls, fngs, fhxs, rtrh, rtrp, dpm54, fxs, spgcs, ata, shdd,
        shda, fnds, sst, dpma, dpmd, spgts, rtr3d, dpmir, irt, cmmis, dpmr, bhi, utgp, spgos, utgm73, utgclf,
        utgca = 76,
    };
    enum class ProbeUnits : uint8_t {
        mils, microns, mm, inch, c, f, percent, perInch2, perMm2, psi, mPa, nmm2, n, s, psis, mPas, nmm2s, ns,
        shoreD, shoreA, barcol, uScm, mgNaClm2, ugNaClcm2, mgClm2, ugClcm2, ml, permm, percm, perin, ms, fts,
        kmphr, mph, kn, ftpmin,
    };
    static std::optional<ProbeType> probeTypeFor(uint8_t rawValue);
    static std::string_view description(ProbeType type);
    static std::optional<ProbeUnits> probeUnitsFor(uint8_t rawValue);
    static std::string_view description(ProbeUnits units);

    static constexpr double resetPowerOffInterval = 30.0;

    static const platform::BleUuid& gaugeServiceUUID();
    static const platform::BleUuid& probeTypeUUID();
    static const platform::BleUuid& unitsUUID();
    static const platform::BleUuid& serialNumberUUID();
    static const platform::BleUuid& readingsUUID();
    static const platform::BleUuid& readingEnableUUID();
    static const platform::BleUuid& powerOffTimerResetUUID();

    using BLETransport::BLETransport;
    ~PosiTector6000Transport() override;

    platform::BleUuid serviceUUID() const override { return gaugeServiceUUID(); }
    std::optional<platform::BleUuid> receiveCharacteristicUUID() const override { return readingsUUID(); }
    // One notification is one reading.
    bool notificationIsOneMessage() const override { return true; }

    void connect(Completion complete) override;
    void disconnect(Completion complete) override;
    void cancelConnection() override;
    void finishConnection(platform::Result<void> result, Completion complete) override;

    void readProbeType(Completion complete);
    void readUnits(Completion complete);
    void readSerialNumber(Completion complete);
    void setReadingEnabled(Completion complete);

    // Decodes the receive buffer and empties it; none when the probe has no
    // reading layout or the bytes are too few for it, and then `dropped`, if
    // given, counts the bytes that went.
    std::optional<std::string> formattedReading(bool postOnlyNumbers, size_t* dropped = nullptr);
    float wetBulbTemperature(float airTemperature, float relativeHumidity, float dewPoint) const;

    // Starts (true) or stops the keep-awake timer.
    void setResetPowerOffTimarEnabled(bool enabled);
    bool isResetPowerOffTimerRunning() const { return resetPowerOffTimer_ != nullptr; }

    std::optional<ProbeType> probeType;
    std::optional<ProbeUnits> probeUnits;
    std::optional<int64_t> probeSerialNumber;

private:
    // Reads one of the probe's characteristics; `take` runs only for a value
    // of at least `minimum` bytes, and only while the transport lives.
    void readProbe(const platform::BleUuid& characteristic, std::string_view name, size_t minimum,
                   std::function<void(const platform::Data&)> take, Completion complete);
    void resetPowerOff();
    void dropReceivedBeforeConnect();

    std::shared_ptr<platform::TimerSource> resetPowerOffTimer_;
};

}  // namespace tovo
