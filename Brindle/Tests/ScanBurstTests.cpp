// A scanner that sends a thousand barcodes at once, with the default
// settings: its fifth scan asks whether to filter fast scans, and every
// barcode still reaches the user's script once the question is answered.
#include "Brindle/Controllers/ActivityLog.hpp"
#include "Brindle/Controllers/ActivityLogView.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Brindle/Tests/FakeDeviceList.hpp"
#include "Brindle/Tests/PtyScannerDevice.hpp"
#include "Brindle/Tests/ScanScriptFixtures.hpp"
#include "Brindle/Tests/TestSupport.hpp"

#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Sources/PostScanQueue.hpp"

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brindle::scan_burst_tests {
namespace {

using namespace brindle::testing;

// With 400 different texts, 1000 scans go through the whole set twice and then through half of it.
constexpr int burst = 1000;
// Each text comes back after 400 others: the duplicate filter has work.
std::string barcode(int index) {
    // Room for "B", three digits and the terminating zero. The remainder keeps the number below
    // 400, so index 399 gives "B399" and index 400 gives "B000" again.
    char text[8];
    std::snprintf(text, sizeof text, "B%03d", index % 400);
    return text;
}

class ScanBurstTest : public AppendScriptTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        // The base fixture comes first because it makes the manager and the store that the log is
        // created from.
        AppendScriptTest::SetUp();
        log = ActivityLog::create(manager, store);
        log->start();
        manager->showPromptHandler([this](const std::string& message, const std::optional<std::string>&,
                                          const std::string&, const std::string&, std::function<void(bool)> answer) {
            // Nothing is answered here. Keeping the callback leaves the question open, so the test
            // decides when the held scans go on.
            questions.push_back(message);
            answers.push_back(std::move(answer));
        });
    }

    std::vector<std::string> scriptRuns() const {
        std::vector<std::string> runs;
        for (const auto& action : actions->actions()) {
            if (action.starts_with("do shell script")) {
                runs.push_back(action);
            }
        }
        return runs;
    }
    QStringList logLines() {
        // Lines still waiting on the main queue must reach the view before its text is read.
        platform::testing::drainMainQueue();
        QStringList result;
        for (const auto& line : log->view()->plainText().split('\n', Qt::SkipEmptyParts)) {
            // Cuts the nine characters before the message, so that tests can compare plain text
            // such as "Scan: B004".
            result << line.mid(9);
        }
        return result;
    }

    std::shared_ptr<ActivityLog> log;
    std::vector<std::string> questions;
    std::vector<std::function<void(bool)>> answers;
};

TEST_P(ScanBurstTest, AThousandBarcodesAtOnceReachTheScriptThroughTheAnswersFilter) {
    const bool yes = GetParam();
    tovo::peers::SerialScannerPeer peer;
    device = connectPtyScanner(peer, manager, *list, [&] { clock.advance(0.5); });
    ASSERT_TRUE(device);
    platform::testing::settle();

    std::string bytes;
    for (int index = 0; index < burst; ++index) {
        bytes += barcode(index) + "\r";
    }
    peer.write(platform::Data::fromString(bytes));
    // The clock moves only after all 1000 scans are counted, so the whole burst falls before the
    // question is answered.
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return manager->scanQueue()->scansCounter() == burst; }));
    clock.advance(0.1);
    platform::testing::settle();
    // Exactly one question: the 995 scans behind the fifth must not ask again.
    ASSERT_EQ(questions, std::vector<std::string>{"Do you want to enable scan filtering?"});
    EXPECT_EQ(scriptRuns().size(), 5u) << "the scans up to the question";

    answers[0](yes);
    platform::testing::settle();

    // "No" hands on every barcode; "Yes" the first of each text among the
    // held ones, as the duplicate filter it switched on decides.
    std::vector<std::string> expected;
    std::set<std::string> seen;
    for (int index = 0; index < burst; ++index) {
        // The first five ran before the filter was on, and the short circuit keeps them out of the
        // set. So with "Yes" B000 passes at index 0 and once more at index 400, while B005 passes
        // at index 5 and is refused at index 405.
        if (!yes || index < 5 || seen.insert(barcode(index)).second) {
            expected.push_back(appended(barcode(index)));
        }
    }
    EXPECT_EQ(scriptRuns(), expected);
    // The held scans, 5 to 999, contain all 400 texts, so "Yes" gives 5 + 400 runs.
    EXPECT_EQ(expected.size(), yes ? 405u : 1000u);

    const auto lines = logLines();
    const auto held = lines.indexOf("Held 995 scans while asking to enable scan filtering");
    // A missing line gives -1, which would make the neighbour checks below meaningless.
    ASSERT_GE(held, 0) << lines.join('\n').toStdString();
    // B004 is the fifth scan, the last one before the question, and B005 is the first held one.
    EXPECT_EQ(lines.value(held - 1), "Scan: B004");
    EXPECT_EQ(lines.value(held + 1), "Scan: B005");
    EXPECT_EQ(lines.filter(QRegularExpression("^Scan: ")).size(), static_cast<qsizetype>(expected.size()));
}

INSTANTIATE_TEST_SUITE_P(Answers, ScanBurstTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Yes" : "No"); });

}  // namespace
}  // namespace brindle::scan_burst_tests
