#pragma once

#include "Tovo/Sources/Transports/BLETransport.hpp"
#include "Tovo/Sources/Transports/QemConnMode.hpp"
#include "Tovo/Sources/Transports/QemConnReply.hpp"
#include "Tovo/Sources/Transports/QemConnResponse.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tovo {

// The link of the maker's Bluetooth serial module. In stream mode it is a
// plain serial-style link; its mode characteristic switches it to a command
// mode in which the module answers text commands itself.
class QemConnTransport : public BLETransport {
public:
    using CommandResult = QemConnReply::CommandResult;
    using CommandCompletion = std::function<void(platform::Result<CommandResult>)>;
    using Variables = QemConnReply::Variables;
    using VariablesCompletion = std::function<void(platform::Result<Variables>)>;

    static constexpr std::string_view serviceUUIDText = "175f8f23-a570-49bd-9627-815a6a27de2a";
    static constexpr std::string_view receiveUUIDText = "cacc07ff-ffff-4c48-8fae-a9ef71b75e26";
    static constexpr std::string_view sendUUIDText = "1cce1ea8-bd34-4813-a00a-c76e028fadcb";
    static constexpr std::string_view modeCharacteristicUUIDText = "20b9794f-da1a-4d14-8014-a0fb9cefb2f7";
    // How long the module may take to list all its variables.
    static constexpr double getAllTimeout = 2.0;

    using BLETransport::BLETransport;

    QemConnMode mode() const { return mode_.load(); }
    const std::shared_ptr<platform::BleCharacteristic>& modeDataCharacteristic() const { return modeCharacteristic_; }

    platform::BleUuid serviceUUID() const override;
    std::optional<platform::BleUuid> receiveCharacteristicUUID() const override;
    std::optional<platform::BleUuid> sendCharacteristicUUID() const override;
    std::vector<platform::BleUuid> extraCharacteristicUUIDs() const override;
    void saveAdditional(const std::shared_ptr<platform::BleCharacteristic>& characteristic) override;
    void setup(Completion complete) override;

    // Callbacks run on the main queue, later.
    virtual void setQemConn(QemConnMode mode, Completion complete);
    virtual void sendQemConn(const std::string& command, CommandCompletion complete);
    // As above with a time-out of this exchange alone; the link's own
    // read/write time-out stays as it is.
    void sendQemConn(const std::string& command, std::optional<double> timeout, CommandCompletion complete);
    virtual void sendQemConnGetAll(VariablesCompletion complete);
    // Also empties the receive buffer.
    virtual Variables parseQemConnGetAll(const platform::Data& data);

    // Where the secret argument of a command begins (PIN, session key), so
    // that no log line shows it.
    static std::optional<size_t> secretArgumentOffset(std::string_view command);
    // Dotted versions compared piece by piece; -1, 0 or 1.
    static int compareVersions(std::string_view lhs, std::string_view rhs);
    static std::string printed(const platform::Result<CommandResult>& result);

private:
    // Empties the receive buffer with one line that counts it and says `why`.
    void dropReceived(std::string_view why);
    void getDeviceInfo(std::function<void()> next);
    void getFirmwareVersion(std::function<void()> next);
    std::shared_ptr<class BLESendDataRequest> makeCommandRequest(const std::string& line, std::optional<double> timeout);

    std::atomic<QemConnMode> mode_{QemConnMode::stream};
    std::shared_ptr<platform::BleCharacteristic> modeCharacteristic_;
};

}  // namespace tovo
