#pragma once

#include "Tovo/Sources/Transports/BoschTransport.hpp"

namespace tovo {

// The link of a Bosch MirX instrument; nothing of its own beyond the
// family's.
class BoschMirXTransport : public BoschTransport {
public:
    using BoschTransport::BoschTransport;
};

}  // namespace tovo
