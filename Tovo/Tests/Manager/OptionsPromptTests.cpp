/*
 * Checks how the manager asks whether changed device options should be applied or discarded.
 * promptToSaveDeviceOptions() returns false when there is nothing to ask, and then its callback
 * must not run; otherwise the prompt opens later from the main queue. The fake pane and the
 * callback write to one shared journal, so their relative order can be compared. A test has to
 * drain the main queue before the prompt, or the effect of accepting it, becomes visible.
 */
#include "Tovo/Tests/Manager/ManagerFixture.hpp"

namespace tovo::testing {
namespace {

// The selected device's options pane: notes what the manager asks of it.
class FakeOptionsPane final : public CarrowinDeviceManager::DeviceOptionsPane {
public:
    explicit FakeOptionsPane(std::vector<std::string>* journal) : journal_(journal) {}

    std::shared_ptr<Device> device() const override { return shown.lock(); }
    bool isDeviceOptionChanged() const override { return changed; }
    // Keeps the callback instead of running it, so a test can look at the state between the start
    // of applying and its end.
    void applyOptions(std::function<void()> complete) override {
        journal_->push_back("apply");
        pendingApply = std::move(complete);
    }
    void updateControls() override { journal_->push_back("updateControls"); }

    // Weak, so resetting the fixture's device makes device() return null, which the "device gone"
    // case relies on.
    std::weak_ptr<Device> shown;
    bool changed = true;
    std::function<void()> pendingApply;

private:
    std::vector<std::string>* journal_;
};

struct Prompt {
    std::string message;
    std::optional<std::string> details;
    std::string declineTitle;
    std::string acceptTitle;
    std::function<void(bool)> answer;
};

class OptionsPromptTest : public ManagerFixture {
protected:
    void SetUp() override {
        ManagerFixture::SetUp();
        selectChangedDevice();
        manager->showPromptHandler([this](const std::string& message, const std::optional<std::string>& details,
                                          const std::string& decline, const std::string& accept,
                                          std::function<void(bool)> answer) {
            prompts.push_back({message, details, decline, accept, std::move(answer)});
        });
    }

    void selectChangedDevice() {
        device = makeDevice("Reader");
        pane = std::make_shared<FakeOptionsPane>(&journal);
        pane->shown = device;
        manager->setDeviceOptionsPaneSource([this] { return pane; });
    }

    bool ask() {
        return manager->promptToSaveDeviceOptions([this] { journal.push_back("complete"); });
    }

    // Asks, lets the prompt open and answers it.
    bool answerPrompt(bool apply) {
        if (!ask()) {
            return false;
        }
        platform::testing::drainMainQueue();
        if (prompts.size() != 1) {
            return false;
        }
        prompts[0].answer(apply);
        return true;
    }

    std::shared_ptr<Device> device;
    std::shared_ptr<FakeOptionsPane> pane;
    std::vector<Prompt> prompts;
};

TEST_F(OptionsPromptTest, NothingToAskReturnsFalseAndNeverCompletes) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases{
        {"no window", [this] { manager->setDeviceOptionsPaneSource(nullptr); }},
        {"no device selected", [this] { manager->setDeviceOptionsPaneSource([] { return nullptr; }); }},
        {"device gone", [this] { device.reset(); }},
        {"nothing changed", [this] { pane->changed = false; }},
    };
    for (const auto& [what, arrange] : cases) {
        SCOPED_TRACE(what);
        // Each case starts from a fresh device and pane, which also undoes what the previous case
        // arranged, such as a cleared pane source.
        selectChangedDevice();
        arrange();
        EXPECT_FALSE(ask());
        platform::testing::drainMainQueue();
        EXPECT_TRUE(prompts.empty());
        EXPECT_TRUE(journal.empty());
    }
}

TEST_F(OptionsPromptTest, ChangedOptionsAreAskedAboutOnlyAfterTheCallerReturned) {
    EXPECT_TRUE(ask());
    EXPECT_TRUE(prompts.empty());
    platform::testing::drainMainQueue();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].message, "Reader options were changed. Do you want to apply them?");
    // The details are an empty string, not a missing value; the two do not compare equal as
    // optionals.
    EXPECT_EQ(prompts[0].details, std::optional<std::string>(""));
    EXPECT_EQ(prompts[0].acceptTitle, "Apply");
    EXPECT_EQ(prompts[0].declineTitle, "Discard");
    EXPECT_TRUE(journal.empty());
}

TEST_F(OptionsPromptTest, ApplyRunsLaterAndCompletesOnlyWhenThePaneHasApplied) {
    ASSERT_TRUE(answerPrompt(true));
    // The pane applies from the main queue, not inside the answer.
    EXPECT_TRUE(journal.empty());
    platform::testing::drainMainQueue();
    EXPECT_EQ(journal, std::vector<std::string>{"apply"});
    ASSERT_TRUE(pane->pendingApply);
    // The caller's callback has to wait for the pane to report that it is done; until this call
    // the journal holds only "apply".
    pane->pendingApply();
    EXPECT_EQ(journal, (std::vector<std::string>{"apply", "complete"}));
}

TEST_F(OptionsPromptTest, DiscardShowsTheDeviceOptionsAgainAndCompletes) {
    ASSERT_TRUE(answerPrompt(false));
    // Unlike applying, discarding finishes inside the answer itself: both entries are there before
    // the queue is drained.
    EXPECT_EQ(journal, (std::vector<std::string>{"updateControls", "complete"}));
    platform::testing::drainMainQueue();
    EXPECT_FALSE(pane->pendingApply);
}

}  // namespace
}  // namespace tovo::testing
