#pragma once

#include <QMargins>
#include <QRect>

#include <vector>

class QWidget;

namespace kx {

// Places top-level windows by their frame (title bar and borders included)
// inside the available area of a screen: the part that no panel, dock or
// tray covers.
class WindowPlacement {
public:
    // The frame around the window's content. Until the window manager has
    // framed a window the platform reports no frame at all; a decorated
    // window is then given a title bar of the style's height, so that a
    // window placed before its frame is known keeps its title bar on the
    // screen.
    static QMargins frameMargins(const QWidget& window);
    // The window's content rectangle grown by its frame.
    static QRect frameGeometry(const QWidget& window);
    // The available area of the window's screen, the primary screen's when
    // the window has none yet.
    static QRect availableGeometry(const QWidget& window);

    // `frame` moved, and made smaller where it must be, to lie inside `area`.
    static QRect fitted(QRect frame, const QRect& area);
    // Lengths side by side that must share `room`: when they do not fit,
    // each gives up part of what it has above its minimum, in proportion to
    // that part; below their minimums they do not go.
    static std::vector<int> shared(const std::vector<int>& lengths, const std::vector<int>& minimums, int room);

    // Gives the window the frame; when the window manager later reports a
    // frame other than the one assumed now, the window is placed again by
    // the frame it reported.
    static void setFrameGeometry(QWidget& window, const QRect& frame);
    // Gives the window the content rectangle, moved and cut so that its
    // frame lies inside `area`; once the window manager reports the frame,
    // the window moves again only when that frame sticks out.
    static void fitContent(QWidget& window, const QRect& content, const QRect& area);
};

}  // namespace kx
