#pragma once

#include "Tovo/Sources/Devices/Device.hpp"

namespace tovo {

// The Socket Mobile barcode readers: each binary packet carries one barcode.
class SocketMobileDevice : public Device {
public:
    SocketMobileDevice(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);

    void transportReceiveNewData() override;
    bool supportsTriggerOptions() const override { return false; }
    bool canTriggerReading(TriggerReadType) const override { return false; }

    // Cuts the barcodes of the whole packets at the front of the bytes;
    // bytes that cannot begin a packet are dropped (and added to `dropped`),
    // a packet not yet whole is left as the rest.
    static std::vector<std::string> barcodes(platform::Data& bytes, size_t* dropped = nullptr);

protected:
    void endReceiving() override;

private:
    // Bytes dropped since the last packet, over as many arrivals as they
    // took: told in one line when the next packet, or the link's end, ends
    // the run.
    size_t droppedRun_ = 0;
};

}  // namespace tovo
