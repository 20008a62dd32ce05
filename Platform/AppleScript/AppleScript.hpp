#pragma once

#include "Platform/AppleScript/AppleScriptError.hpp"
#include "Platform/AppleScript/Descriptor.hpp"
#include "Platform/AppleScript/DesktopActions.hpp"
#include "Platform/AppleScript/ScriptHooks.hpp"

#include <expected>
#include <memory>
#include <string>

namespace platform {

// A script made from AppleScript source: compiled once, then called as often
// as needed. Its properties and globals keep their values between calls, as a
// compiled script's do. Not thread-safe: one thread uses one object.
class AppleScript {
public:
    // Fails (returns null) for source that is not UTF-8 text or holds a NUL.
    static std::unique_ptr<AppleScript> create(std::string source);
    ~AppleScript();
    AppleScript(const AppleScript&) = delete;
    AppleScript& operator=(const AppleScript&) = delete;

    const std::string& source() const { return source_; }
    bool isCompiled() const;

    // A syntax error comes back with its number (-2741 and kin), message and
    // range. A failed compile leaves an earlier compiled form in place.
    std::expected<void, AppleScriptError> compile();

    // Runs an Apple event: the subroutine event (`ascr`/`psbr`) calls the
    // handler named by `snam` with the items of the direct-parameter list;
    // `aevt`/`oapp` runs the top-level statements. Compiles first when needed.
    // A missing handler fails with -1708 and no range.
    std::expected<Descriptor, AppleScriptError> executeAppleEvent(const Descriptor& event);
    // Runs the top-level statements and returns the last result.
    std::expected<Descriptor, AppleScriptError> execute();

    void setDesktopActions(std::shared_ptr<DesktopActions> actions);
    // Hooks left empty keep their defaults.
    void setHooks(ScriptHooks hooks);

private:
    explicit AppleScript(std::string source);
    AppleScriptError toError(const class ScriptException& e) const;

    struct Compiled;
    std::string source_;
    std::unique_ptr<Compiled> compiled_;
    std::shared_ptr<DesktopActions> actions_;
    ScriptHooks hooks_;
};

}  // namespace platform
