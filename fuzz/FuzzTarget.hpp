#pragma once

// BRINDLE_FUZZ_TARGET(name)(const uint8_t* bytes, size_t size) { ... }
//
// Under libFuzzer (scripts/fuzz.sh) every target is an executable of its own
// and the macro names libFuzzer's entry point. The test build links all
// targets into one replay executable (FuzzReplay.cpp) instead, where each
// target registers itself under its name.

#include <cstddef>
#include <cstdint>

#ifdef BRINDLE_FUZZ_REPLAY

namespace brindle::fuzz {
using Target = int (*)(const uint8_t*, size_t);
bool registerTarget(const char* name, Target target);
}  // namespace brindle::fuzz

#define BRINDLE_FUZZ_TARGET(name)                                                                   \
    static int brindle_fuzz_target_##name(const uint8_t*, size_t);                                 \
    [[maybe_unused]] static const bool brindle_fuzz_registered_##name =                             \
        ::brindle::fuzz::registerTarget(#name, &brindle_fuzz_target_##name);                        \
    static int brindle_fuzz_target_##name

#else

#define BRINDLE_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput

#endif
