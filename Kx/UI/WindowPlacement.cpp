/*
 * Places windows by their frame although the frame may be unknown until the window is shown. Both
 * placing methods hand watchFrame() an action that computes and sets the geometry from given
 * margins. It runs at once with the margins from frameMargins(), and if the platform still reports
 * no frame, a FrameWatcher keeps the action and runs it once more when different margins appear.
 * fitted() and shared() are plain arithmetic that touches no window.
 */
#include "Kx/UI/WindowPlacement.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <numeric>

namespace kx {

namespace window_placement_detail {
namespace {

// Object name by which watchFrame() finds the watcher left by an earlier placement.
constexpr const char* watcherName = "kx.WindowPlacement.frameWatcher";

// All four are zero while frame and content coincide, which the code here takes to mean that no
// frame is known yet.
QMargins reportedMargins(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect content = window.geometry();
    return {content.left() - frame.left(), content.top() - frame.top(), frame.right() - content.right(),
            frame.bottom() - content.bottom()};
}

QRect contentFor(const QRect& frame, const QMargins& margins) {
    return frame.marginsRemoved(margins);
}

// Waits for the frame the window manager puts around the window once it
// has mapped it: a placement made before that assumed one.
class FrameWatcher : public QObject {
public:
    using Action = std::function<void(QWidget& window, const QMargins& reported)>;

    FrameWatcher(QWidget& window, const QMargins& assumed, Action action)
        : QObject(&window), window_(&window), assumed_(assumed), action_(std::move(action)) {
        // The window is the parent, so a watcher whose frame never comes is deleted along with it.
        setObjectName(watcherName);
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_ || (event->type() != QEvent::Move && event->type() != QEvent::Resize)) {
            return false;
        }
        const QMargins reported = reportedMargins(*window_);
        // No frame yet, or the one already used: keep the filter installed and go on waiting.
        if (reported.isNull() || reported == assumed_) {
            return false;
        }
        // The action sets the geometry, which causes further move and resize events; without
        // removing the filter first, those would come back in here. deleteLater() is used because
        // this object is still running its own event filter.
        window_->removeEventFilter(this);
        deleteLater();
        action_(*window_, reported);
        return false;
    }

private:
    QPointer<QWidget> window_;
    QMargins assumed_;
    Action action_;
};

// Applies `frame` now with the margins known or assumed, and again once the
// window manager reports others.
void watchFrame(QWidget& window, const QMargins& assumed, const FrameWatcher::Action& action) {
    // A newer placement replaces an older one still waiting, which would otherwise move the window
    // back later. Deleting null is harmless when there is none.
    delete window.findChild<QObject*>(watcherName, Qt::FindDirectChildrenOnly);
    action(window, assumed);
    // Asked after the action, so the watcher does not see the events that a first placement sends
    // directly.
    if (reportedMargins(window).isNull()) {
        new FrameWatcher(window, assumed, action);
    }
}

}  // namespace
}  // namespace window_placement_detail

QMargins WindowPlacement::frameMargins(const QWidget& window) {
    const QMargins reported = window_placement_detail::reportedMargins(window);
    // Child widgets and frameless windows have no title bar to wait for, so their zero margins are
    // taken as they are.
    if (!reported.isNull() || !window.isWindow() || window.windowFlags().testFlag(Qt::FramelessWindowHint)) {
        return reported;
    }
    return {0, window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window), 0, 0};
}

QRect WindowPlacement::frameGeometry(const QWidget& window) {
    return window.geometry().marginsAdded(frameMargins(window));
}

QRect WindowPlacement::availableGeometry(const QWidget& window) {
    auto* screen = window.screen();
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    // Without any screen the result is an empty rectangle, which fitted() takes as no limit.
    return screen ? screen->availableGeometry() : QRect();
}

QRect WindowPlacement::fitted(QRect frame, const QRect& area) {
    if (area.isEmpty()) {
        return frame;
    }
    // The size is cut before the position is clamped; otherwise a frame larger than the area would
    // give std::clamp an upper bound below its lower one, which is undefined. The + 1 is there
    // because QRect::right() and bottom() name the last pixel inside: for an area 736 high and a
    // frame of 500, the lowest top is 735 + 1 - 500 = 236.
    frame.setWidth(std::min(frame.width(), area.width()));
    frame.setHeight(std::min(frame.height(), area.height()));
    frame.moveLeft(std::clamp(frame.left(), area.left(), area.right() + 1 - frame.width()));
    frame.moveTop(std::clamp(frame.top(), area.top(), area.bottom() + 1 - frame.height()));
    return frame;
}

std::vector<int> WindowPlacement::shared(const std::vector<int>& lengths, const std::vector<int>& minimums, int room) {
    std::vector<int> result = lengths;
    const long total = std::accumulate(lengths.begin(), lengths.end(), 0L);
    long excess = total - room;
    if (excess <= 0) {
        return result;
    }
    std::vector<long> slack(lengths.size());
    for (size_t index = 0; index < lengths.size(); ++index) {
        // A length without a matching minimum counts as its own minimum and gives nothing.
        const int minimum = index < minimums.size() ? minimums[index] : lengths[index];
        // A length already below its minimum has no slack, rather than a negative one that would
        // make it grow.
        slack[index] = std::max(0L, static_cast<long>(lengths[index]) - minimum);
    }
    const long allSlack = std::accumulate(slack.begin(), slack.end(), 0L);
    // Nothing can be given; this also keeps the division below from dividing by zero.
    if (allSlack == 0) {
        return result;
    }
    // When even all the slack is not enough, the lengths end at their minimums and still exceed
    // the room.
    excess = std::min(excess, allSlack);
    long given = 0;
    for (size_t index = 0; index < lengths.size(); ++index) {
        // Rounded up, so that the lengths surely fit; the last one evens out.
        long share = (excess * slack[index] + allSlack - 1) / allSlack;
        // With 284 to give and slacks of 80 and 320, the shares round up to 57 and 228; the last
        // bound cuts the second to 227, so no more than the excess is taken.
        share = std::min({share, slack[index], excess - given});
        result[index] -= static_cast<int>(share);
        given += share;
    }
    return result;
}

void WindowPlacement::setFrameGeometry(QWidget& window, const QRect& frame) {
    // `frame` is captured by value because the action may run again long after this call has
    // returned.
    window_placement_detail::watchFrame(window, frameMargins(window), [frame](QWidget& placed, const QMargins& margins) {
        placed.setGeometry(window_placement_detail::contentFor(frame, margins));
    });
}

void WindowPlacement::fitContent(QWidget& window, const QRect& content, const QRect& area) {
    window_placement_detail::watchFrame(
        window, frameMargins(window), [content, area](QWidget& placed, const QMargins& margins) {
            // Once framed, the content stays where it is unless its frame
            // sticks out: a guessed title bar must not move it.
            const QRect now = placed.isVisible() ? placed.geometry() : content;
            // The size comes from the request, not from the window, so a cut made for a guessed
            // title bar is worked out afresh with the reported margins.
            const QRect wanted(now.topLeft(), content.size());
            const QRect frame = fitted(wanted.marginsAdded(margins), area);
            placed.setGeometry(window_placement_detail::contentFor(frame, margins));
        });
}

}  // namespace kx
