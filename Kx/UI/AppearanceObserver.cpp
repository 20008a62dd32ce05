/*
 * Filters the application's events for palette changes and passes the resulting appearance to the
 * handler, using last_ to suppress repeats.
 */
#include "Kx/UI/AppearanceObserver.hpp"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QTimer>

namespace kx {

AppearanceObserver::AppearanceObserver(std::function<void(const std::string&)> handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {
    qApp->installEventFilter(this);
    // Waits for the event loop and is dropped if the observer is destroyed first. last_ starts
    // empty, so the first report always counts as a change.
    QTimer::singleShot(0, this, [this] { report(); });
}

// Dark means the window background is darker than its text; equal lightness gives "light".
std::string AppearanceObserver::currentAppearance() {
    const auto palette = QApplication::palette();
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness() ? "dark"
                                                                                                          : "light";
}

bool AppearanceObserver::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
        report();
    }
    return QObject::eventFilter(watched, event);
}

void AppearanceObserver::report() {
    auto appearance = currentAppearance();
    if (appearance == last_) {
        return;
    }
    last_ = appearance;
    if (handler_) {
        handler_(last_);
    }
}

}  // namespace kx
