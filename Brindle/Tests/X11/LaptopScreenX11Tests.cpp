// The windows on a laptop's 1366x768 screen with a 32-pixel panel along its
// bottom edge, on a private Xvfb display (skipped without Xvfb). The tests
// leave screenshots of the whole screen in the build folder.
#include "Brindle/Tests/FakeDeviceList.hpp"
#include "Brindle/Tests/TestApplication.hpp"
#include "Brindle/Tests/TestSupport.hpp"
#include "Brindle/Tests/X11/XvfbApplication.hpp"

#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Kx/UI/RestorableWindowController.hpp"
#include "Kx/UI/WindowPlacement.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Sources/Devices/KarvoKN2Device.hpp"
#include "Tovo/Sources/Transports/Transport.hpp"
#include "Tovo/UI/DeviceDetailsViewController.hpp"
#include "Tovo/UI/DeviceInfoView.hpp"
#include "Tovo/UI/DeviceListView.hpp"
#include "Tovo/UI/TovoViewController.hpp"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace brindle::laptop_screen_x11_tests {
namespace {

using kx::WindowPlacement;
using namespace brindle::testing;

// The screen's 768 pixels less the 32 of the bottom panel leave 736; the same numbers are
// announced on the root window below.
const QRect availableArea(0, 0, 1366, 736);

// Runs the whole application on one display shared by the suite, with a fresh manager, store and
// folder for each test, so each launch is a first launch. Windows are judged by their place on the
// real X screen, which is why the tests wait for exposure before measuring.
class LaptopScreenX11Test : public ::testing::Test {
protected:
    // The environment variable makes Qt take the available area from the root window's
    // _NET_WORKAREA property, so it is set before the application starts.
    static void SetUpTestSuite() {
        ::setenv("QT_RELY_ON_NET_WORKAREA_ATOM", "1", 1);
        XvfbApplication::start("1366x768x24", [](const std::string& display) {
            // A desktop's panel announces the area it leaves free on the
            // root window; the connection stays open, or the server would
            // reset and forget it.
            panel = xcb_connect(display.c_str(), nullptr);
            if (xcb_connection_has_error(panel)) {
                return;
            }
            auto* root = xcb_setup_roots_iterator(xcb_get_setup(panel)).data;
            const char* name = "_NET_WORKAREA";
            // The 0 asks the server to create the atom if nobody has used the name yet, as on a
            // bare server without a window manager.
            auto* atom = xcb_intern_atom_reply(panel, xcb_intern_atom(panel, 0, std::strlen(name), name), nullptr);
            // Left, top, width and height, sent as four 32-bit values.
            const std::array<uint32_t, 4> area{0, 0, 1366, 736};
            xcb_change_property(panel, XCB_PROP_MODE_REPLACE, root->root, atom->atom, XCB_ATOM_CARDINAL, 32, 4,
                                area.data());
            std::free(atom);
            // A round trip: the property request sits in a buffer until it is sent, and the reply
            // proves that the server has handled it.
            std::free(xcb_get_input_focus_reply(panel, xcb_get_input_focus(panel), nullptr));
        });
    }
    static void TearDownTestSuite() {
        // The application and server are stopped first, so the connection that holds the work area
        // stays open for as long as the tests could need it.
        XvfbApplication::stop();
        if (panel) {
            xcb_disconnect(panel);
            panel = nullptr;
        }
        ::unsetenv("QT_RELY_ON_NET_WORKAREA_ATOM");
    }
    void SetUp() override {
        if (!XvfbApplication::isRunning()) {
            GTEST_SKIP() << "Xvfb is not available";
        }
        defaults = platform::UserDefaults::makeVolatile();
        platform::UserDefaults::setStandard(defaults);
        manager = makeManager(defaults, list);
        app = std::make_unique<TestApplication>(manager, defaults, folder.path(), [] {}, [] {});
    }
    void TearDown() override {
        if (app) {
            app->delegate->deviceManagerWindow().close();
            app->scripts->windowController().close();
            app->log->setVisible(false);
        }
        // Closing the windows can queue work that needs the application, so it is settled before
        // the reset. The second call does the same for what the destruction leaves queued.
        platform::testing::settle();
        app.reset();
        platform::testing::settle();
        // The log's lines are written on a pool thread into the test's
        // folder, which goes with the test: they are all written before it
        // does, and none is queued after.
        if (auto logger = manager->logger()) {
            logger->flushCurrentFile();
            manager->setLogger(nullptr);
        }
    }

    static QRect frameOf(QWidget* window) { return WindowPlacement::frameGeometry(*window); }
    // Stricter than isVisible(): Qt sets that flag on show(), while exposure waits for the server.
    // A widget without a native window yet has no window handle and counts as not exposed.
    static bool exposed(QWidget* window) {
        return window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
    }
    // The widget's rectangle on the screen.
    static QRect onScreen(QWidget* widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); }
    // Lets Qt and the main queue catch up with the server.
    static void settleScreen() {
        // Handling an event can queue work on the main queue and the other way round, so the two
        // take turns for a fixed five rounds, with event processing limited to about 20 ms in
        // each.
        for (int round = 0; round < 5; ++round) {
            platform::testing::settle();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
    // The details' texts that are drawn whole: none is narrower than it
    // asks to be (the heading elides by itself and asks for no width).
    static std::vector<std::string> cutTexts(QWidget* details) {
        std::vector<std::string> cut;
        const auto check = [&](QWidget* control, const QString& text) {
            // isVisibleTo() still counts a control that is merely scrolled out of view but leaves
            // out one that is hidden. A button 40 wide that needs 52 is listed as its text
            // followed by "(40 of 52)".
            if (control->isVisibleTo(details) && control->width() < control->minimumSizeHint().width()) {
                cut.push_back(text.toStdString() + " (" + std::to_string(control->width()) + " of " +
                              std::to_string(control->minimumSizeHint().width()) + ")");
            }
        };
        for (auto* label : details->findChildren<QLabel*>()) {
            check(label, label->text());
        }
        for (auto* button : details->findChildren<QAbstractButton*>()) {
            check(button, button->text());
        }
        return cut;
    }
    // The device manager as a first launch places it, with the one device's
    // details.
    tovo::DeviceDetailsViewController* showDetailsOf(const std::shared_ptr<tovo::Device>& device) {
        // The device has to be in the list before the launch, so that the manager already finds it
        // when its window comes up.
        list->devices.push_back(device);
        app->delegate->applicationDidFinishLaunching();
        auto* window = app->delegate->deviceManagerWindow().window();
        controller = qobject_cast<tovo::TovoViewController*>(window);
        // Each poll also settles the main queue, since the window may depend on work waiting
        // there. A window of another type or one that is not exposed in time gives null, which the
        // tests assert against.
        if (!controller || !processEventsUntil([&] {
                platform::testing::settle();
                return exposed(window);
            })) {
            return nullptr;
        }
        controller->deviceListView()->selectRow(1);
        // Selecting the row changes the details' layout, so sizes are read after the screen has
        // caught up.
        settleScreen();
        return controller->deviceViewController();
    }
    static void screenshot(const std::string& name) {
        const auto path = screenshotFolder() / name;
        // Window 0 is the root window, so the picture shows the whole screen. A failed save is
        // reported but lets the test go on.
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(path.string())));
    }

    // Static because the suite's setup and teardown use it; it lives through the tests in between.
    static inline xcb_connection_t* panel = nullptr;
    platform::testing::ManualClockScope clock;
    // Declared before the application, which writes into this folder and is destroyed ahead of it.
    TemporaryFolder folder;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<FakeDeviceList> list = std::make_shared<FakeDeviceList>();
    std::shared_ptr<tovo::CarrowinDeviceManager> manager;
    std::unique_ptr<TestApplication> app;
    // Not owned: it points at the device manager's window and is null until showDetailsOf() has
    // found that.
    tovo::TovoViewController* controller = nullptr;
};

TEST_F(LaptopScreenX11Test, TheScreenLeavesThePanelOut) {
    // The base for the other tests: if Qt did not take over the announced area, their comparisons
    // with availableArea would mean little.
    EXPECT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), availableArea);
}

TEST_F(LaptopScreenX11Test, FirstLaunchPutsEveryWindowInsideTheAvailableAreaWithoutOverlap) {
    app->delegate->applicationDidFinishLaunching();
    auto* deviceManager = app->delegate->deviceManagerWindow().window();
    auto* scriptManager = app->scripts->windowController().window();
    auto* activityLog = app->log->windowController().window();
    // The three windows may appear at different times, and a frame read too early could still
    // change, so measuring waits for the last of them.
    ASSERT_TRUE(processEventsUntil([&] {
        platform::testing::settle();
        return exposed(deviceManager) && exposed(scriptManager) && exposed(activityLog);
    }));
    settleScreen();
    for (auto* window : {deviceManager, scriptManager, activityLog}) {
        EXPECT_TRUE(availableArea.contains(frameOf(window)))
            << window->windowTitle().toStdString() << " at " << frameOf(window).x() << "," << frameOf(window).y()
            << " " << frameOf(window).width() << "x" << frameOf(window).height();
    }
    // Lying inside the area would allow a top of 0; this asks for at least 10 pixels above the
    // frame.
    EXPECT_GE(frameOf(deviceManager).top(), 10) << "the title bar is on the screen";
    // Three windows make three pairs, and each is checked.
    EXPECT_FALSE(frameOf(deviceManager).intersects(frameOf(scriptManager)));
    EXPECT_FALSE(frameOf(scriptManager).intersects(frameOf(activityLog)));
    EXPECT_FALSE(frameOf(deviceManager).intersects(frameOf(activityLog)));
    screenshot("first_launch_1366x768.png");
}

TEST_F(LaptopScreenX11Test, TheDeviceManagerWithKn2DetailsFitsAndItsDetailsScroll) {
    auto* details = showDetailsOf(tovo::Device::make<tovo::KarvoKN2Device>(
        "KN2-0001", std::optional<std::string>("KN2 reader"), tovo::Transport::create()));
    ASSERT_TRUE(details);
    auto* window = controller->window();
    // A precondition: if the window were tall enough for its contents, the scroll checks below
    // would prove nothing.
    ASSERT_LT(controller->height(), controller->contentHeight() + 15) << "KN2 details do not fit the screen whole";

    EXPECT_TRUE(availableArea.contains(frameOf(window)))
        << frameOf(window).x() << "," << frameOf(window).y() << " " << frameOf(window).width() << "x"
        << frameOf(window).height();
    // These buttons must be reachable without scrolling, so their rectangles are compared with the
    // available area in screen coordinates.
    for (QWidget* control : std::initializer_list<QWidget*>{details->applyButton(), controller->addButton(),
                                                            controller->terminalButton(), controller->optionsButton()}) {
        EXPECT_TRUE(control->isVisible());
        EXPECT_TRUE(availableArea.contains(onScreen(control))) << control->objectName().toStdString();
    }
    auto* scroll = details->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    // A maximum above 0 means that the contents are taller than the visible part.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the panes scroll inside the window";
    // The scroll bar takes width from the panes, which is when a text could become too narrow.
    // Comparing with an empty list makes a failure print the texts concerned.
    EXPECT_EQ(cutTexts(details), std::vector<std::string>{}) << "with the scroll bar beside them";
    screenshot("device_manager_kn2_1366x768.png");
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    settleScreen();
    EXPECT_EQ(cutTexts(details), std::vector<std::string>{}) << "scrolled to the end";
    screenshot("device_manager_kn2_scrolled_1366x768.png");
}

TEST_F(LaptopScreenX11Test, ALongDeviceNameShowsItsStartAndEndAndWholeAsTheToolTip) {
    // Long enough to need shortening, with a distinct start and end, so that the checks can tell
    // which part was left out.
    const std::string name = "Bluetooth RFCOMM Devcie-1234 on the packing desk by the north loading door-5678";
    auto* details = showDetailsOf(tovo::Device::make<tovo::KarvoKN2Device>(name, std::optional<std::string>(name),
                                                                          tovo::Transport::create()));
    ASSERT_TRUE(details);
    ASSERT_TRUE(details->infoView());
    auto* heading = details->infoView()->deviceNameLabel();
    // text() keeps the full name, while shownText() gives what is drawn; the two differ once the
    // name is elided.
    EXPECT_EQ(heading->text().toStdString(), name);
    EXPECT_EQ(heading->toolTip().toStdString(), name);
    const auto shown = heading->shownText();
    EXPECT_TRUE(shown.startsWith("Bluetooth")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("door-5678")) << shown.toStdString();
    // U+2026 is the ellipsis. With the start and end both present, it has to stand for a part left
    // out in between.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(heading->fontMetrics().horizontalAdvance(shown), heading->contentsRect().width());
    // The heading's rectangle is moved into the info view's coordinates first, since rect() starts
    // at 0,0 there.
    EXPECT_TRUE(details->infoView()->rect().contains(
        QRect(heading->mapTo(details->infoView(), QPoint()), heading->size())))
        << "the heading stays inside its box";
    screenshot("device_manager_long_name_1366x768.png");
}

}  // namespace
}  // namespace brindle::laptop_screen_x11_tests
