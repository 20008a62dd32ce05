// Text and list building in the script engine beside the same work in
// JavaScript through QJSEngine: a 16 M-character text made by 24 doublings,
// and a list grown item by item to 10,000 items. Both sides hand their result
// back to C++, so the text is really built. Prints the time ratios at the end.

#include "bench/RatioReporter.hpp"

#include "Platform/AppleScript/AppleScript.hpp"

#include <QCoreApplication>
#include <QJSEngine>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

// Runs the same two small programs in both engines and checks each result against the constants
// here. A benchmark compiles its program once, ahead of the timed loop, so an iteration covers
// only the run and the fetch of its result. The benchmarks share nothing but these constants; main
// pairs them by their registered names, under which the reporter looks up the two times to divide.
constexpr int doublings = 24;
// 2 to the 24th is 16,777,216. The letter a is one byte in a std::string and one UTF-16 unit in a
// QString, so both size checks can use this number.
constexpr size_t doubledLength = size_t{1} << doublings;
constexpr int listItems = 10'000;

std::unique_ptr<platform::AppleScript> compiled(const std::string& source) {
    auto script = platform::AppleScript::create(source);
    if (!script || !script->compile()) throw std::runtime_error("the benchmark script does not compile");
    return script;
}

void BM_AppleScript_TextDoubling(benchmark::State& state) {
    auto script = compiled("set s to \"a\"\n"
                           "repeat " + std::to_string(doublings) + " times\n"
                           "  set s to s & s\n"
                           "end repeat\n"
                           "return s");
    for (auto _ : state) {
        auto result = script->execute();
        if (!result || result->stringValue().size() != doubledLength) state.SkipWithError("wrong text");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_AppleScript_TextDoubling)->Unit(benchmark::kMillisecond);

void BM_QJSEngine_TextDoubling(benchmark::State& state) {
    QJSEngine engine;
    // The outer parentheses make this an expression, so evaluate() hands back the function itself,
    // not yet called. A syntax error would come back as an error object, which the isCallable()
    // check rejects.
    QJSValue doubled = engine.evaluate("(function () {\n"
                                       "  var s = \"a\";\n"
                                       "  for (var i = 0; i < " + QString::number(doublings) + "; ++i) s = s + s;\n"
                                       "  return s;\n"
                                       "})");
    if (!doubled.isCallable()) throw std::runtime_error("the JavaScript function does not compile");
    for (auto _ : state) {
        const QString text = doubled.call().toString();
        if (static_cast<size_t>(text.size()) != doubledLength) state.SkipWithError("wrong text");
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_QJSEngine_TextDoubling)->Unit(benchmark::kMillisecond);

void BM_AppleScript_ListBuilding(benchmark::State& state) {
    // The list is emptied at the start of every run, so the count is 10,000 each time instead of
    // growing. Returning the count keeps the conversion of a whole list to C++ out of the figure.
    auto script = compiled("set l to {}\n"
                           "repeat with i from 1 to " + std::to_string(listItems) + "\n"
                           "  set end of l to i\n"
                           "end repeat\n"
                           "return count of l");
    for (auto _ : state) {
        auto result = script->execute();
        if (!result || result->integerValue() != listItems) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(result);
    }
}
// Both benchmarks of a pair need the same unit, because the reporter divides times already
// converted to it: 2 ms beside 1,000 us would be taken as 2 / 1,000.
BENCHMARK(BM_AppleScript_ListBuilding)->Unit(benchmark::kMicrosecond);

void BM_QJSEngine_ListBuilding(benchmark::State& state) {
    QJSEngine engine;
    QJSValue build = engine.evaluate("(function () {\n"
                                     "  var l = [];\n"
                                     "  for (var i = 1; i <= " + QString::number(listItems) + "; ++i) l.push(i);\n"
                                     "  return l.length;\n"
                                     "})");
    if (!build.isCallable()) throw std::runtime_error("the JavaScript function does not compile");
    for (auto _ : state) {
        const int count = build.call().toInt();
        if (count != listItems) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_QJSEngine_ListBuilding)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // QJSEngine needs an application object made before it; the engines are created inside the
    // benchmark functions that run below.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    reporter.compare("BM_AppleScript_TextDoubling", "BM_QJSEngine_TextDoubling", 2.0);
    reporter.compare("BM_AppleScript_ListBuilding", "BM_QJSEngine_ListBuilding", 2.0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
