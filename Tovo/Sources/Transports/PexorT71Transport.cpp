/*
 * Names the one service and the two characteristics a T71 link uses. The texts are fixed literals,
 * so the service id is unwrapped without a check.
 */
#include "Tovo/Sources/Transports/PexorT71Transport.hpp"

namespace tovo {

platform::BleUuid PexorT71Transport::serviceUUID() const {
    return *platform::BleUuid::fromString("46409be5-6967-4557-8e70-784e1e55263b");
}

std::optional<platform::BleUuid> PexorT71Transport::receiveCharacteristicUUID() const {
    return platform::BleUuid::fromString("720330f4-1db7-4fd7-ae5a-87e5bd942880");
}

std::optional<platform::BleUuid> PexorT71Transport::sendCharacteristicUUID() const {
    return platform::BleUuid::fromString("708346f9-2a8f-4df6-aba8-b94625aede49");
}

}  // namespace tovo
