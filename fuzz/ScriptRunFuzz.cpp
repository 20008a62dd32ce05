// The script engine's compile and run: any source compiles or gives a syntax
// error, and what compiles runs to a result or a script error within a small
// budget of steps and memory. Desktop actions and shell commands only go to
// the recording backend.

#include "fuzz/FuzzTarget.hpp"

#include "Platform/AppleScript/AppleScript.hpp"
#include "Platform/AppleScript/RecordingDesktopActions.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

BRINDLE_FUZZ_TARGET(script_run)(const uint8_t* bytes, size_t size) {
    auto script = platform::AppleScript::create(std::string(reinterpret_cast<const char*>(bytes), size));
    if (!script) return 0;
    // Set before compiling: property initial values run then too.
    script->setDesktopActions(std::make_shared<platform::RecordingDesktopActions>());
    platform::ScriptHooks hooks;
    hooks.sleep = [](double) {};
    hooks.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); };
    hooks.stepBudget = 2000;
    hooks.sizeBudget = 1 << 16;
    script->setHooks(std::move(hooks));
    if (!script->compile()) return 0;
    (void)script->execute();
    return 0;
}
