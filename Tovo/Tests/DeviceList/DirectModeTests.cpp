/*
 * Checks the question whether a Bluetooth LE reader is in direct mode, which comes up when a run
 * of connection attempts has failed. The fixture answers the manager's prompt at once and records
 * it, while FlakyBleInfo counts attempts and fails a set number of them. A yes switches direct
 * mode on in the record and starts a second run of three attempts; a no ends with the usual
 * advice. The remaining tests cover records for which the question must not be asked.
 */
#include "Platform/BleStack/SimulatedBleWorld.hpp"
#include "Platform/BleStack/SimulatedPeripheral.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/BleDeviceInfo.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Tests/DeviceList/DeviceListFixture.hpp"

#include <deque>

namespace tovo::testing {
namespace {

namespace dt = platform::testing;

// A found Bluetooth LE reader whose link fails a given number of times and
// then opens a scripted link.
class FlakyBleInfo : public BleDeviceInfo {
public:
    FlakyBleInfo(std::shared_ptr<platform::BlePeripheral> peripheral, DeviceType type, int failures)
        : BleDeviceInfo(std::move(peripheral), type, "KT2-0042", "KT2 reader", "", std::nullopt),
          failuresLeft(failures) {}

    void makeTransport(TransportCompletion complete) override {
        ++attempts;
        // The counter runs over both rounds of attempts, so a single number decides in which round
        // the link opens.
        if (failuresLeft > 0) {
            --failuresLeft;
            complete(std::unexpected(platform::Error("test.link", 5, "no answer")));
            return;
        }
        complete(std::shared_ptr<Transport>(peers::ScriptedTransport::create()));
    }
    using DeviceInfo::makeTransport;

    int failuresLeft;
    int attempts = 0;
};

// The same reader found on another link.
class FlakyOtherLinkInfo : public DeviceInfo {
public:
    // Uses the same name and shown name as FlakyBleInfo, so in a comparison the kind of record is
    // what differs.
    explicit FlakyOtherLinkInfo(DeviceType type)
        : DeviceInfo(DeviceIdentifier::unknown("KT2-0042"), type, "KT2-0042", "KT2 reader", "") {}

    void makeTransport(TransportCompletion complete) override {
        ++attempts;
        complete(std::unexpected(platform::Error("test.link", 5, "no answer")));
    }
    using DeviceInfo::makeTransport;

    int attempts = 0;
};

// A copy of one prompt's texts, kept so that they can be checked after the prompt has been
// answered.
struct Question {
    std::string message;
    std::optional<std::string> details;
    std::string declineTitle;
    std::string acceptTitle;
};

class DirectModeTest : public DeviceListFixture {
protected:
    void SetUp() override {
        DeviceListFixture::SetUp();
        makeList();
        manager->showPromptHandler([this](const std::string& message, const std::optional<std::string>& details,
                                          const std::string& decline, const std::string& accept,
                                          std::function<void(bool)> answer) {
            questions.push_back({message, details, decline, accept});
            // Answers from within the prompt call, so answerDirectMode must be set before
            // connecting.
            answer(answerDirectMode);
        });
    }

    std::shared_ptr<FlakyBleInfo> reader(int failures, DeviceType type = DeviceType::karvoKT2) {
        // The peripheral gets an empty pointer to its central. That is enough here because
        // makeTransport is overridden and opens a scripted link instead.
        return std::make_shared<FlakyBleInfo>(
            std::make_shared<platform::SimulatedPeripheral>(world->addDevice({}),
                                                            std::weak_ptr<platform::SimulatedCentralManager>()),
            type, failures);
    }

    // Runs the main queue until the list completes, prompt and second round included. A missing
    // result fails the expectation and comes back as an error.
    platform::Result<void> connect(const std::shared_ptr<DeviceInfo>& info, int attempts) {
        std::optional<platform::Result<void>> result;
        list->connect(info, attempts, [&](platform::Result<void> r) { result = std::move(r); });
        EXPECT_TRUE(dt::runMainQueueUntil([&] { return result.has_value(); }));
        return result.value_or(std::unexpected(platform::Error("test", -1, "no result")));
    }

    std::shared_ptr<platform::SimulatedBleWorld> world = platform::SimulatedBleWorld::create();
    bool answerDirectMode = true;
    std::vector<Question> questions;
};

TEST_F(DirectModeTest, answeringDirectModeRetriesThreeTimesInDirectModeAndConnects) {
    // Three failures use up the first round and bring up the question. Two more fail in direct
    // mode, and the sixth attempt connects, hence the count of 6 below.
    auto info = reader(3 + 2);
    auto result = connect(info, 3);
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].message,
              "KT2 reader not responding to Smart Mode Query. Is the reader in Direct/Keyboard Mode?");
    EXPECT_EQ(questions[0].details, std::nullopt);
    EXPECT_EQ(questions[0].declineTitle, "No");
    EXPECT_EQ(questions[0].acceptTitle, "Direct mode");
    EXPECT_EQ(info->attempts, 6);
    EXPECT_EQ(info->directMode(), std::optional<bool>(true));
    EXPECT_FALSE(info->isConnecting);
    EXPECT_EQ(list->connected().size(), 1u);
}

TEST_F(DirectModeTest, aFailedDirectModeRunGivesTheAdviceAndAsksNoMore) {
    // More failures than the six attempts of both rounds can use up, so the link does not open.
    auto info = reader(100);
    auto result = connect(info, 3);
    ASSERT_FALSE(result);
    EXPECT_TRUE(TovoError::is(result.error(), TovoErrorCode::otherConnectionError));
    // The second round ends in failure too, but with direct mode already on the question must not
    // come again.
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(info->attempts, 6);
    EXPECT_EQ(info->directMode(), std::optional<bool>(true)) << "direct mode stays on whatever the second run gives";
    EXPECT_TRUE(list->isDisconnectedDevice(info->identifier()));
    EXPECT_FALSE(info->isConnecting);
}

TEST_F(DirectModeTest, answeringNoEndsAsAnyFinalFailure) {
    // Has to be set before connect, since the prompt is answered during that call.
    answerDirectMode = false;
    auto info = reader(100);
    auto result = connect(info, 3);
    ASSERT_FALSE(result);
    EXPECT_TRUE(TovoError::is(result.error(), TovoErrorCode::otherConnectionError));
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(info->attempts, 3);
    // Declining leaves the option unset instead of storing false.
    EXPECT_EQ(info->directMode(), std::nullopt);
    EXPECT_TRUE(list->isDisconnectedDevice(info->identifier()));
}

struct NoQuestionCase {
    const char* label;
    DeviceType type;
    // No value leaves the option out of the record altogether, which is not the same as false.
    std::optional<bool> directMode;
};

class NoDirectModeQuestion : public DirectModeTest, public ::testing::WithParamInterface<NoQuestionCase> {};

TEST_P(NoDirectModeQuestion, finalFailureGivesTheAdviceAtOnce) {
    auto info = reader(100, GetParam().type);
    if (GetParam().directMode) {
        info->options["directMode"] = platform::Value(*GetParam().directMode);
    }
    // With one attempt the first failure is already final, the point at which the question would
    // be asked.
    auto result = connect(info, 1);
    ASSERT_FALSE(result);
    EXPECT_TRUE(TovoError::is(result.error(), TovoErrorCode::otherConnectionError));
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(info->attempts, 1);
}

TEST_F(DirectModeTest, theQuestionIsForBluetoothLeReadersOnly) {
    // The type is the same KT2 that does bring up the question above, so its absence here is down
    // to the record not being a Bluetooth LE one.
    auto info = std::make_shared<FlakyOtherLinkInfo>(DeviceType::karvoKT2);
    auto result = connect(info, 1);
    ASSERT_FALSE(result);
    EXPECT_TRUE(TovoError::is(result.error(), TovoErrorCode::otherConnectionError));
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(info->attempts, 1);
}

// Each row takes away one condition for the question: the first has direct mode on already, the
// second is a reader of another type.
INSTANTIATE_TEST_SUITE_P(Rows, NoDirectModeQuestion,
                         ::testing::Values(NoQuestionCase{"alreadyInDirectMode", DeviceType::karvoKT2, true},
                                           NoQuestionCase{"otherReader", DeviceType::karvoKN2, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tovo::testing
