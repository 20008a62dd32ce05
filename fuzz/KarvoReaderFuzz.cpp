// What the small Karvo readers and their settings read: KPX poll answers
// (complete or not, any length), notify pattern texts and coded forms, and
// console requests. Nothing may fail hard; a card number comes from inside
// the answer.

#include "Tovo/Sources/Internal/KPX/KPXPoll.hpp"
#include "Tovo/Sources/Internal/KT1/KT1Console.hpp"
#include "Tovo/Sources/Util/KarvoNotify.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    const auto choice = input.ConsumeIntegralInRange<int>(0, 2);
    const std::string text = input.ConsumeRemainingBytesAsString();
    const platform::Data data = platform::Data::fromString(text);
    switch (choice) {
    case 0: {
        tovo::KPXPoll::isComplete(data);
        const auto number = tovo::KPXPoll::cardNumber(data);
        if (number && number->size() > 2 * data.size()) std::abort();
        break;
    }
    case 1: {
        const auto settings = tovo::KARVONotifySettings::fromString(text);
        if (!settings) std::abort();
        settings->description();
        settings->commands();
        if (auto decoded = tovo::KARVONotifySettings::fromJson(text)) {
            decoded->description();
            decoded->shortLabel();
            decoded->commands();
        }
        break;
    }
    default: {
        std::vector<tovo::KT1Console::Configuration> configurations(4);
        int64_t index = 0;
        for (int round = 0; round < 2; ++round) {
            tovo::KT1Console::reply(text, tovo::KT1Console::answer(tovo::KT1Console::trimmed(text), configurations, index));
        }
        break;
    }
    }
    return 0;
}
