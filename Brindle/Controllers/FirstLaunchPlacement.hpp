#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace brindle {

// Where the device manager, the script manager and the activity log go on
// the first launch: the device manager at the top left, the script manager
// at the top right, the activity log at the bottom right, every frame
// inside the screen's available area. Windows that would overlap give up
// size, down to their smallest, before they are let overlap.
class FirstLaunchPlacement {
public:
    // Frame sizes (title bar and borders included), wanted and smallest.
    struct Window {
        QSize size;
        QSize minimum;
    };
    struct Frames {
        QRect deviceManager;
        QRect scriptManager;
        QRect activityLog;
    };

    static constexpr int margin = 10;
    static constexpr int logMargin = 5;

    static Frames frames(const QRect& available, const Window& deviceManager, const Window& scriptManager,
                         const Window& activityLog);

    // Places the three shown windows (any may be missing) on the primary
    // screen by their frames.
    static void place(QWidget* deviceManager, QWidget* scriptManager, QWidget* activityLog);
};

}  // namespace brindle
