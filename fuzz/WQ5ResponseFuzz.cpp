// The WQ5 readers' "$:" answers and tag reports: one answer line decoded, and
// the tag report lines cut out of a receive buffer, by one search of it
// whole and by a search that goes on over two arrivals, which must agree.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Transports/ParsedWQ5Response.hpp"

#include <cstdint>
#include <cstdlib>

BRINDLE_FUZZ_TARGET(wq5_response)(const uint8_t* bytes, size_t size) {
    platform::Data buffer(bytes, size);
    (void)tovo::printedWQ5response(tovo::parsedWQ5response(buffer));
    const auto lines = tovo::splitWQ5TagLines(buffer);
    for (const auto& line : lines) {
        (void)tovo::parsedWQ5response(line);
    }
    const size_t cut = size == 0 ? 0 : bytes[0] % (size + 1);
    platform::Data arrived(bytes, cut);
    tovo::WQ5ReportSearch search;
    auto resumed = tovo::splitWQ5TagLines(arrived, search);
    arrived.append(bytes + cut, size - cut);
    const auto rest = tovo::splitWQ5TagLines(arrived, search);
    resumed.insert(resumed.end(), rest.begin(), rest.end());
    // Line ends that came after a report's end in the next arrival stay in
    // front of the next report, which leaves them out.
    const auto withoutLineEnds = [](const platform::Data& data) {
        size_t front = 0;
        while (front < data.size() && (data[front] == 0x0D || data[front] == 0x0A)) {
            ++front;
        }
        return data.subdata(static_cast<int64_t>(front), static_cast<int64_t>(data.size() - front));
    };
    if (resumed != lines || withoutLineEnds(arrived) != withoutLineEnds(buffer)) std::abort();
    return 0;
}
