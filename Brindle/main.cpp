#include "Brindle/AppDelegate.hpp"
#include "Brindle/Application.hpp"
#include "Brindle/SingleInstance.hpp"
#include "Brindle/ScriptManager/ScriptHighlighter.hpp"
#include "Brindle/TerminationSignals.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Kx/UI/MainQueueDriver.hpp"
#include "Platform/Bluez/BluezBackends.hpp"
#include "Platform/SoundQt/QtSoundPlayer.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/DeviceListImpl.hpp"

#ifdef BRINDLE_HAVE_X11_ACTIONS
#include "Platform/AppleScript/X11DesktopActions.hpp"
#endif
#ifdef KX_HAVE_X11_HOTKEYS
#include "Kx/UI/HotKey/X11HotKeyBackend.hpp"
#endif
#include "Brindle/Controllers/HeadlessDesktopActions.hpp"

#include <QApplication>

namespace {

std::shared_ptr<platform::DesktopActions> makeDesktopActions() {
#ifdef BRINDLE_HAVE_X11_ACTIONS
    if (QGuiApplication::platformName() == "xcb") {
        if (auto x11 = platform::X11DesktopActions::create()) {
            return std::shared_ptr<platform::DesktopActions>(std::move(x11));
        }
    }
#endif
    return std::make_shared<brindle::HeadlessDesktopActions>();
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything touches devices, logs or settings: a second start only
    // brings the first one's windows forward. Asked once before Qt starts,
    // which takes a while, and once more for two starts at the same moment.
    if (brindle::SingleInstance::askRunningInstance()) {
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Brindle");
    brindle::SingleInstance instance;
    if (!instance.claim()) {
        return 0;
    }
    kx::MainQueueDriver driver;
    // Without GStreamer's base plugins the recording backend stays: scans
    // are silent, nothing else changes.
    if (platform::QtSoundPlayer::isAvailable()) {
        platform::SoundPlayer::setShared(platform::QtSoundPlayer::create());
    }

#ifdef KX_HAVE_X11_HOTKEYS
    // Before the manager exists: it makes its hot keys when created.
    // Elsewhere the no-op backend stays and hot keys do nothing.
    if (QGuiApplication::platformName() == "xcb") {
        if (auto hotKeys = kx::X11HotKeyBackend::create()) {
            kx::HotKeyBackend::setCurrent(std::move(hotKeys));
        }
    }
#endif
    // With a system bus, Bluetooth goes through BlueZ, which is taken up
    // whenever bluetoothd and an adapter are there; without one the
    // simulated stacks stay. Before discovery starts: it asks the stacks.
    platform::BluezBackends::install();
    // Discovery on every link; it must be in place before the manager exists.
    tovo::DeviceListImpl::installAsDefault({});
    auto manager = tovo::CarrowinDeviceManager::shared();
    auto defaults = platform::UserDefaults::standard();

    brindle::Application::Configuration configuration;
    configuration.manager = manager;
    configuration.defaults = defaults;
    configuration.actions = makeDesktopActions();
    brindle::Application application(std::move(configuration));
    std::weak_ptr<brindle::AppDelegate> delegate = application.delegate();
    QApplication::setQuitOnLastWindowClosed(
        application.delegate()->applicationShouldTerminateAfterLastWindowClosed());
    // A logout or a kill quits as the menu does, without the question about
    // changed device options: nobody is there to answer it.
    brindle::TerminationSignals terminationSignals([delegate](int signal) {
        if (auto target = delegate.lock()) {
            target->terminateWithoutAsking(std::string("Quit on ") + brindle::TerminationSignals::name(signal));
        }
    });
    instance.setShowWindowsHandler([delegate] {
        if (auto target = delegate.lock()) {
            target->reopen();
        }
    });
    application.launch();
    // Only now is the day's log attached: the choice made above goes in.
    kx::kxlog(platform::BluezBackends::stackLine(), __FILE__, "main", __LINE__);
    QObject::connect(&app, &QApplication::aboutToQuit, [&] { application.willTerminate(); });
    const int status = QApplication::exec();
    // The script editor colours text on pool workers through the
    // highlighter's engine thread; both use Qt and static tables that go
    // with the application object and exit(), so they end first.
    brindle::ScriptHighlighter::shutDownShared();
    defaults->synchronize();
    if (auto logger = manager->logger()) {
        logger->flushCurrentFile();
    }
    // The manager outlives main(); its logger must not: it closes its file
    // on the dispatch layer, whose per-thread state is gone by then.
    manager->setLogger(nullptr);
    // Nor its window: widgets go before the application object.
    manager->setWindowControllerSource(nullptr);
    return status;
}
