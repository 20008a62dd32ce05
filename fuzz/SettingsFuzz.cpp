// The settings reader: a user-defaults file is an XML property list. Any file
// either reads or gives an error; what reads converts to every type a setting
// is read as, and what is written back reads again to the same value.

#include "fuzz/FuzzTarget.hpp"

#include "Platform/Core/Value.hpp"
#include "Platform/UserDefaults/CheckedConversion.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using platform::Value;
using platform::checkedConvert;

namespace {

void convertEverywhere(const Value& value) {
    (void)checkedConvert<bool>(value);
    (void)checkedConvert<int64_t>(value);
    (void)checkedConvert<int32_t>(value);
    (void)checkedConvert<uint8_t>(value);
    (void)checkedConvert<double>(value);
    (void)checkedConvert<float>(value);
    (void)checkedConvert<std::string>(value);
    (void)checkedConvert<platform::Data>(value);
    (void)checkedConvert<platform::Date>(value);
    (void)checkedConvert<std::vector<std::string>>(value);
    (void)checkedConvert<std::map<std::string, int64_t>>(value);
}

}  // namespace

BRINDLE_FUZZ_TARGET(settings)(const uint8_t* bytes, size_t size) {
    const std::string_view xml(reinterpret_cast<const char*>(bytes), size);
    const auto parsed = Value::fromPlistXml(xml);
    if (!parsed) return 0;
    convertEverywhere(*parsed);
    if (auto dictionary = parsed->asDictionary()) {
        for (const auto& [key, value] : *dictionary) convertEverywhere(value);
    }
    // A stored scan is a keyed archive in the same form.
    (void)tovo::Scan::unarchived(*parsed);
    const auto written = parsed->toPlistXml();
    if (!written) return 0;
    const auto reread = Value::fromPlistXml(*written);
    if (!reread) std::abort();
    if (auto again = reread->toPlistXml(); !again || *again != *written) std::abort();
    return 0;
}
