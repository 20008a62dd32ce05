// The DESFire answers the KN2 reads from a card: file settings, the
// capability container and the application and file-number lists.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Internal/KN2/KN2TagDesfire.hpp"

#include <cstdint>
#include <cstdlib>

BRINDLE_FUZZ_TARGET(desfire_parsers)(const uint8_t* bytes, size_t size) {
    using tovo::kn2::TagDesfire;
    const platform::Data data(bytes, size);
    if (const auto settings = TagDesfire::FileSettings::from(data)) {
        (void)settings->description();
    }
    if (const auto cc = TagDesfire::CCFile::from(data)) {
        (void)cc->description();
    }
    if (const auto aids = TagDesfire::applicationIDsFrom(data); aids && aids->size() > data.size()) {
        std::abort();
    }
    if (const auto files = TagDesfire::fileIDsFrom(data); files && files->size() > data.size()) {
        std::abort();
    }
    return 0;
}
