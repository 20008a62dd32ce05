#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QMouseEvent;

namespace tovo {

// The title over one section of a sheet's list.
class CollectionViewHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* headerIdentifier = "CollectionViewHeader";

    explicit CollectionViewHeader(QWidget* parent = nullptr);

    QLabel* labelField() const { return labelField_; }

    std::function<void(QMouseEvent*)> onRightMouseDown;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* labelField_ = nullptr;
};

}  // namespace tovo
