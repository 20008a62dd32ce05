#pragma once

#include "Tovo/Sources/Transports/SendDataRequest.hpp"

namespace tovo {

// What a request with a plain check collected, and the check never accepted,
// goes with the request when it fails (a time-out, the link's end): the
// completion hears only of the error. watch() wraps the check and the
// completion of such a send so that the failure is logged with the count of
// those bytes. An answer that passed the cap was told by the request as it
// dropped it, and is not told again.
class UnacceptedAnswer {
public:
    static void watch(SendDataRequest::Check& check, SendDataRequest::Completion& complete);

    UnacceptedAnswer() = delete;
};

}  // namespace tovo
