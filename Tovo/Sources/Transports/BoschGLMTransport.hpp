#pragma once

#include "Tovo/Sources/Transports/BoschTransport.hpp"

namespace tovo {

// The link of a Bosch GLM laser meter; nothing of its own beyond the
// family's.
class BoschGLMTransport : public BoschTransport {
public:
    using BoschTransport::BoschTransport;
};

}  // namespace tovo
