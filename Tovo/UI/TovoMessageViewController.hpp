#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>
#include <string>

class QLabel;

namespace tovo {

// One line of status text shown as a window-modal sheet over a window.
class TovoMessageViewController : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "Tovo.Message";

    explicit TovoMessageViewController(QWidget* parent = nullptr);

    std::string label() const;
    void setLabel(const std::string& text);

    // Shows `text` over `presenter`'s window: the sheet is made now and put
    // on screen from the main queue. The caller dismisses it with
    // dismissMessage() when its work is done.
    static QPointer<TovoMessageViewController> showMessage(QWidget* presenter, const std::string& text);
    // Shows `text` from the main queue and takes it away `seconds` later on
    // the dispatch clock, then runs `completion`. When the presenter is gone
    // by then nothing more happens.
    static void showMessage(QWidget* presenter, const std::string& text, double seconds,
                            std::function<void()> completion);
    static void dismissMessage(const QPointer<TovoMessageViewController>& sheet);

private:
    QLabel* labelField_ = nullptr;
    // A caller whose work ended at once dismisses the sheet before its turn
    // on the main queue: it must then never come on screen.
    bool dismissed_ = false;
};

}  // namespace tovo
