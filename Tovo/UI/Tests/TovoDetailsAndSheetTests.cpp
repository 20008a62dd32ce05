/*
 * Drives the main window, its details area, its closing and the message sheets through live
 * widgets, with devices and alerts supplied by the test support. The details tests swap a stub
 * into the storyboard's registry, so clicking a device row builds a StubDetails whose height and
 * unsaved state come from static members. Those statics and the registry outlast a single test,
 * which is why they are reset and the ordinary scene is put back. Sheets and window closing work
 * through the main queue and a manual clock, so a test advances the clock first and then drains
 * the queue before it looks at the outcome.
 */
#include "Tovo/UI/Tests/TovoUiTestSupport.hpp"

#include "Kx/Bluetooth/Peripheral.hpp"
#include "Platform/BleStack/SimulatedDevice.hpp"
#include "Tovo/Sources/Transports/BLETransport.hpp"
#include "Tovo/UI/DeviceDetailsViewController.hpp"
#include "Tovo/UI/TovoStoryboard.hpp"
#include "Tovo/UI/TovoWindowController.hpp"

#include <QApplication>

#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tovo {
namespace tovo_details_and_sheet_tests {
namespace {

using ui_testing::WindowFixture;

// Details whose height and unsaved edits the test sets, in place of the
// options host.
class StubDetails : public DeviceDetailsViewController {
public:
    int totalHeight() const override { return height; }
    bool isDeviceOptionChanged() const override { return changed; }
    // The flag is cleared before the completion runs, so a completion that looks for unsaved edits
    // finds none and does not lead to a second question. The completion may be empty, hence the
    // check.
    void applyOptions(std::function<void()> complete) override {
        ++applied;
        changed = false;
        if (complete) {
            complete();
        }
    }
    // The base still does its work; the counter only lets a test measure how many refreshes an
    // action caused.
    void updateControls() override {
        DeviceDetailsViewController::updateControls();
        ++updates;
    }

    // These are static because the storyboard's factory makes the object when a row is clicked:
    // the test has to set the height before any instance exists. They are shared by every
    // StubDetails in the process.
    static inline int height = 300;
    static inline bool changed = false;
    static inline int applied = 0;
    static inline int updates = 0;
};

// Runs each test with the stub behind the details identifier and puts the ordinary details back
// afterwards.
class TovoDetailsTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // Statics keep their values from one test to the next, so each test starts from the same
        // known state here.
        StubDetails::height = 300;
        StubDetails::changed = false;
        StubDetails::applied = 0;
        StubDetails::updates = 0;
        // Registering an identifier again replaces its factory. This has to happen before a row is
        // clicked, because that is when the details are built.
        TovoStoryboard::registerScene(DeviceDetailsViewController::sceneIdentifier,
                                      [] { return std::make_unique<StubDetails>(); });
    }
    void TearDown() override {
        WindowFixture::TearDown();
        // Without this, later tests in the same process would still get a StubDetails for this
        // identifier.
        TovoStoryboard::registerScene(DeviceDetailsViewController::sceneIdentifier,
                                      [] { return std::make_unique<DeviceDetailsViewController>(); });
    }
};

// With one connected device and one found port, the device is at row 1 and the port at row 3. The
// window is 15 pixels taller than its content: 489 gives 504, and details of 600 give 615.
TEST_F(TovoDetailsTest, SelectingAConnectedDeviceShowsItsDetailsAndTheWindowKeepsItsTopEdge) {
    auto device = connectedDevice("Reader");
    foundPort("/dev/ttyA");
    StubDetails::height = 600;
    show();
    controller->move(40, 100);
    // Taken after the move and before the click, so the later comparison shows that the window
    // grew downwards and its top edge stayed put.
    const int top = controller->geometry().top();
    EXPECT_EQ(controller->height(), 489 + 15);
    clickRow(1);
    ASSERT_TRUE(controller->deviceViewController());
    EXPECT_EQ(controller->deviceViewController()->device(), device);
    EXPECT_TRUE(controller->aboutView()->isHidden());
    EXPECT_EQ(controller->contentHeight(), 600);
    EXPECT_EQ(controller->height(), 615);
    EXPECT_EQ(controller->geometry().top(), top);

    // A row without details brings the about view back, and the content shrinks from 600 to its
    // smallest height of 489.
    clickRow(3);
    EXPECT_EQ(controller->deviceViewController(), nullptr) << "found devices have no details";
    EXPECT_FALSE(controller->aboutView()->isHidden());
    EXPECT_EQ(controller->contentHeight(), 489);
    EXPECT_EQ(controller->height(), 504);
}

struct TallCase {
    std::string name;
    int top;  // where the window stood before the details grew it
};

// Adds the window's starting position as a parameter to the stubbed details set-up.
class TovoDetailsTallTest : public TovoDetailsTest, public ::testing::WithParamInterface<TallCase> {};

TEST_P(TovoDetailsTallTest, DetailsTallerThanTheScreenLeaveTheWindowInsideItWithItsButtonRowsShown) {
    connectedDevice("Reader");
    show();
    const QRect available = controller->screen()->availableGeometry();
    // The height is derived from the actual screen, so the details are 200 pixels too tall on
    // whatever display runs the test.
    StubDetails::height = available.height() + 200;
    // A window starting at 300 runs past the bottom sooner than one at 0, so the two cases need
    // different amounts of moving or shrinking to end up inside the screen.
    controller->move(40, GetParam().top);
    clickRow(1);
    settle();
    auto* details = controller->deviceViewController();
    ASSERT_TRUE(details);
    const QRect frame = controller->frameGeometry();
    EXPECT_GE(frame.top(), available.top()) << "the title bar stays on the screen";
    // The frame, title bar included, has to end at least 10 pixels above the bottom of the
    // available area.
    EXPECT_LE(frame.bottom(), available.bottom() - 10);
    // The content height still reports what the details asked for, while the window itself is
    // smaller. The two differ only because the screen limits the window.
    EXPECT_LT(controller->height(), controller->contentHeight());
    // Visibility alone is not enough: Qt also calls a widget visible when it lies outside its
    // window's rectangle. Each button is therefore mapped into window coordinates and must fit
    // there completely.
    for (QWidget* control : std::initializer_list<QWidget*>{details->applyButton(), controller->addButton(),
                                                            controller->terminalButton(), controller->optionsButton()}) {
        EXPECT_TRUE(control->isVisible());
        const QRect inWindow(control->mapTo(controller.get(), QPoint(0, 0)), control->size());
        EXPECT_TRUE(controller->rect().contains(inWindow)) << control->objectName().toStdString();
    }
    EXPECT_LE(details->geometry().bottom(), controller->rect().bottom()) << "the details end inside the window";
}

// The name of each case becomes the end of the test's name, so it may hold only letters and
// digits, without spaces.
INSTANTIATE_TEST_SUITE_P(Places, TovoDetailsTallTest,
                         ::testing::Values(TallCase{"AtTheTop", 0}, TallCase{"HalfWayDown", 300}),
                         [](const auto& info) { return info.param.name; });

// A wish for 98 is below the minimum, so the content stays at 489 instead of shrinking to fit.
TEST_F(TovoDetailsTest, ShortDetailsKeepTheSmallestContentHeight) {
    connectedDevice("Reader");
    StubDetails::height = 98;
    show();
    clickRow(1);
    EXPECT_EQ(controller->contentHeight(), 489);
}

TEST_F(TovoDetailsTest, UnappliedEditsAskBeforeTheSelectionMovesAndKeepIt) {
    connectedDevice("Reader");
    connectedDevice("Other");
    show();
    clickRow(1);
    // Set after the first click, so the details are already open when the edits appear and only
    // the move to row 2 meets them.
    StubDetails::changed = true;
    clickRow(2);
    // The selection stays on the edited device while the question is open; the click does not take
    // effect first and get undone by the answer.
    EXPECT_EQ(list().selectedRow(), 1);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message(), "Reader options were changed. Do you want to apply them?");
    EXPECT_EQ(alerts[0].details(), "");
    ASSERT_EQ(alerts[0].buttons().size(), 2u);
    EXPECT_EQ(alerts[0].buttons()[0].title, "Apply");
    EXPECT_EQ(alerts[0].buttons()[1].title, "Discard");
    // Button 0 is Apply. It ends in the stub's applyOptions, which clears the changed flag, and so
    // the second click on row 2 below goes through without another alert.
    alerts[0].finish(0, false);
    EXPECT_EQ(StubDetails::applied, 1);
    EXPECT_EQ(list().selectedRow(), 1) << "the user selects the other row again";
    clickRow(2);
    EXPECT_EQ(list().selectedRow(), 2);
}

TEST_F(TovoDetailsTest, DiscardShowsTheDevicesValuesAgain) {
    connectedDevice("Reader");
    connectedDevice("Other");
    show();
    clickRow(1);
    StubDetails::changed = true;
    // Counted after the details are shown, because showing them may refresh the controls too; only
    // the refresh caused by Discard is to be measured.
    const int before = StubDetails::updates;
    clickRow(2);
    ASSERT_EQ(alerts.size(), 1u);
    // Button 1 is Discard, which refreshes the controls exactly once to bring the device's own
    // values back over the edits.
    alerts[0].finish(1, false);
    EXPECT_EQ(StubDetails::updates, before + 1);
}

TEST_F(TovoDetailsTest, TheShownDeviceDisconnectingClosesItsDetails) {
    auto device = connectedDevice("Reader");
    show();
    clickRow(1);
    ASSERT_TRUE(controller->deviceViewController());
    // The list is emptied before the event goes out, so whoever handles the event already finds
    // the device missing from it.
    env.list->devices.clear();
    env.manager->notifyObservers(Event::disconnected(device));
    EXPECT_EQ(controller->deviceViewController(), nullptr);
    EXPECT_FALSE(controller->aboutView()->isHidden());
}

// One way for the edited device to leave the list, combined with one answer to the question that
// follows.
struct LeavingCase {
    std::string name;
    bool foundDevicesListed;  // the list reloads instead of sliding the row out
    size_t answer;            // 0 Apply, 1 Discard
};

class TovoDetailsLeavingTest : public TovoDetailsTest, public ::testing::WithParamInterface<LeavingCase> {};

// The row disappears at once, but the details stay open until the question is answered. This
// covers both ways the list can drop the row, each with both answers.
TEST_P(TovoDetailsLeavingTest, TheShownDeviceDisconnectingWithUnappliedEditsAsksBeforeItsDetailsClose) {
    auto device = connectedDevice("Reader");
    // A found port in the list is what makes it reload when the device goes.
    if (GetParam().foundDevicesListed) {
        foundPort("/dev/ttyA");
    }
    show();
    clickRow(1);
    auto* details = controller->deviceViewController();
    ASSERT_TRUE(details);
    StubDetails::changed = true;
    // The baseline is taken with the details open, so the sum further down counts only refreshes
    // from the disconnect onwards.
    const int updates = StubDetails::updates;
    env.list->devices.clear();
    env.manager->notifyObservers(Event::disconnected(device));
    ASSERT_EQ(alerts.size(), 1u) << "asked once, though both the list and the details check saw it go";
    EXPECT_EQ(alerts[0].message(), "Reader options were changed. Do you want to apply them?");
    EXPECT_EQ(controller->deviceViewController(), details) << "the edits stay until the user answers";
    // Nothing is selected any more although the details are still there, so the open details
    // cannot be worked out from the selection at this point.
    EXPECT_EQ(list().selectedRow(), -1);

    alerts[0].finish(GetParam().answer, false);
    settle();
    EXPECT_EQ(StubDetails::applied, GetParam().answer == 0 ? 1 : 0);
    // Apply gives 0 + 1, one refresh more than before; Discard gives 1 + 1, two more, because it
    // first restores the device's values and then closes.
    EXPECT_EQ(StubDetails::updates, updates + (GetParam().answer == 1 ? 1 : 0) + 1) << "and once more as it closes";
    EXPECT_EQ(controller->deviceViewController(), nullptr);
    EXPECT_FALSE(controller->aboutView()->isHidden());
}

// All four combinations are listed: two ways of leaving the list times two answers.
INSTANTIATE_TEST_SUITE_P(Answers, TovoDetailsLeavingTest,
                         ::testing::Values(LeavingCase{"SlidOutApply", false, 0},
                                           LeavingCase{"SlidOutDiscard", false, 1},
                                           LeavingCase{"ReloadedApply", true, 0},
                                           LeavingCase{"ReloadedDiscard", true, 1}),
                         [](const auto& info) { return info.param.name; });

// Once Reader is gone, Other moves up into row 1. A selection remembered by row number would then
// show Other's details, though the user never picked it.
TEST_F(TovoDetailsTest, TheShownDeviceGoneDoesNotSelectTheDeviceThatTookItsRow) {
    auto reader = connectedDevice("Reader");
    connectedDevice("Other");
    foundPort("/dev/ttyA");
    show();
    clickRow(1);
    ASSERT_TRUE(controller->deviceViewController());
    // Only the list's reference is removed. The local pointer keeps the device alive for the event
    // sent next.
    std::erase(env.list->devices, reader);
    env.manager->notifyObservers(Event::disconnected(reader));
    EXPECT_EQ(list().selectedRow(), -1);
    EXPECT_EQ(controller->deviceViewController(), nullptr);
    EXPECT_TRUE(alerts.empty());
}

// Here the question comes from the manager and not from a click in the list, so it goes to the
// prompt handler instead of the alerts. The manager must still find the unsaved edits held by the
// open details.
TEST_F(TovoDetailsTest, TheManagersPromptSeesTheShownDetails) {
    connectedDevice("Reader");
    show();
    clickRow(1);
    StubDetails::changed = true;
    std::vector<std::string> asked;
    env.manager->showPromptHandler([&](const std::string& message, const std::optional<std::string>&,
                                       const std::string&, const std::string&, std::function<void(bool)> answer) {
        asked.push_back(message);
        // Answers from inside the handler, before the prompt call has returned; true stands for
        // Apply, as the applied count below shows.
        answer(true);
    });
    bool closed = false;
    // The return value tells that the prompt took place. The completion is what reports that the
    // caller may go on, so both are checked.
    EXPECT_TRUE(env.manager->promptToSaveDeviceOptions([&] { closed = true; }));
    settle();
    // Comparing the whole vector also proves that the question was asked just once.
    EXPECT_EQ(asked, std::vector<std::string>{"Reader options were changed. Do you want to apply them?"});
    EXPECT_TRUE(closed);
    EXPECT_EQ(StubDetails::applied, 1);
}

// Builds its own environment because it needs the window controller around the main view. The
// first close is refused until the prompt is answered, and the second, with nothing unsaved,
// succeeds at once.
TEST(TovoWindowControllerTest, ClosingWithUnappliedEditsClosesOnlyAfterTheAnswer) {
    platform::testing::ManualClockScope clock;
    ui_testing::ManagerWithStubList env;
    TovoStoryboard::registerScene(DeviceDetailsViewController::sceneIdentifier,
                                  [] { return std::make_unique<StubDetails>(); });
    auto device = Device::make<Device>("Reader", std::string("Reader"), Transport::create());
    env.list->devices = {device};
    // Holds the answer callback back, so the test can look at the window while the question is
    // still open.
    std::function<void(bool)> pending;
    env.manager->showPromptHandler([&](const std::string&, const std::optional<std::string>&, const std::string&,
                                       const std::string&, std::function<void(bool)> answer) { pending = answer; });
    {
        // The controller lives in an inner block, so it is gone before the scene is registered
        // anew and the queue is drained for the last time.
        TovoWindowController controller(env.manager);
        controller.showWindow();
        platform::testing::drainMainQueue();
        auto* content = controller.contentViewController();
        ASSERT_TRUE(content);
        content->deviceListView()->selectRow(1);
        ASSERT_TRUE(content->deviceViewController());
        StubDetails::changed = true;
        // A false result means the close was refused. The window has to stay visible until the
        // answer arrives, even after the queue has run.
        EXPECT_FALSE(controller.window()->close());
        platform::testing::drainMainQueue();
        EXPECT_TRUE(controller.isWindowVisible());
        ASSERT_TRUE(pending);
        // False means the edits are not applied; the window then closes by itself, without a
        // second call to close.
        pending(false);
        platform::testing::drainMainQueue();
        EXPECT_FALSE(controller.isWindowVisible());

        // Declining leaves the stub's flag set, since only applyOptions clears it. It has to be
        // reset by hand or the second close would ask again.
        StubDetails::changed = false;
        controller.showWindow();
        platform::testing::drainMainQueue();
        EXPECT_TRUE(controller.window()->close()) << "nothing to ask: it closes at once";
    }
    StubDetails::changed = false;
    TovoStoryboard::registerScene(DeviceDetailsViewController::sceneIdentifier,
                                  [] { return std::make_unique<DeviceDetailsViewController>(); });
    // Runs whatever is still queued while the manager and the clock exist; both are destroyed when
    // the test returns.
    platform::testing::drainMainQueue();
}

// The manager has no window until a source is installed. After that the first request creates it
// and later requests return the same handle.
TEST(TovoWindowControllerTest, TheManagerMakesItsWindowOnceThroughTheRegisteredSource) {
    platform::testing::ManualClockScope clock;
    ui_testing::ManagerWithStubList env;
    EXPECT_EQ(env.manager->windowController(), nullptr);
    TovoUserInterface::install(env.manager);
    auto handle = env.manager->windowController();
    ASSERT_TRUE(handle);
    EXPECT_EQ(env.manager->windowController(), handle);
    // Gets from the manager's general handle back to the concrete controller, which is needed to
    // reach its content.
    auto* controller = TovoWindowController::from(handle);
    ASSERT_TRUE(controller);
    EXPECT_TRUE(controller->contentViewController());
    handle->showWindow();
    platform::testing::drainMainQueue();
    EXPECT_TRUE(handle->isWindowVisible());
    handle->close();
    platform::testing::drainMainQueue();
    EXPECT_FALSE(handle->isWindowVisible());
    // Takes the installed source out again before the manager goes, then lets queued work finish.
    env.manager->setWindowControllerSource(nullptr);
    platform::testing::drainMainQueue();
}

// Gives the message sheets a plain parent window and a manual clock, so timed sheets can be tested
// without waiting.
class TovoMessageSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before the first widget, so this comes ahead of the
        // window.
        testApplication();
        TovoUserInterface::registerScenes(env.manager);
        window = std::make_unique<QWidget>();
        window->resize(400, 300);
        window->show();
    }
    // Collects the texts of the sheets now on screen, found as children of the window. A sheet
    // that exists but is not yet shown is left out, and a window already destroyed gives an empty
    // list.
    std::vector<std::string> sheets() const {
        std::vector<std::string> texts;
        if (window) {
            for (auto* sheet : window->findChildren<TovoMessageViewController*>()) {
                if (sheet->isVisible()) {
                    texts.push_back(sheet->label());
                }
            }
        }
        return texts;
    }

    // Members are destroyed in reverse order: the window goes first with its sheets, then the
    // manager, and the clock last.
    platform::testing::ManualClockScope clock;
    ui_testing::ManagerWithStubList env;
    std::unique_ptr<QWidget> window;
};

TEST_F(TovoMessageSheetTest, TheTimedFormShowsTheTextAndTakesItAwayThenRunsTheCompletionOnce) {
    int completions = 0;
    TovoMessageViewController::showMessage(window.get(), "Bluetooth is powered off", 2.0, [&] { ++completions; });
    EXPECT_TRUE(sheets().empty()) << "put on screen from the main queue";
    platform::testing::drainMainQueue();
    EXPECT_EQ(sheets(), std::vector<std::string>{"Bluetooth is powered off"});
    auto* sheet = window->findChildren<TovoMessageViewController*>().front();
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // The clock stops just short of two seconds to show that nothing fires early; the further 0.01
    // reaches 2.0 and ends the sheet.
    clock.advance(1.99);
    platform::testing::drainMainQueue();
    EXPECT_EQ(completions, 0);
    clock.advance(0.01);
    platform::testing::drainMainQueue();
    EXPECT_TRUE(sheets().empty());
    EXPECT_EQ(completions, 1);
    // A long stretch after the end shows that the timer does not repeat and the completion is not
    // run again.
    clock.advance(10);
    platform::testing::drainMainQueue();
    EXPECT_EQ(completions, 1);
}

TEST_F(TovoMessageSheetTest, AMessageWhoseWindowWentAwayIsDropped) {
    int completions = 0;
    TovoMessageViewController::showMessage(window.get(), "Connection failed", 3.0, [&] { ++completions; });
    platform::testing::drainMainQueue();
    // The sheet is already up and is a child of this window, so it is destroyed too. When the
    // three seconds are over, the pending end must cope with both being gone and skip the
    // completion.
    window.reset();
    clock.advance(3.0);
    platform::testing::drainMainQueue();
    EXPECT_EQ(completions, 0);
}

TEST_F(TovoMessageSheetTest, AMessageForAWindowClosedBeforeItsTurnIsNeverShown) {
    int completions = 0;
    TovoMessageViewController::showMessage(window.get(), "Late", 2.0, [&] { ++completions; });
    // Unlike the test above, the window goes before the queue has run, so the sheet is still
    // waiting to be shown when it loses its parent.
    window.reset();
    platform::testing::drainMainQueue();
    clock.advance(2.0);
    platform::testing::drainMainQueue();
    EXPECT_EQ(completions, 0);
}

TEST_F(TovoMessageSheetTest, TheUntimedFormStaysUntilItsCallerDismissesIt) {
    auto sheet = TovoMessageViewController::showMessage(window.get(), "Reading");
    ASSERT_TRUE(sheet);
    // The sheet object comes back at once, but its label still reads "TEST"; the given text is in
    // place once the queue has been drained.
    EXPECT_EQ(sheet->label(), "TEST");
    platform::testing::drainMainQueue();
    EXPECT_EQ(sheets(), std::vector<std::string>{"Reading"});
    clock.advance(60);
    platform::testing::drainMainQueue();
    EXPECT_EQ(sheets().size(), 1u);
    // Dismissing takes effect at once when called on the GUI thread: the next check passes without
    // draining the queue.
    TovoMessageViewController::dismissMessage(sheet);
    EXPECT_TRUE(sheets().empty());
}

TEST_F(TovoMessageSheetTest, TheUntimedFormCalledFromAnotherThreadMakesItsSheetOnTheGuiThread) {
    QPointer<TovoMessageViewController> sheet;
    // Atomic because the worker sets it while the GUI thread polls it. The sheet pointer needs no
    // such care, as it is read only after the join.
    std::atomic<bool> returned = false;
    std::thread worker([&] {
        sheet = TovoMessageViewController::showMessage(window.get(), "Reading");
        returned = true;
    });
    // The GUI thread has to keep its queue running while the worker waits for its sheet. Joining
    // straight away would block the very thread the sheet is made on.
    EXPECT_TRUE(platform::testing::runMainQueueUntil([&] { return returned.load(); }));
    worker.join();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->thread(), QApplication::instance()->thread());
    platform::testing::drainMainQueue();
    EXPECT_EQ(sheets(), std::vector<std::string>{"Reading"});
    TovoMessageViewController::dismissMessage(sheet);
    platform::testing::drainMainQueue();
}

TEST_F(TovoMessageSheetTest, ASheetDismissedBeforeItsTurnNeverComesOnScreen) {
    auto sheet = TovoMessageViewController::showMessage(window.get(), "Reading configuration...");
    // Dismissed while its showing is still queued; the drain that follows must not bring it up
    // after all.
    TovoMessageViewController::dismissMessage(sheet);
    platform::testing::drainMainQueue();
    EXPECT_TRUE(sheets().empty());
}

using TovoStoryboardDeathTest = TovoMessageSheetTest;

// instantiateIfPresent gives null for an unknown identifier and also for a scene of the wrong
// class, whereas instantiate ends the process. The death check runs that call in a child process
// and matches the identifier in its error output.
TEST_F(TovoStoryboardDeathTest, AMissingSceneStopsTheProgramWithItsIdentifier) {
    EXPECT_EQ(TovoStoryboard::instantiateIfPresent("No Such Scene"), nullptr);
    EXPECT_EQ(TovoStoryboard::instantiateIfPresent<TovoMessageViewController>(TovoWindowController::sceneIdentifier),
              nullptr)
        << "a scene of another class is no match";
    EXPECT_DEATH(TovoStoryboard::instantiate("No Such Scene"), "No Such Scene not found");
}

// A link of a family whose transport is built elsewhere: what the device
// list relies on is that it answers its peripheral's identity.
class StandInBleTransport : public BLETransport {
public:
    using BLETransport::BLETransport;
};

TEST(TovoStableIdentifierTest, ADeviceOnABluetoothLeLinkKeepsItsPeripheralsIdentifierAndIsFoundByIt) {
    platform::testing::ManualClockScope clock;
    ui_testing::ManagerWithStubList env;
    auto world = platform::SimulatedBleWorld::create();
    // The simulated world has to be current before the shared central is made, so that the central
    // works on it.
    platform::BleStack::setCurrent(world);
    auto central = kx::Central::setSharedInstanceWith(std::nullopt, nullptr);
    platform::testing::drainMainQueue();
    platform::SimulatedDeviceSpec spec;
    spec.name = "GLM 50C";
    auto simulated = world->addDevice(spec);
    auto found = central->retrievePeripherals({simulated->identifier()});
    ASSERT_EQ(found.size(), 1u);
    {
        // The transport, device and view controller live in this block so that they are gone
        // before the central and the simulated stack are taken down.
        auto transport = BLETransport::create<StandInBleTransport>(found.front());
        auto device = Device::make<Device>("GLM 50C", std::string("GLM 50C"), transport);
        const auto first = device->identifier();
        EXPECT_EQ(device->identifier(), first);
        // The identifier is built from the peripheral's own one, so it is the same on every call
        // and can serve as a key for finding the device.
        EXPECT_EQ(first, DeviceIdentifier::ble(simulated->identifier().fullString()));
        env.list->devices = {device};
        TovoViewController controller(env.manager);
        EXPECT_EQ(controller.connectedDevice(first), device);
        // The stub list shares ownership of the device; clearing it lets the device go at the end
        // of the block.
        env.list->devices.clear();
    }
    // Teardown runs from the top down: the local central is released, the shared one replaced, and
    // only then the simulated stack removed.
    central.reset();
    kx::Central::setSharedInstanceWith(std::nullopt, nullptr);
    platform::BleStack::setCurrent(nullptr);
    platform::testing::drainMainQueue();
}

}  // namespace
}  // namespace tovo_details_and_sheet_tests
}  // namespace tovo
