#pragma once

#include <QWidget>

namespace brindle {

// The welcome window's content: a few words on what the application does and
// a button that closes the window.
class FirstScreenView : public QWidget {
    Q_OBJECT
public:
    explicit FirstScreenView(QWidget* parent = nullptr);

public slots:
    // Closes the window that shows this view.
    void onClose();
};

}  // namespace brindle
