/*
 * Sets up an animal-ID reader and, for one accessory type, replaces its name with one derived from
 * its own answer. The constructor looks through the accessory's protocol strings and sets a flag;
 * setup() sends the identification request only when that flag is set. A matched answer goes
 * through nameFor(), and an unknown or missing one leaves the name as it was, so set-up does not
 * fail over it.
 */
#include "Tovo/Sources/Devices/AllflexDevice.hpp"

#include "Tovo/Sources/Transports/MFiTransport.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Sources/Util/UnacceptedAnswer.hpp"

#include <algorithm>
#include <cctype>

namespace tovo {

AllflexDevice::AllflexDevice(std::string deviceName, std::optional<std::string> name,
                             std::shared_ptr<Transport> transport)
    : Device(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::allflex);
    // The constructor's parameter has been moved from and hides the member function, hence
    // this->transport().
    auto mfi = std::dynamic_pointer_cast<MFiTransport>(this->transport());
    if (!mfi || !mfi->accessory()) {
        return;
    }
    for (std::string protocol : mfi->accessory()->protocolStrings) {
        std::transform(protocol.begin(), protocol.end(), protocol.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (protocol == "com.allflex-europe.gprplus_110" || protocol == "com.antelliq.gprplus_110") {
            isGprplus110 = true;
        }
    }
}

std::optional<std::string> AllflexDevice::nameFor(std::string_view identification) const {
    if (identification == "UNITID(GPR+)") {
        return "Global Pocket Reader™ Plus (" + serialNumber + ")";
    }
    if (identification == "UNITID(UWSR+)") {
        return "Universal Worldscan™ Reader Plus (" + serialNumber + ")";
    }
    return std::nullopt;
}

void AllflexDevice::setup(Completion complete) {
    if (!isGprplus110 || !transport()) {
        complete({});
        return;
    }
    transport()->setReadWriteTimeout(identificationTimeout);
    // At least 8 bytes means 5 of prefix, 2 of line end and one or more of identification.
    SendDataRequest::Check check = [](const platform::Data& answer) {
        return answer.size() >= 8 && answer.hasPrefix(std::string_view("id\r\r\n")) &&
               answer.hasSuffix(std::string_view("\r\n"));
    };
    std::weak_ptr<Device> weakSelf = weak_from_this();
    SendDataRequest::Completion identified = [weakSelf, complete](platform::Result<platform::Data> answer) {
        auto self = std::static_pointer_cast<AllflexDevice>(weakSelf.lock());
        if (!self) {
            return;
        }
        if (answer) {
            log("[tovo] self.readBuffer = " + answer->readableString(true));
            if (answer->size() >= 8) {
                const auto size = static_cast<int64_t>(answer->size());
                // Cuts off the 5-byte prefix and the 2-byte end: a 19-byte answer holding
                // UNITID(GPR+) gives subdata(5, 12), exactly those 12 characters.
                if (auto name = self->nameFor(answer->subdata(5, size - 7).utf8String())) {
                    self->setName(*name);
                }
            }
        }
        // An unanswered identification leaves the name; the
        // reader still works.
        complete({});
    };
    // Has to come before send(), which moves both callbacks away.
    UnacceptedAnswer::watch(check, identified);
    transport()->send(platform::Data::fromString("id\r\n"), std::move(check), std::move(identified));
}

}  // namespace tovo
