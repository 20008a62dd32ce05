/*
 * Fetches the list of profiles for a type, then the contents of chosen ones, and packs an app
 * version into digits for the list request. Each download creates an operation, installs its
 * completion and hands it to the default manager. The reply is parsed into a member of the
 * operation, and the success handler reads that member afterwards. The infos from the first call
 * are the input of the second, which sends their texts back unchanged.
 */
#include "Kx/CarrowinFoundation/AppInfo.hpp"
#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/Server/OLMError.hpp"
#include "Kx/Server/OLMServerManager.hpp"
#include "Kx/Server/Operations/OLMAccountSettings.hpp"
#include "Kx/Server/Operations/OLMProfileInfo.hpp"
#include "Kx/Server/Operations/OLMSimpleOperation.hpp"
#include "Kx/Server/ServerText.hpp"

#include <cstdio>

namespace kx {

namespace profile_operations_detail {
namespace {

using carrowin::base64;

std::string rawText(OLMProfileType type) { return std::to_string(static_cast<int>(type)); }

class GetProfileListOperation : public OLMSimpleOperation {
public:
    // The protocol version and the shape of ownParams depend on the same test for mobileGrid, so
    // the two must change together.
    explicit GetProfileListOperation(OLMProfileType type)
        : OLMSimpleOperation("quillbox.getProfilesList", type == OLMProfileType::mobileGrid ? "3.0" : "4.0"),
          type_(type) {}

    // The handler captures a plain this because the operation owns its handlers; a shared pointer
    // to itself would form a cycle and never be freed.
    void install(std::function<void(std::expected<std::vector<OLMProfileInfo>, platform::Error>)> complete) {
        completeWithResult<std::vector<OLMProfileInfo>>(
            std::move(complete), [this] { return profiles_.value_or(std::vector<OLMProfileInfo>{}); });
    }
    void parseServerResponse(const std::optional<ServerValue>& response) override {
        if (!response || response->type() != ServerValue::Type::array) throw OLMError::badServerResponse(response);
        std::vector<OLMProfileInfo> profiles;
        for (const auto& element : response->elements()) {
            // An element that is not a dictionary fails the whole reply, but a dictionary lacking
            // one of the four texts is merely skipped. Three dictionaries, one without "platform",
            // give two profiles.
            if (element.type() != ServerValue::Type::dictionary) throw OLMError::badServerResponse(response);
            if (auto info = OLMProfileInfo::fromValue(element)) profiles.push_back(std::move(*info));
        }
        // Stored only after the loop, so a reply that throws midway leaves no partial list behind.
        profiles_ = std::move(profiles);
    }

protected:
    std::vector<KxXMLRPCValue> ownParams(bool) const override {
        if (type_ == OLMProfileType::mobileGrid) {
            return {base64(std::string_view("1")), base64(std::string_view("iOS"))};
        }
        // The temporary strings live until the end of the full expression, so the views passed to
        // base64 stay valid.
        return {base64(std::string_view(rawText(type_))), base64(std::string_view("iOS")),
                base64(std::string_view(
                    OLMServerManager::profileVersionNumber(carrowin::AppInfo::appVersion(true))))};
    }

private:
    OLMProfileType type_;
    std::optional<std::vector<OLMProfileInfo>> profiles_;
};

class GetProfilesOperation : public OLMSimpleOperation {
public:
    GetProfilesOperation(OLMProfileType type, std::vector<OLMProfileInfo> infos)
        : OLMSimpleOperation("quillbox.getProfiles", "2.0"), type_(type), infos_(std::move(infos)) {}

    void install(std::function<void(std::expected<std::vector<ServerText>, platform::Error>)> complete) {
        completeWithResult<std::vector<ServerText>>(
            std::move(complete), [this] { return profiles_.value_or(std::vector<ServerText>{}); });
    }
    void parseServerResponse(const std::optional<ServerValue>& response) override {
        if (!response || response->type() != ServerValue::Type::array) throw OLMError::badServerResponse(response);
        std::vector<ServerText> profiles;
        for (const auto& element : response->elements()) {
            // Stricter than the list call: one element that is not a text rejects the reply, so a
            // returned list has an entry for each element received.
            if (!element.isText()) throw OLMError::badServerResponse(response);
            profiles.push_back(*element.text());
        }
        profiles_ = std::move(profiles);
    }

protected:
    std::vector<KxXMLRPCValue> ownParams(bool) const override {
        // The members of each struct go out plain, while the type beside them is base64.
        KxXMLRPCValue::Array wanted;
        for (const auto& info : infos_) {
            // Handed back to the service as it sent them.
            wanted.emplace_back(KxXMLRPCValue::Members{{"name", info.name.wholeUnmasked()},
                                                       {"appVersion", info.appVersion.wholeUnmasked()},
                                                       {"version", info.version.wholeUnmasked()},
                                                       {"platform", info.platform.wholeUnmasked()}});
        }
        return {base64(std::string_view(rawText(type_))), std::move(wanted)};
    }

private:
    OLMProfileType type_;
    std::vector<OLMProfileInfo> infos_;
    std::optional<std::vector<ServerText>> profiles_;
};

} // namespace
} // namespace profile_operations_detail

// Gives two digits per number, padded with zeros to at least four numbers: "5.2.1" becomes
// 05020100. Further numbers are not cut off, so "1.2.3.4.5" gives ten digits.
std::string OLMServerManager::profileVersionNumber(std::string_view appVersion) {
    std::vector<int64_t> numbers;
    std::string piece;
    auto take = [&] {
        // A piece that is no number, or is above 99, is dropped and the later ones move up:
        // "5.120.3" becomes 05030000.
        if (const auto number = OLMAccountSettings::parseDecimal(piece); number && *number <= 99) {
            numbers.push_back(*number);
        }
        piece.clear();
    };
    for (const char c : appVersion) {
        if (c == '.' || c == '(' || c == ')') {
            take();
        } else {
            piece += c;
        }
    }
    // The last piece has no separator after it; without this call "5.2.1" would lose its 1.
    take();
    while (numbers.size() < 4) numbers.push_back(0);
    std::string out;
    for (const auto number : numbers) {
        // Large enough for any 64-bit decimal with its sign and terminator.
        char buffer[24];
        std::snprintf(buffer, sizeof(buffer), "%02lld", static_cast<long long>(number));
        out += buffer;
    }
    return out;
}

void OLMServerManager::downloadProfileList(
    OLMProfileType type, std::function<void(std::expected<std::vector<OLMProfileInfo>, platform::Error>)> complete) {
    auto operation = std::make_shared<profile_operations_detail::GetProfileListOperation>(type);
    operation->install(std::move(complete));
    defaultManager().execute(operation);
}

void OLMServerManager::downloadProfiles(
    OLMProfileType type, const std::vector<OLMProfileInfo>& infos,
    std::function<void(std::expected<std::vector<ServerText>, platform::Error>)> complete) {
    // The operation gets its own copy of the infos, so the caller's vector need not outlive this
    // call.
    auto operation = std::make_shared<profile_operations_detail::GetProfilesOperation>(type, infos);
    operation->install(std::move(complete));
    defaultManager().execute(operation);
}

} // namespace kx
