#pragma once

#include "Kx/Server/ServerText.hpp"
#include "Kx/Server/ServerValue.hpp"
#include "Platform/Core/Error.hpp"
#include "Platform/Core/Value.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

// One file that the cloud service lists for download, and how the local copy
// compares with it. The comparison reads two stamps kept on the local file
// (the md5 attribute and the modification time); nothing is hashed here.
class OlmDatabaseInfo {
public:
    enum class ChangesType : int64_t { full = 0, changesOnly = 1, unknown = 2 };
    enum class State : int64_t { unknown = 0, new_ = 1, changed = 2, same = 3 };

    static constexpr std::string_view md5AttributeKey = "com.carrowin.md5";

    static std::shared_ptr<OlmDatabaseInfo> create(std::string fileName, std::string modificationDate);
    // An entry from one dictionary of a file-list reply; null when it is no
    // dictionary, or a required key is missing or of another type.
    static std::shared_ptr<OlmDatabaseInfo> create(const ServerValue& dict);
    // The coded record: "fileName", "modificationDate", "fileSize", "md5",
    // "state", in that order.
    nlohmann::ordered_json json() const;
    static platform::Result<std::shared_ptr<OlmDatabaseInfo>> fromJson(const nlohmann::json& json);

    // The name the server lists: it names the local file and goes back to
    // the server whole, and reaches log lines only cut and masked; so do
    // the date, the md5 and the type, which stamp the local file and are
    // compared with its stamps.
    ServerText fileName;
    ServerText modificationDate;
    int64_t fileSize = 0;
    ServerText md5;
    ChangesType changes = ChangesType::unknown;
    std::optional<ServerText> fileType;
    State state = State::unknown;
    std::optional<platform::Error> error;

    const std::filesystem::path& tempUrl() const { return tempUrl_; }
    int64_t estimatedFileSize() const;
    // As log lines show it: the server's texts in it cut and masked.
    std::string description() const;
    // The same, added to a longer text (a list) that is cut as a whole.
    void describe(LoggedTextBuilder& text) const;

    // Compares with the local copy at `url` and sets `state`; false (state
    // kept) when there is no URL or it names another file.
    bool getState(const std::optional<std::filesystem::path>& url);
    // Stamps the file at tempUrl with the md5 text and the server's date.
    void setTempFileAttributes();

    // Equal name, md5 and date; nothing else counts.
    friend bool operator==(const OlmDatabaseInfo& lhs, const OlmDatabaseInfo& rhs) {
        return lhs.fileName == rhs.fileName && lhs.md5 == rhs.md5 && lhs.modificationDate == rhs.modificationDate;
    }
    size_t hash() const;

    static std::string name(ChangesType changes);
    static std::string name(State state);
    // A version 4 UUID in its upper-case 36-character form.
    static std::string newUuidText();

private:
    OlmDatabaseInfo(ServerText fileName, ServerText modificationDate);

    std::filesystem::path tempUrl_;
};

} // namespace kx

template <>
struct std::hash<kx::OlmDatabaseInfo> {
    size_t operator()(const kx::OlmDatabaseInfo& info) const noexcept { return info.hash(); }
};
