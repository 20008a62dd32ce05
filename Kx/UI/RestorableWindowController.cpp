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
    if (window_) {
        window_->removeEventFilter(this);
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
        window_->hide();
    }
}

bool RestorableWindowController::isWindowVisible() const {
    return window_ && window_->isVisible();
}

void RestorableWindowController::saveFrame() const {
    if (!window_ || autosaveName_.empty()) {
        return;
    }
    const QRect frame = window_->geometry();
    std::ostringstream text;
    text << frame.x() << ' ' << frame.y() << ' ' << frame.width() << ' ' << frame.height();
    platform::UserDefaults::standard()->set(storageKey(autosaveName_), platform::Value(text.str()));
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
    if (!(text >> x >> y >> width >> height) || width <= 0 || height <= 0) {
        return;
    }
    const QRect frame(x, y, width, height);
    for (auto* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().intersects(frame)) {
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
                if (window_->isVisible()) {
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
    return QObject::eventFilter(watched, event);
}

}  // namespace kx
