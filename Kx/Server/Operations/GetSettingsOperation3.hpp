/*
 * Declares the request whose reply decodes into OLMAccountSettings. A caller executes it and reads
 * settings() in the success handler.
 */
#pragma once

#include "Kx/Server/Operations/GetSettingsOperation.hpp"
#include "Kx/Server/Operations/OLMAccountSettings.hpp"

namespace kx {

// The account settings, in the protocols "3.0", "3.1" and "5.0".
class GetSettingsOperation3 : public GetSettingsOperation {
public:
    static std::shared_ptr<GetSettingsOperation3> create(std::string version, std::string appVersion,
                                                         std::string tovoVersion);
    const OLMAccountSettings& settings() const { return settings_; }
    void decodeSettings(const ServerText& json) override;

private:
    using GetSettingsOperation::GetSettingsOperation;
    // Holds default values until decodeSettings() succeeds; a decode that throws leaves it
    // unchanged.
    OLMAccountSettings settings_;
};

} // namespace kx
