/*
 * Plays a device panel from a script: the answer is stored beforehand, runModal() returns its code
 * at once, and results() gives its devices. Settings are kept for reading back.
 */
#include "Platform/RfcommStack/SimulatedDeviceSelector.hpp"

namespace platform {

void SimulatedDeviceSelector::answerCancelled() { answer(cancelledResult, std::nullopt); }

void SimulatedDeviceSelector::answerChosen(std::vector<std::shared_ptr<RfcommDevice>> devices) {
    answer(chosenResult, std::move(devices));
}

void SimulatedDeviceSelector::answer(int32_t result, std::optional<std::vector<std::shared_ptr<RfcommDevice>>> results) {
    scriptedResult_ = result;
    scriptedResults_ = std::move(results);
}

void SimulatedDeviceSelector::setTitle(std::string title) { title_ = std::move(title); }

void SimulatedDeviceSelector::setDescriptionText(std::string text) { descriptionText_ = std::move(text); }

void SimulatedDeviceSelector::addAllowedServiceUuid(uint32_t uuid32) { allowedServiceUuids_.push_back(uuid32); }

void SimulatedDeviceSelector::setSearchAttributes(DeviceSearchAttributes attributes) {
    searchAttributes_ = attributes;
}

int32_t SimulatedDeviceSelector::runModal() {
    ++runCount_;
    // Opens up results(), which until then hides even an answer that is already scripted.
    hasRun_ = true;
    return scriptedResult_;
}

std::optional<std::vector<std::shared_ptr<RfcommDevice>>> SimulatedDeviceSelector::results() const {
    if (!hasRun_) {
        return std::nullopt;
    }
    // A copy, so the same answer can be read repeatedly and stays for later runs.
    return scriptedResults_;
}

} // namespace platform
