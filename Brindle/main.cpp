#include "Brindle/Application.hpp"
#include "Kx/UI/MainQueueDriver.hpp"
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
    QApplication app(argc, argv);
    QApplication::setApplicationName("Brindle");
    QApplication::setQuitOnLastWindowClosed(false);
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
    // Discovery on every link; it must be in place before the manager exists.
    tovo::DeviceListImpl::installAsDefault({});
    auto manager = tovo::CarrowinDeviceManager::shared();
    auto defaults = platform::UserDefaults::standard();

    brindle::Application::Configuration configuration;
    configuration.manager = manager;
    configuration.defaults = defaults;
    configuration.actions = makeDesktopActions();
    brindle::Application application(std::move(configuration));
    application.launch();
    QObject::connect(&app, &QApplication::aboutToQuit, [&] { application.willTerminate(); });
    const int status = QApplication::exec();
    defaults->synchronize();
    return status;
}
