#pragma once

#include "Tovo/Sources/Transports/BoschTransport.hpp"

namespace tovo {

// The link of a Bosch instrument other than a laser meter; nothing of its
// own beyond the family's.
class BoschNonGLMTransport : public BoschTransport {
public:
    using BoschTransport::BoschTransport;
};

}  // namespace tovo
