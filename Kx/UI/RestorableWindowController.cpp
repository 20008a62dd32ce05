/*
 * Saves and restores a window's geometry by watching its events. Setting a window installs the
 * event filter and applies the stored frame; later moves and resizes only mark the frame as
 * changed, and losing activation, hiding or closing writes it to the user defaults. The text is
 * four numbers, x, y, width and height, such as "10 20 300 200".
 */
#include "Kx/UI/RestorableWindowController.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include <sstream>

namespace kx {

RestorableWindowController::RestorableWindowController(std::string autosaveName, QWidget* window, QObject* parent)
    : QObject(parent), autosaveName_(std::move(autosaveName)) {
    if (window) {
        setWindow(window);
    }
}

RestorableWindowController::~RestorableWindowController() {
    // The filter comes off first, so deleting the window sends no events back here. A pending
    // change is saved while the geometry can still be read.
    if (window_) {
        window_->removeEventFilter(this);
        if (frameChanged_) {
            saveFrame();
        }
        delete window_.data();
    }
}

std::string RestorableWindowController::storageKey(const std::string& autosaveName) {
    return "KxWindowFrame " + autosaveName;
}

void RestorableWindowController::setWindow(QWidget* window) {
    if (window_ == window) {
        return;
    }
    if (window_) {
        window_->removeEventFilter(this);
    }
    window_ = window;
    if (window_) {
        window_->installEventFilter(this);
        restoreFrame();
    }
}

void RestorableWindowController::showWindow() {
    if (!window_) {
        return;
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void RestorableWindowController::close() {
    if (window_) {
        // Hiding sends a Hide event through the filter, which saves the frame.
        window_->hide();
    }
}

bool RestorableWindowController::isWindowVisible() const {
    return window_ && window_->isVisible();
}

void RestorableWindowController::saveFrame() {
    frameChanged_ = false;
    auto defaults = platform::UserDefaults::standard();
    if (!window_ || autosaveName_.empty() || !defaults) {
        return;
    }
    // geometry() leaves out the title bar and borders, as setGeometry() does, so the window
    // doesn't creep with each restart.
    const QRect frame = window_->geometry();
    std::ostringstream text;
    text << frame.x() << ' ' << frame.y() << ' ' << frame.width() << ' ' << frame.height();
    defaults->set(storageKey(autosaveName_), platform::Value(text.str()));
}

void RestorableWindowController::restoreFrame() {
    if (autosaveName_.empty()) {
        return;
    }
    auto stored = platform::UserDefaults::standard()->string(storageKey(autosaveName_));
    if (!stored) {
        return;
    }
    std::istringstream text(*stored);
    int x = 0, y = 0, width = 0, height = 0;
    // Text that doesn't parse or an empty size leaves the window as it is.
    if (!(text >> x >> y >> width >> height) || width <= 0 || height <= 0) {
        return;
    }
    const QRect frame(x, y, width, height);
    // A frame that only touches a screen would reopen the window all but
    // out of reach.
    for (auto* screen : QGuiApplication::screens()) {
        // The whole frame must fit one screen: on a 1920 wide screen at 0, x 1800 with width 300
        // reaches 2100 and is dropped.
        if (screen->availableGeometry().contains(frame)) {
            window_->setGeometry(frame);
            return;
        }
    }
}

bool RestorableWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
                // A drag moves the window many times a second, and each save
                // rewrites the whole settings file: the frame is saved once
                // the window is left, hidden or closed.
                if (window_->isVisible()) {
                    frameChanged_ = true;
                }
                break;
            case QEvent::WindowDeactivate:
                if (frameChanged_) {
                    saveFrame();
                }
                break;
            case QEvent::Hide:
            case QEvent::Close:
                saveFrame();
                break;
            default:
                break;
        }
    }
    // The filter only observes; the base class returns false, so the window still gets the event.
    return QObject::eventFilter(watched, event);
}

}  // namespace kx
