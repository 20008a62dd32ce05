#pragma once

#include "Kx/Server/OLMServerOperation.hpp"

#include <expected>
#include <filesystem>
#include <functional>

namespace kx {

// "olm.getPicture": the picture's bytes, written over the local copy.
class GetPictureOperation : public OLMServerOperation {
public:
    using Completion = std::function<void(std::expected<void, platform::Error>)>;
    static std::shared_ptr<GetPictureOperation> create(std::string filename, const std::filesystem::path& folder,
                                                       Completion complete);

    const std::filesystem::path& localFileURL() const { return localFileURL_; }
    std::vector<KxXMLRPCValue> getParams(bool hidePasswordValue) const override;
    std::optional<HeaderFields> getAdditionalHeaderFields(bool hidePasswordValue) override;
    void storeServerResponse(const std::optional<ServerValue>& response) override;

    // A name that stays inside its folder: not empty, ".", ".." and no "/".
    static bool isSafeName(const std::string& name);

private:
    GetPictureOperation(std::string filename, const std::filesystem::path& folder, Completion complete);
    std::string filename_;
    std::filesystem::path localFileURL_;
};

} // namespace kx
