// A laser meter's advertisement: any name and manufacturer data either name
// a Bosch meter or not; a serial number comes only from a long enough record.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Discovery/GvDeviceInfoParser.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

BRINDLE_FUZZ_TARGET(bosch_advertisement)(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    std::optional<std::string> name;
    if (input.ConsumeBool()) name = input.ConsumeRandomLengthString(40);
    std::optional<platform::Data> record;
    if (input.ConsumeBool()) {
        const auto rest = input.ConsumeRemainingBytes<uint8_t>();
        record = platform::Data(rest.data(), rest.size());
    }
    const auto resolved = tovo::GvDeviceInfoParser::resolveDeviceName(name, record);
    if (resolved && resolved->serialNumber && (!record || record->size() <= 15)) std::abort();
    if (resolved && resolved->name.empty() && !name) std::abort();
    return 0;
}
