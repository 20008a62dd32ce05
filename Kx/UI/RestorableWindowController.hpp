#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <string>

namespace kx {

// Owns one top-level window and keeps its frame across launches under an
// autosave name. A stored frame is restored only when it lies on a screen,
// so a window never reopens on a monitor that is gone or hanging off one.
class RestorableWindowController : public QObject {
    Q_OBJECT
public:
    explicit RestorableWindowController(std::string autosaveName, QWidget* window = nullptr, QObject* parent = nullptr);
    ~RestorableWindowController() override;

    // Takes ownership of the window; its stored frame is applied now.
    void setWindow(QWidget* window);
    QWidget* window() const { return window_; }
    const std::string& autosaveName() const { return autosaveName_; }

    // Shows the window and brings it to the front.
    void showWindow();
    void close();
    bool isWindowVisible() const;
    void saveFrame();

    // Where frames are stored in the standard user-defaults store.
    static std::string storageKey(const std::string& autosaveName);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restoreFrame();

    std::string autosaveName_;
    QPointer<QWidget> window_;
    // Moved or resized since the frame was last saved.
    bool frameChanged_ = false;
};

}  // namespace kx
