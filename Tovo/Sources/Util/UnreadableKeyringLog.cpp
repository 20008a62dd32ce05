/*
 * Logs a keyring failure once, then stays silent until reset.
 */
#include "Tovo/Sources/Util/UnreadableKeyringLog.hpp"

#include "Tovo/Sources/Util/TovoLog.hpp"

#include <utility>

namespace tovo {

UnreadableKeyringLog::UnreadableKeyringLog(std::string head, std::string fallback)
    : head_(std::move(head)), fallback_(std::move(fallback)) {}

void UnreadableKeyringLog::note(const platform::Error& error) {
    // Setting and testing in one step lets just one of several threads failing together write the
    // line.
    if (logged_.exchange(true)) {
        return;
    }
    log(head_ + " the keyring cannot be read (" + error.localizedDescription() + "): " + fallback_ + " is used");
}

void UnreadableKeyringLog::reset() { logged_ = false; }

}  // namespace tovo
