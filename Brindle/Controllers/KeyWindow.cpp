#include "Brindle/Controllers/KeyWindow.hpp"

#include <QApplication>
#include <QWindow>

#ifdef BRINDLE_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <set>
#endif

namespace brindle {

bool KeyWindow::applicationHasKeyWindow() {
    bool answered = false;
    const bool key = x11HasKeyWindow(answered);
    if (answered) {
        return key;
    }
    return QApplication::activeWindow() != nullptr;
}

#ifdef BRINDLE_HAVE_XCB

namespace {

template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

// The ancestor of `window` that is a child of the root: the window itself
// without a window manager, the manager's frame around it with one.
xcb_window_t topLevelOf(xcb_connection_t* connection, xcb_window_t window) {
    for (int depth = 0; depth < 64; ++depth) {
        ReplyPtr<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &std::free);
        if (!tree) {
            return XCB_WINDOW_NONE;
        }
        if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) {
            return window;
        }
        window = tree->parent;
    }
    return XCB_WINDOW_NONE;
}

}  // namespace

bool KeyWindow::x11HasKeyWindow(bool& answered) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return false;
    }
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) {
        return false;
    }
    answered = true;
    ReplyPtr<xcb_get_input_focus_reply_t> focusReply(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr), &std::free);
    if (!focusReply || focusReply->focus == XCB_WINDOW_NONE) {
        return false;
    }
    std::set<xcb_window_t> ours;
    for (auto* window : QGuiApplication::topLevelWindows()) {
        // winId() would create a native window for one that has none yet.
        if (window->handle() && window->isVisible()) {
            ours.insert(static_cast<xcb_window_t>(window->winId()));
        }
    }
    if (ours.empty()) {
        return false;
    }
    xcb_window_t focus = focusReply->focus;
    if (focus == XCB_INPUT_FOCUS_POINTER_ROOT) {
        // Keys go to the top-level window under the pointer.
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        ReplyPtr<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr), &std::free);
        if (!pointer || pointer->child == XCB_WINDOW_NONE) {
            return false;
        }
        focus = pointer->child;
    }
    // The focus may sit on a window inside ours, or on the frame a window
    // manager put around it: compare the top-level windows.
    const xcb_window_t focusTop = topLevelOf(connection, focus);
    if (focusTop == XCB_WINDOW_NONE) {
        return false;
    }
    for (const xcb_window_t window : ours) {
        if (topLevelOf(connection, window) == focusTop) {
            return true;
        }
    }
    return false;
}

#else

bool KeyWindow::x11HasKeyWindow(bool&) {
    return false;
}

#endif

}  // namespace brindle
