/*
 * Computes and applies the frames of three windows on the primary screen. place() measures each
 * window with its borders, frames() does the arithmetic on plain rectangles without touching a
 * widget, and the results are then set on the windows that exist. Widths are shared between the
 * two upper windows, heights between the two at the right.
 */
#include "Brindle/Controllers/FirstLaunchPlacement.hpp"

#include "Kx/UI/WindowPlacement.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace brindle {

namespace first_launch_placement_detail {
namespace {

using kx::WindowPlacement;

// A missing window yields default sizes, which Qt sets to -1 by -1.
FirstLaunchPlacement::Window measured(QWidget* window) {
    if (!window) {
        return {};
    }
    const QMargins margins = WindowPlacement::frameMargins(*window);
    const QSize frame(margins.left() + margins.right(), margins.top() + margins.bottom());
    // The larger of the set minimum and the layout's hint, capped at the present size so that the
    // minimum never exceeds it. Minimum 200x100, hint 300x80 and size 280x400 give 280x100.
    const QSize minimum = window->minimumSize().expandedTo(window->minimumSizeHint()).boundedTo(window->size());
    return {window->size() + frame, minimum + frame};
}

}  // namespace
}  // namespace first_launch_placement_detail

FirstLaunchPlacement::Frames FirstLaunchPlacement::frames(const QRect& available, const Window& deviceManager,
                                                          const Window& scriptManager, const Window& activityLog) {
    using kx::WindowPlacement;
    // An available area of 1920x1080 leaves 1900x1060 here, and the two widths share 1890 after
    // the gap between them.
    QRect inner = available.adjusted(margin, margin, -margin, -margin);
    // Side by side at the top.
    const auto widths = WindowPlacement::shared({deviceManager.size.width(), scriptManager.size.width()},
                                                {deviceManager.minimum.width(), scriptManager.minimum.width()},
                                                inner.width() - margin);
    // The script manager above the activity log at the right.
    const int column = inner.height() + margin - logMargin;
    // The log may reach closer to the bottom edge than inner does. With 1080 available, the column
    // is 1060 + 10 - 5 = 1065 high, and 1055 remains to share after the gap.
    const auto heights = WindowPlacement::shared({scriptManager.size.height(), activityLog.size.height()},
                                                 {scriptManager.minimum.height(), activityLog.minimum.height()},
                                                 column - margin);
    Frames frames;
    frames.deviceManager = WindowPlacement::fitted(
        QRect(inner.topLeft(), QSize(widths[0], deviceManager.size.height())), inner);
    const QSize script(widths[1], heights[0]);
    // QRect::right() is the last column inside, hence the + 1. With inner starting at x 10 and
    // 1900 wide, right() is 1909, and a 600 wide window starts at 1310.
    frames.scriptManager = WindowPlacement::fitted(
        QRect(QPoint(inner.right() + 1 - script.width(), inner.top()), script), inner);
    const QRect logArea = available.adjusted(logMargin, logMargin, -logMargin, -logMargin);
    // Only the height was shared; the log keeps its wanted width until it is fitted.
    const QSize log(activityLog.size.width(), heights[1]);
    frames.activityLog = WindowPlacement::fitted(
        QRect(QPoint(logArea.right() + 1 - log.width(), logArea.bottom() + 1 - log.height()), log), logArea);
    return frames;
}

void FirstLaunchPlacement::place(QWidget* deviceManager, QWidget* scriptManager, QWidget* activityLog) {
    auto* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    using first_launch_placement_detail::measured;
    const Frames placed =
        frames(screen->availableGeometry(), measured(deviceManager), measured(scriptManager), measured(activityLog));
    const auto apply = [](QWidget* window, const QRect& frame) {
        if (window) {
            kx::WindowPlacement::setFrameGeometry(*window, frame);
        }
    };
    apply(deviceManager, placed.deviceManager);
    apply(scriptManager, placed.scriptManager);
    apply(activityLog, placed.activityLog);
}

}  // namespace brindle
