/*
 * Follows a yes-or-no question from the device manager to an alert and its answer back to the
 * asker. Creating the TestApplication connects the two; the alert appears once the main queue is
 * drained, and finishing it with a button index calls the asker's callback with a bool.
 */
#include "Brindle/Controllers/PromptAlert.hpp"
#include "Brindle/Tests/FakeDeviceList.hpp"
#include "Brindle/Tests/TestApplication.hpp"
#include "Brindle/Tests/TestSupport.hpp"

#include "Kx/UI/Alert.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace brindle {
namespace {

using namespace brindle::testing;

class PromptAlertTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        defaults = platform::UserDefaults::makeVolatile();
        platform::UserDefaults::setStandard(defaults);
        manager = makeManager(defaults, list);
        kx::Alert::setPresenter([this](const kx::Alert& alert) { alerts.push_back(alert); });
    }
    void TearDown() override {
        kx::Alert::setPresenter({});
        // The default handler is static and would carry over into later tests, so it is cleared
        // along with the presenter before the remaining queued work runs.
        tovo::CarrowinDeviceManager::setDefaultPromptHandler({});
        platform::testing::drainMainQueue();
    }

    TemporaryFolder folder;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<FakeDeviceList> list = std::make_shared<FakeDeviceList>();
    std::shared_ptr<tovo::CarrowinDeviceManager> manager;
    std::vector<kx::Alert> alerts;
};

TEST_F(PromptAlertTest, TheApplicationAnswersTheManagersQuestionsThroughAnAlert) {
    TestApplication app(manager, defaults, folder.path());
    std::vector<bool> answers;
    manager->showPrompt("Do you want to enable scan filtering?", std::nullopt, "No", "Yes",
                        [&](bool answer) { answers.push_back(answer); });
    // Never shown from inside the asker.
    EXPECT_TRUE(alerts.empty());
    platform::testing::drainMainQueue();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message(), "Do you want to enable scan filtering?");
    EXPECT_EQ(alerts[0].details(), "");
    ASSERT_EQ(alerts[0].buttons().size(), 2u);
    // The affirmative title comes first in the alert although showPrompt takes the negative one
    // first. Index 0 therefore answers true and index 1 false, as the two finish calls show.
    EXPECT_EQ(alerts[0].buttons()[0].title, "Yes");
    EXPECT_EQ(alerts[0].buttons()[1].title, "No");
    alerts[0].finish(1, false);
    EXPECT_EQ(answers, std::vector<bool>{false});

    // A reset returns to the alert, not to a prompt nobody answers.
    manager->resetPromptHandler();
    manager->showPrompt("Is the reader in Direct/Keyboard Mode?", std::string("details"), "No", "Direct mode",
                        [&](bool answer) { answers.push_back(answer); });
    platform::testing::drainMainQueue();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[1].details(), "details");
    alerts[1].finish(0, false);
    // The list keeps both answers, so this also proves that the first callback was not called
    // again.
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace brindle
