// One call of "Post scan + the Enter key" with a 13-character scan, and the
// same handler written in JavaScript called through QJSEngine with two
// objects. Both sides build their arguments from the scan's strings on every
// call and record the keystrokes in C++. Prints the time ratio at the end.

#include "Platform/AppleScript/AppleScript.hpp"
#include "Platform/AppleScript/BuiltinScripts.hpp"
#include "Platform/AppleScript/RecordingDesktopActions.hpp"

#include <QCoreApplication>
#include <QJSEngine>
#include <QObject>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// The handler reads only any_value, but each call passes all ten scan fields and both device
// fields, so the cost of building full records is part of the measurement.
const std::vector<std::pair<std::string, std::string>> scanFields = {
    {"scan_data", "4006381333931"}, {"scan_label", "Barcode"},   {"scan_type", "Unknown"},
    {"timestamp", "2024-03-01 10:20:30"}, {"tid_data", ""},      {"user_data", ""},
    {"any_value", "4006381333931"}, {"ndef_url", ""},            {"ndef_text", ""},
    {"ndef_count", "0"}};
const std::vector<std::pair<std::string, std::string>> deviceFields = {{"device_name", "Pexor 5"}, {"device_type", "Barcode Scanner"}};

// Plays the part of the desktop for the JavaScript side. Q_INVOKABLE enters both methods in the
// meta-object, through which script code finds them by name.
class KeyRecorder : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void keystroke(const QString& text) { actions.push_back("keystroke " + text.toStdString()); }
    Q_INVOKABLE void keyCode(int code) { actions.push_back("key code " + std::to_string(code)); }
    std::vector<std::string> actions;
};

// Lookup and compilation happen before the timed loop, so a call's time covers building the event,
// running the handler, checking the recorded actions and clearing them.
void BM_AppleScript_ScanReceived(benchmark::State& state) {
    std::string_view code;
    for (const auto& s : platform::BuiltinScripts::all()) {
        if (s.name == "Post scan + the Enter key") code = s.code;
    }
    auto script = platform::AppleScript::create(std::string(code));
    auto actions = std::make_shared<platform::RecordingDesktopActions>();
    script->setDesktopActions(actions);
    if (!script->compile()) throw std::runtime_error("the built-in script does not compile");
    for (auto _ : state) {
        auto event = platform::Descriptor::subroutineEvent(
            "scan_received", {platform::Descriptor::userRecord(scanFields), platform::Descriptor::userRecord(deviceFields)});
        auto result = script->executeAppleEvent(event);
        benchmark::DoNotOptimize(result);
        // One call must leave exactly two actions, the typed text and the Enter key. The list is
        // cleared after each call, or the second call would find four and fail the check.
        if (actions->actions().size() != 2) state.SkipWithError("unexpected actions");
        actions->clear();
    }
}
BENCHMARK(BM_AppleScript_ScanReceived);

void BM_QJSEngine_ScanReceived(benchmark::State& state) {
    QJSEngine engine;
    KeyRecorder recorder;
    engine.globalObject().setProperty("systemEvents", engine.newQObject(&recorder));
    // The recorder lives on the stack and has no parent, so by default the engine would own its
    // wrapper's object and garbage collection could delete it. C++ ownership rules that out.
    QJSEngine::setObjectOwnership(&recorder, QJSEngine::CppOwnership);
    // The outer parentheses make this a function expression, so evaluate() returns the function
    // itself; a bare declaration would yield undefined and fail the isCallable() check.
    QJSValue handler = engine.evaluate(
        "(function scan_received(theScan, theDevice) {\n"
        "  systemEvents.keystroke(theScan.any_value);\n"
        "  systemEvents.keyCode(36);\n"
        "})");
    if (!handler.isCallable()) throw std::runtime_error("the JavaScript handler does not compile");
    // The conversion to QString is done once, outside the timed loop. Each call then pays only for
    // creating the two objects and setting their properties.
    std::vector<std::pair<QString, QString>> scan;
    std::vector<std::pair<QString, QString>> device;
    for (const auto& [k, v] : scanFields) scan.emplace_back(QString::fromStdString(k), QString::fromStdString(v));
    for (const auto& [k, v] : deviceFields) device.emplace_back(QString::fromStdString(k), QString::fromStdString(v));
    for (auto _ : state) {
        QJSValue theScan = engine.newObject();
        for (const auto& [k, v] : scan) theScan.setProperty(k, v);
        QJSValue theDevice = engine.newObject();
        for (const auto& [k, v] : device) theDevice.setProperty(k, v);
        QJSValue result = handler.call({theScan, theDevice});
        benchmark::DoNotOptimize(result);
        if (recorder.actions.size() != 2) state.SkipWithError("unexpected actions");
        recorder.actions.clear();
    }
}
BENCHMARK(BM_QJSEngine_ScanReceived);

// Prints the usual console table and also keeps each benchmark's time, so that main can compare
// the two after the runs.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // Aggregate rows such as mean or median are left out. With repetitions, each run
            // overwrites the one before it under the same name, so the last one counts.
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                perCall[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> perCall;
};

}  // namespace

int main(int argc, char** argv) {
    // QJSEngine needs an existing application object, so this comes before any benchmark runs.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ours = reporter.perCall.find("BM_AppleScript_ScanReceived");
    auto js = reporter.perCall.find("BM_QJSEngine_ScanReceived");
    // A command-line filter can leave either benchmark out, and then there is no entry to compare.
    // The check for a positive JavaScript time keeps the division valid.
    if (ours != reporter.perCall.end() && js != reporter.perCall.end() && js->second > 0) {
        // Both times are per iteration and in the same unit, so the unit cancels out: 3000 ns
        // against 2000 ns prints 1.50. The target is only printed; a higher ratio doesn't change
        // the exit code.
        std::printf("AppleScript engine / QJSEngine per scan_received call: %.2f (target: at most 2.00)\n", ours->second / js->second);
    }
    benchmark::Shutdown();
    return 0;
}

#include "ScanReceivedBench.moc"
