// libFuzzer target: any bytes given to the lexer and parser either parse or
// give a syntax error whose range lies inside the source; nothing else.

#include "fuzz/FuzzTarget.hpp"

#include "Platform/AppleScript/Parser.hpp"
#include "Platform/AppleScript/ScriptException.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

BRINDLE_FUZZ_TARGET(script_parser)(const uint8_t* data, size_t size) {
    std::string_view source(reinterpret_cast<const char*>(data), size);
    try {
        auto program = platform::ascript::Parser(source).parse();
        if (!program || !program->run.body) std::abort();
    } catch (const platform::ScriptException& e) {
        if (!e.hasRange() || e.begin() > e.end() || e.end() > size) std::abort();
    }
    return 0;
}
