// Reading a methodResponse of many structs, as a long file list arrives,
// beside a plain DOM parse of the same bytes. The time per megabyte should
// stay flat as replies grow, and within a small factor of the DOM parse.
#include "Kx/Server/xmlrpc/KxXMLRPCResponse.hpp"
#include "bench/RatioReporter.hpp"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <malloc.h>

#include <map>
#include <string>

namespace reply_reading_bench {
namespace {

// The layout standard servers write: one element a line, indented.
std::string fileListReply(int64_t structs) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<methodResponse>\n <params>\n  <param>\n   <value>\n"
                      "    <array>\n     <data>\n";
    for (int64_t index = 0; index < structs; ++index) {
        const auto number = std::to_string(index);
        out += "      <value>\n       <struct>\n"
               "        <member>\n         <name>fileName</name>\n         <value>\n          <string>Roster-" +
               number +
               ".zip</string>\n         </value>\n        </member>\n"
               "        <member>\n         <name>fileSize</name>\n         <value>\n          <int>" +
               std::to_string(1000 + index) +
               "</int>\n         </value>\n        </member>\n"
               "        <member>\n         <name>modificationDate</name>\n         <value>\n"
               "          <string>2026-01-02 03:04:05</string>\n         </value>\n        </member>\n"
               "        <member>\n         <name>md5</name>\n         <value>\n"
               "          <string>0cc175b9c0f1b6a8831399e269772661</string>\n         </value>\n        </member>\n"
               "       </struct>\n      </value>\n";
    }
    out += "     </data>\n    </array>\n   </value>\n  </param>\n </params>\n</methodResponse>\n";
    return out;
}

const platform::Data& reply(int64_t structs) {
    static std::map<int64_t, platform::Data> made;
    auto found = made.find(structs);
    if (found == made.end()) found = made.emplace(structs, platform::Data::fromString(fileListReply(structs))).first;
    return found->second;
}

void perMegabyte(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["s_per_MB"] = benchmark::Counter(static_cast<double>(bytes) / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_readReply(benchmark::State& state) {
    const auto& data = reply(state.range(0));
    // Untimed: the memory that a reply of this size needs is the process's
    // before the first timed round, as it is for every later one.
    kx::KxXMLRPCResponse warm(data);
    for (auto _ : state) {
        kx::KxXMLRPCResponse response(data);
        const auto* list = response.parsed() && *response.parsed() ? (*response.parsed())->wholeUnmasked().array()
                                                                   : nullptr;
        if (list == nullptr || static_cast<int64_t>(list->size()) != state.range(0)) {
            state.SkipWithError("the reply did not read");
            break;
        }
        benchmark::DoNotOptimize(list);
    }
    perMegabyte(state, data.size());
}

void BM_pugixmlDom(benchmark::State& state) {
    const auto& data = reply(state.range(0));
    {
        pugi::xml_document warm;
        warm.load_buffer(data.data(), data.size());
    }
    for (auto _ : state) {
        pugi::xml_document document;
        if (!document.load_buffer(data.data(), data.size())) {
            state.SkipWithError("the reply did not parse");
            break;
        }
        benchmark::DoNotOptimize(document.first_child());
    }
    perMegabyte(state, data.size());
}

constexpr int64_t kSizes[] = {1'000, 10'000, 100'000};

void sizes(benchmark::internal::Benchmark* benchmark) {
    for (const auto size : kSizes) benchmark->Arg(size);
    // Long enough that one slow round on a busy machine does not decide the
    // figure of the largest size, which runs only a few rounds.
    benchmark->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_readReply)->Apply(sizes);
BENCHMARK(BM_pugixmlDom)->Apply(sizes);

} // namespace
} // namespace reply_reading_bench

int main(int argc, char** argv) {
    // Freed memory stays with the process. A page fault costs tens of
    // microseconds on these machines, and glibc's sliding thresholds decide
    // which benchmark pays them by the order they run in; the comparison is
    // of the reading, not of that.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::RatioReporter reporter;
    for (const auto size : reply_reading_bench::kSizes) {
        std::string suffix = "/";
        suffix += std::to_string(size);
        suffix += "/min_time:2.000/real_time";
        reporter.compare("BM_readReply" + suffix, "BM_pugixmlDom" + suffix, 3.0);
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
