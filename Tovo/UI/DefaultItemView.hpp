#pragma once

#include <QWidget>

#include <string>

class QLabel;

namespace tovo {

// An item row that shows one line of text.
class DefaultItemView : public QWidget {
    Q_OBJECT
public:
    explicit DefaultItemView(const std::string& text, QWidget* parent = nullptr);
    QLabel* textField() const { return textField_; }

private:
    QLabel* textField_ = nullptr;
};

}  // namespace tovo
