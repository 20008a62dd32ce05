#pragma once

#include "Tovo/Sources/DeviceType.hpp"
#include "Tovo/Sources/Transports/BLETransport.hpp"
#include "Tovo/Sources/Util/LateAnswerWait.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tovo {

// The link of the WQ5 readers' Nordic module: "$:" command lines with their
// answer line, the set-up that reads the module's name and address, and the
// pairing mode. The model classes name the GATT identifiers.
class WQ5NordicTransport : public BLETransport {
public:
    using TextCompletion = std::function<void(platform::Result<std::string>)>;
    using BoolCompletion = std::function<void(platform::Result<bool>)>;

    static constexpr std::string_view readNameCommand = "$:08000401";
    static constexpr std::string_view readAddressCommand = "$:08000406";
    static constexpr std::string_view readPairingCommand = "$:08000402";
    static constexpr std::string_view pairingOnCommand = "$:0A00040202";
    static constexpr std::string_view pairingOffCommand = "$:0A00040200";

    // What ends the module's own command lines (the readers' lines end in
    // CR LF); answers may end in CR, LF or both.
    static constexpr std::string_view lineEnd = "\r";

    using BLETransport::BLETransport;

    // The command text with the module's line end, as ASCII bytes.
    static platform::Data commandLine(std::string_view text);

    // The reader model this link serves, where a model class says so.
    virtual std::optional<DeviceType> deviceType() const { return std::nullopt; }
    // One command line (line end included) and its answer's payload; the
    // completion runs later on the main queue, once.
    virtual void sendWithResponse(const platform::Data& command, TextCompletion complete);
    virtual void readPairingMode(BoolCompletion complete);
    virtual void writePairingMode(bool enabled, Completion complete);
    // What every command line on this link, the reader driver's too, goes
    // through after a time-out.
    const std::shared_ptr<LateAnswerWait>& lateAnswerWait() const { return lateAnswer_; }

    void setup(Completion complete) override;

private:
    const std::shared_ptr<LateAnswerWait> lateAnswer_ = std::make_shared<LateAnswerWait>();
};

}  // namespace tovo
