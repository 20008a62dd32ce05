/*
 * Gives each error kind its text while the object is being made, so what() only has to return a
 * stored string.
 */
#include "Brindle/ScriptManager/ScriptManagerError.hpp"

namespace brindle {

ScriptManagerError::ScriptManagerError(Kind kind) : kind_(kind) {
    switch (kind) {
        case Kind::noActiveScript: text_ = "No active script. Use Script Manager to set active script"; break;
        case Kind::appleScriptCreatingFailed: text_ = "Fail to create active script object."; break;
        case Kind::scriptExists: text_ = "Script with this name already exists"; break;
        // Left empty here; appleScript() composes the text from its arguments.
        case Kind::appleScriptError: break;
    }
}

// The range is written as {location, length}: "Expected end" with 12 and 3 reads "Expected end @
// {12, 3}". The code stays out of the text.
ScriptManagerError ScriptManagerError::appleScript(int code, std::string message,
                                                   std::optional<platform::TextRange> range) {
    ScriptManagerError error(Kind::appleScriptError);
    error.code_ = code;
    error.message_ = std::move(message);
    error.range_ = range;
    error.text_ = error.message_ + " @ " +
                  (range ? "{" + std::to_string(range->location) + ", " + std::to_string(range->length) + "}"
                         : std::string("no range"));
    return error;
}

}  // namespace brindle
