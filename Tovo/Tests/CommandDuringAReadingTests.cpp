// A command that goes out while a reading is still arriving: the reading's
// front is in the receive buffer, read by the driver but not yet ended, and
// its rest comes after the command was written. Each row cuts one short
// reading at every byte boundary and sends its command there; every cut must
// post what the reading posts with no command, and the command must come to
// its own answer (or, with none, be written).

#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Tests/CommandDuringAReadingRows.hpp"
#include "Tovo/Tests/SendQueueGate.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovo {
namespace command_during_a_reading_tests {
namespace {

using namespace command_during_a_reading;
namespace dt = platform::testing;

class CommandDuringAReading : public ::testing::TestWithParam<CommandRow> {
protected:
    struct Run {
        std::vector<std::string> scans;
        std::optional<std::string> result;
        std::vector<Data> written;
    };

    // The reading's first `cut` bytes come before the command, the rest right
    // after the link's next write (the command's, or one queued ahead of it),
    // or on a link with onNextSend as the command is sent (or asked, of a
    // driver that holds it in turn); none: no command at all. The send queue is held
    // until the driver has read the front, so that the command starts once
    // that read has ended, as when the queue is still busy with another.
    Run run(std::optional<size_t> cut) {
        const auto& row = GetParam();
        managerScope.manager->delivered.clear();
        managerScope.manager->failures.clear();
        auto link = row.link();
        auto device = row.make(link.transport);
        auto answers = row.peer();
        const size_t front = cut.value_or(row.reading.size());
        const Data rest = row.reading.subdata(static_cast<int64_t>(front),
                                              static_cast<int64_t>(row.reading.size() - front));
        auto restSent = std::make_shared<std::atomic<bool>>(rest.empty());
        if (link.onNextSend && !rest.empty()) {
            link.onNextSend([deliver = link.deliver, rest, restSent] {
                if (!restSent->exchange(true)) {
                    deliver(rest);
                }
            });
        }
        link.answerWith([answers, rest, restSent](const Data& written) {
            std::vector<Data> sent;
            if (!restSent->exchange(true)) {
                sent.push_back(rest);
            }
            for (auto& answer : answers(written)) {
                sent.push_back(std::move(answer));
            }
            return sent;
        });
        auto result = std::make_shared<std::optional<std::string>>();
        {
            testing::SendQueueGate gate(link.transport->dispatchQueue(), 1'000'000);
            link.deliver(row.lead + row.reading.subdata(0, static_cast<int64_t>(front)));
            dt::drainMainQueue();
            if (cut && row.command) {
                row.command(*device, [result](std::string text) { *result = std::move(text); });
                dt::drainMainQueue();
                // A driver that holds its commands until the loop's request
                // is answered hands the link nothing yet: the rest comes once
                // the command was asked.
                if (link.onNextSend && !restSent->exchange(true)) {
                    link.deliver(rest);
                }
            }
            gate.open();
        }
        EXPECT_TRUE(dt::settle());
        clock.advance(0.1);
        EXPECT_TRUE(dt::settle());
        EXPECT_TRUE(restSent->load()) << "the reading's rest never came: nothing was written";
        Run done;
        for (const auto& [scan, from] : managerScope.manager->delivered) {
            std::string text = scan->data().value_or("<none>");
            if (const auto& tid = scan->tid(); tid && !tid->empty()) {
                text += " tid " + *tid;
            }
            done.scans.push_back(std::move(text));
        }
        for (const auto& failure : managerScope.manager->failures) {
            done.scans.push_back("failure: " + failure.message());
        }
        done.result = *result;
        done.written = link.written();
        link.answerWith(nullptr);
        return done;
    }

    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
};

TEST_P(CommandDuringAReading, atEveryByteBoundaryPostsTheReadingAndAnswersTheCommand) {
    const auto& row = GetParam();
    ASSERT_EQ(run(std::nullopt).scans, row.scans) << "no command";
    for (size_t cut = 1; cut < row.reading.size(); ++cut) {
        const auto done = run(cut);
        EXPECT_EQ(done.scans, row.scans) << "command after byte " << cut;
        if (!row.result.empty()) {
            EXPECT_EQ(done.result, row.result) << "command after byte " << cut;
        } else if (row.command) {
            EXPECT_EQ(std::ranges::count(done.written, row.sent), 1) << "command after byte " << cut;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, CommandDuringAReading, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace command_during_a_reading_tests
}  // namespace tovo
