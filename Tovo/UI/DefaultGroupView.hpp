#pragma once

#include <QWidget>

#include <string>

class QLabel;

namespace tovo {

// The title row of a group: the title in capitals, semibold, in the
// secondary text colour.
class DefaultGroupView : public QWidget {
    Q_OBJECT
public:
    explicit DefaultGroupView(const std::string& title, QWidget* parent = nullptr);
    QLabel* textField() const { return textField_; }

private:
    QLabel* textField_ = nullptr;
};

}  // namespace tovo
