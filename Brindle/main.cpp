#include "Brindle/AppDelegate.hpp"
#include "Brindle/Application.hpp"
#include "Brindle/CommandPipe.hpp"
#include "Brindle/SingleInstance.hpp"
#include "Brindle/ScriptManager/ScriptHighlighter.hpp"
#include "Brindle/TerminationSignals.hpp"
#include "Kx/Bluetooth/Central.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Kx/UI/MainQueueDriver.hpp"
#include "Platform/BleStack/BleStack.hpp"
#include "Platform/Bluez/BluezBackends.hpp"
#include "Platform/RfcommStack/RfcommStack.hpp"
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

#include <chrono>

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

// One bound for all the links together: a device that does not answer its
// disconnect does not hold the quit up for long.
constexpr std::chrono::milliseconds linkShutdownBound{2000};

}  // namespace

// The application from its start to the end of its quit: every link ended,
// every window closed and the application's own objects gone.
int run(brindle::SingleInstance& instance) {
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
    auto commands = brindle::CommandPipe::open(manager);
    QObject::connect(qApp, &QApplication::aboutToQuit, [&] { application.willTerminate(); });
    const int status = QApplication::exec();
    commands.reset();
    // Every path to quit ends the event loop and comes through here.
    application.shutDown(linkShutdownBound);
    // The script editor colours text on pool workers through the
    // highlighter's engine thread; both use Qt and static tables that go
    // with the application object and exit(), so they end first.
    brindle::ScriptHighlighter::shutDownShared();
    if (auto logger = manager->logger()) {
        logger->flushCurrentFile();
    }
    // The logger closes its file on the dispatch layer, whose per-thread
    // state goes with this thread's end.
    manager->setLogger(nullptr);
    return status;
}

int main(int argc, char** argv) {
    // Before anything touches devices, logs or settings: a second start only
    // brings the first one's windows forward. Asked once before Qt starts,
    // which takes a while, and once more for two starts at the same moment.
    if (brindle::SingleInstance::askRunningInstance()) {
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Brindle");
    int status = 0;
    {
        brindle::SingleInstance instance;
        if (!instance.claim()) {
            return 0;
        }
        status = run(instance);
    }
    // What outlives run() is released here, in order: what holds links
    // before the stacks they run on, and everything made of Qt objects
    // before the application object. Nothing of it is left for the static
    // objects' destructors, which run in no order that suits.
    tovo::CarrowinDeviceManager::releaseShared();
    kx::Central::releaseSharedInstance();
    platform::BleStack::setCurrent(nullptr);
    platform::RfcommStack::setCurrent(nullptr);
    platform::SoundPlayer::setShared(nullptr);
#ifdef KX_HAVE_X11_HOTKEYS
    kx::HotKeyBackend::setCurrent(nullptr);
#endif
    platform::UserDefaults::standard()->synchronize();
    return status;
}
