#pragma once

#include "Platform/RfcommStack/DeviceSelector.hpp"

namespace platform {

// A panel whose answer the test scripts beforehand and whose settings it
// reads back afterwards.
class SimulatedDeviceSelector : public DeviceSelector {
public:
    // Script.
    void answerCancelled();
    void answerChosen(std::vector<std::shared_ptr<RfcommDevice>> devices);
    // Any result code and result list, for answers the two above do not give.
    void answer(int32_t result, std::optional<std::vector<std::shared_ptr<RfcommDevice>>> results);

    // What the host set.
    const std::string& title() const { return title_; }
    const std::string& descriptionText() const { return descriptionText_; }
    const std::vector<uint32_t>& allowedServiceUuids() const { return allowedServiceUuids_; }
    const std::optional<DeviceSearchAttributes>& searchAttributes() const { return searchAttributes_; }
    int runCount() const { return runCount_; }

    void setTitle(std::string title) override;
    void setDescriptionText(std::string text) override;
    void addAllowedServiceUuid(uint32_t uuid32) override;
    void setSearchAttributes(DeviceSearchAttributes attributes) override;
    int32_t runModal() override;
    std::optional<std::vector<std::shared_ptr<RfcommDevice>>> results() const override;

private:
    int32_t scriptedResult_ = cancelledResult;
    std::optional<std::vector<std::shared_ptr<RfcommDevice>>> scriptedResults_;
    bool hasRun_ = false;
    int runCount_ = 0;
    std::string title_;
    std::string descriptionText_;
    std::vector<uint32_t> allowedServiceUuids_;
    std::optional<DeviceSearchAttributes> searchAttributes_;
};

} // namespace platform
