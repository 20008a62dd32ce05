/*
 * Answers console requests from memory in place of a real reader. The answer is worked out as soon
 * as send() is called, from the request and the current slots; after the delay it replaces the
 * receive buffer, is shown to the caller's check and goes to the completion. The last reply is
 * remembered to tell leftovers of an earlier answer from other received bytes.
 */
#include "Tovo/Sources/Devices/DebugKT1Device.hpp"

#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

namespace tovo {

DebugKT1Device::DebugKT1Device(std::string deviceName, std::optional<std::string> name,
                               std::shared_ptr<Transport> transport)
    : KarvoKT1Device(std::move(deviceName), std::move(name), std::move(transport)), configurations(slotCount) {}

void DebugKT1Device::send(const platform::Data& data, Check checkResponse, DataCompletion complete) {
    const auto text = data.string(platform::StringEncoding::ascii);
    if (!text) {
        if (complete) {
            complete(std::unexpected(TovoError::deviceInvalidCommand().error()));
        }
        return;
    }
    const std::string request = KT1Console::trimmed(*text);
    const std::string answer = KT1Console::answer(request, configurations, configurationIndex);
    std::weak_ptr<Device> weakSelf = weak_from_this();
    carrowin::after(replyDelay, [weakSelf, reply = KT1Console::reply(request, answer),
                                 checkResponse = std::move(checkResponse), complete = std::move(complete)] {
        auto self = std::static_pointer_cast<DebugKT1Device>(weakSelf.lock());
        // With the device gone, the caller still gets an error, so its request does not stay open.
        if (!self) {
            if (complete) {
                complete(std::unexpected(TovoError::deviceNotConnected().error()));
            }
            return;
        }
        if (self->transport()) {
            // The previous reply, still in the buffer, went to its requester;
            // anything else there is dropped under this one.
            size_t dropped = 0;
            self->transport()->updateReceivedData([&](platform::Data buffer) {
                // A buffer equal to the previous reply counts as 0 dropped bytes; 12 bytes of
                // anything else are logged as 12.
                dropped = buffer == self->lastReply_ ? 0 : buffer.size();
                return reply;
            });
            self->lastReply_ = reply;
            if (dropped > 0) {
                log("[tovo] dropped " + std::to_string(dropped) + " received bytes under the console's reply");
            }
        }
        // No check means that every reply is accepted. A refused reply is reported as a timeout
        // but stays in the receive buffer.
        const bool accepted = !checkResponse || checkResponse(reply);
        if (complete) {
            complete(accepted ? platform::Result<platform::Data>(reply)
                              : std::unexpected(TovoError::deviceOperationTimeout().error()));
        }
    });
}

}  // namespace tovo
