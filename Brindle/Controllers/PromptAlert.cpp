/*
 * Turns each question into an alert. The returned handler only queues a task on the main queue and
 * returns; the button pressed later calls the answer with true or false.
 */
#include "Brindle/Controllers/PromptAlert.hpp"

#include "Kx/UI/Alert.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <memory>

namespace brindle {

tovo::CarrowinDeviceManager::PromptHandler alertPromptHandler() {
    return [](const std::string& message, const std::optional<std::string>& details, const std::string& declineTitle,
              const std::string& acceptTitle, std::function<void(bool)> answer) {
        // The texts are captured by value, because the references passed in may end before the
        // task runs.
        platform::DispatchQueue::main()->async([message, details, declineTitle, acceptTitle,
                                                answer = std::move(answer)] {
            // Both buttons share the one answer.
            auto shared = std::make_shared<std::function<void(bool)>>(answer);
            // Missing details become an empty string.
            kx::Alert(message, details.value_or(""))
                .button(acceptTitle, [shared] { (*shared)(true); })
                .button(declineTitle, [shared] { (*shared)(false); })
                .show(nullptr);
        });
    };
}

}  // namespace brindle
