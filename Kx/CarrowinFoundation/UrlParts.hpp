#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace carrowin {

// Query parameters, path trimming and scheme dropping on URL texts.
class UrlParts {
public:
    using Parameters = std::map<std::string, std::string>;

    // The query items as a map (a later item of the same name wins, an item
    // without a value removes its name); absent when the URL has no query or
    // is no valid URL.
    static std::optional<Parameters> queryParameters(std::string_view url);
    // The URL with the map's entries appended as query items. Names and
    // values are percent-encoded, "&", "=", "+" and "#" included, so that a
    // value can never add items of its own. An invalid URL comes back as it
    // was.
    static std::string appendingQueryParameters(std::string_view url, const Parameters& parameters);
    static void appendQueryParameters(std::string& url, const Parameters& parameters);
    // The value of the first item of that name (case matters).
    static std::optional<std::string> queryValue(std::string_view url, std::string_view name);
    // Only the root path "/" is left; the rest of the URL stays.
    static std::string deletingAllPathComponents(std::string_view url);
    static void deleteAllPathComponents(std::string& url);
    // The text after "<scheme>://", or after "//" for a URL with a host but
    // no scheme; the URL itself when it has neither. Absent when what is left
    // is no valid URL.
    static std::optional<std::string> droppedScheme(std::string_view url);

private:
    struct Components {
        std::optional<std::string> scheme;
        std::optional<std::string> authority;
        std::string path;
        std::optional<std::string> query;
        std::optional<std::string> fragment;
        std::string text() const;
    };
    static bool isValid(std::string_view url);
    static std::optional<Components> split(std::string_view url);
    static std::string percentDecoded(std::string_view text);
    static std::string percentEncoded(std::string_view text);
};

} // namespace carrowin
