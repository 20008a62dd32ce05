#include "Tovo/Sources/Util/UnacceptedAnswer.hpp"

#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <utility>

namespace tovo {

void UnacceptedAnswer::watch(SendDataRequest::Check& check, SendDataRequest::Completion& complete) {
    if (!check) {
        return;
    }
    // The check sees the whole answer so far on the link's thread; the
    // completion runs on the main queue after the request ended.
    auto seen = std::make_shared<std::atomic<size_t>>(0);
    check = [seen, inner = std::move(check)](const platform::Data& answer) {
        seen->store(answer.size());
        return inner(answer);
    };
    complete = [seen, inner = std::move(complete)](platform::Result<platform::Data> result) {
        if (!result && !TovoError::is(result.error(), TovoErrorCode::deviceBadResponse)) {
            if (const size_t collected = seen->load(); collected > 0) {
                log("[tovo] dropped " + std::to_string(collected) +
                    " received bytes of an answer the check did not accept");
            }
        }
        if (inner) {
            inner(std::move(result));
        }
    };
}

}  // namespace tovo
