/*
 * Obtains a group's members and managers from a JSON settings text and offers the call both with a
 * callback and as a coroutine. decodeSettings fills the operation's two lists, which the success
 * handler then reads and passes on. The coroutine form wraps the callback form and turns its error
 * into an exception.
 */
#include "Kx/Server/Operations/GetGroupMembersOperation.hpp"

#include "Kx/Server/OLMServerManager.hpp"
#include "Kx/Server/Operations/JsonReaderError.hpp"
#include "Platform/Core/Json.hpp"

#include <nlohmann/json.hpp>

namespace kx {

namespace {

// Takes the vector by value so that each string can be moved, not copied, into its ServerText.
std::vector<ServerText> texts(std::vector<std::string> read) {
    std::vector<ServerText> out;
    out.reserve(read.size());
    for (auto& text : read) out.emplace_back(std::move(text));
    return out;
}

} // namespace

std::shared_ptr<GetGroupMembersOperation> GetGroupMembersOperation::create(std::string appVersion,
                                                                           std::string tovoVersion) {
    return std::shared_ptr<GetGroupMembersOperation>(
        new GetGroupMembersOperation("4.1", std::move(appVersion), std::move(tovoVersion)));
}

void GetGroupMembersOperation::decodeSettings(const ServerText& json) {
    // Decoding goes into local lists first. If the managers turn out malformed after the members
    // were read, the operation keeps both of its earlier lists. A missing key leaves its list
    // empty.
    std::vector<ServerText> members;
    std::vector<ServerText> managers;
    try {
        const auto object = platform::parseJson(json.wholeUnmasked());
        // Without this check an array or a number would pass as two empty lists, because find
        // returns end() on anything but an object.
        if (!object.is_object()) {
            throw nlohmann::json::type_error::create(302, "type must be object, but is " +
                                                              std::string(object.type_name()), nullptr);
        }
        // Both keys are optional: null is their absence, as the platform's
        // decoder reads an optional.
        if (const auto found = object.find("Group members"); found != object.end() && !found->is_null()) {
            // A single element that is not a string makes get throw, which refuses the whole text.
            members = texts(found->get<std::vector<std::string>>());
        }
        if (const auto found = object.find("Group managers"); found != object.end() && !found->is_null()) {
            managers = texts(found->get<std::vector<std::string>>());
        }
    } catch (const nlohmann::json::exception& error) {
        throw jsonReaderError(error);
    }
    members_ = std::move(members);
    managers_ = std::move(managers);
}

void OLMServerManager::downloadGroupMembers(
    const std::string& appVer, const std::string& tovoVer,
    std::function<void(std::expected<GroupMembers, platform::Error>)> complete) {
    auto operation = GetGroupMembersOperation::create(appVer, tovoVer);
    // Both handlers need the completion, so they share one copy; moving it into the first would
    // leave nothing for the second.
    auto shared = std::make_shared<decltype(complete)>(std::move(complete));
    // The success handler is installed on the operation itself, so a strong pointer captured there
    // would form a cycle and keep the operation alive.
    std::weak_ptr<GetGroupMembersOperation> weak = operation;
    operation->setFailureHandler([shared](platform::Error error) { (*shared)(std::unexpected(std::move(error))); });
    operation->setSuccessHandler([shared, weak] {
        // Managers come first here, the reverse of the order in decodeSettings.
        if (auto self = weak.lock()) (*shared)(GroupMembers{self->managers(), self->members()});
    });
    defaultManager().execute(operation);
}

// The lambda refers to the parameters by reference, which holds because they are taken by value
// and live in the coroutine's frame across the wait.
platform::Task<OLMServerManager::GroupMembers> OLMServerManager::downloadGroupMembers(std::string appVer,
                                                                                    std::string tovoVer) {
    auto result = co_await platform::CallbackAwaiter<std::expected<GroupMembers, platform::Error>>(
        [&appVer, &tovoVer](std::function<void(std::expected<GroupMembers, platform::Error>)> done) {
            downloadGroupMembers(appVer, tovoVer, std::move(done));
        });
    if (!result) throw std::move(result).error();
    co_return std::move(*result);
}

} // namespace kx
