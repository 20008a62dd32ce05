// The Smart Z90's reading path: the ACK and NAK bytes between its lines go,
// however the bytes are cut into arrivals, and no byte of a line goes.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Internal/SmartZ90/SmartZ90LineAnswers.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

BRINDLE_FUZZ_TARGET(smart_z90_line_answers)(const uint8_t* bytes, size_t size) {
    using tovo::SmartZ90LineAnswers;
    FuzzedDataProvider input(bytes, size);
    const std::vector<uint8_t> trim{0x00, 0x02, 0x03, 0x09, 0x0D, 0x0A};
    const uint8_t endByte = input.ConsumeBool() ? 0x0D : input.ConsumeIntegral<uint8_t>();
    const std::optional<uint8_t> startByte =
        input.ConsumeBool() ? std::optional<uint8_t>(input.ConsumeIntegral<uint8_t>()) : std::nullopt;
    SmartZ90LineAnswers arrivals;
    platform::Data buffer;
    platform::Data cut;
    platform::Data stream;
    size_t searched = 0;
    size_t dropped = 0;
    while (input.remaining_bytes() > 0) {
        const platform::Data chunk(input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 16)));
        stream.append(chunk);
        buffer.append(chunk);
        const size_t before = buffer.size();
        const size_t taken = arrivals.dropBetweenLines(buffer, searched, startByte, endByte, trim);
        if (taken != before - buffer.size()) std::abort();
        dropped += taken;
        // As the base cut leaves it: the bytes after the last end byte.
        const auto last = std::find(buffer.vector().rbegin(), buffer.vector().rend(), endByte);
        const size_t rest = static_cast<size_t>(last - buffer.vector().rbegin());
        cut.append(buffer.subdata(0, static_cast<int64_t>(buffer.size() - rest)));
        buffer = buffer.subdata(static_cast<int64_t>(buffer.size() - rest), static_cast<int64_t>(rest));
        searched = buffer.size();
    }
    cut.append(buffer);
    // The same as when every byte comes at once.
    SmartZ90LineAnswers whole;
    platform::Data once = stream;
    if (whole.dropBetweenLines(once, 0, startByte, endByte, trim) != dropped || once != cut) std::abort();
    // Only ACK and NAK go, and none inside a line.
    bool inLine = false;
    size_t kept = 0;
    for (const uint8_t byte : stream) {
        const bool answer = byte == SmartZ90LineAnswers::ack || byte == SmartZ90LineAnswers::nak;
        if (byte == endByte) {
            inLine = false;
        } else if (startByte) {
            inLine = inLine || byte == *startByte;
        } else if (!inLine && !answer) {
            inLine = std::find(trim.begin(), trim.end(), byte) == trim.end();
        }
        const bool goes = !inLine && answer && byte != endByte;
        if (!goes && (kept >= cut.size() || cut[kept++] != byte)) std::abort();
    }
    if (kept != cut.size()) std::abort();
    return 0;
}
