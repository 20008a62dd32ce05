#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

class QLabel;

namespace tovo {

// One PACS profile in the profile list: its name over its bit window. The
// item only paints its selection; the list fills its texts.
class PacsProfileViewItem : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* itemIdentifier = "PacsProfileViewItem";

    explicit PacsProfileViewItem(QWidget* parent = nullptr);

    QLabel* labelField() const { return labelField_; }
    QLabel* detailsField() const { return detailsField_; }

    bool isSelected() const { return selected_; }
    // Paints the background in the palette's highlight colour while
    // selected, clear otherwise.
    void setSelected(bool selected);
    // Transparent while clear.
    QColor backgroundColor() const;

    // Runs when the user clicks the item; the list decides about selection.
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* labelField_ = nullptr;
    QLabel* detailsField_ = nullptr;
    bool selected_ = false;
};

}  // namespace tovo
