#include "Brindle/Controllers/WelcomeWindow.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace brindle {

void showWelcomeWindow() {
    auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle("Welcome!");
    auto* layout = new QVBoxLayout(window);
    auto* text = new QLabel(QObject::tr(
        "Brindle runs your script for every scan.\n\n"
        "Connect a scanner in the device manager, then choose or write the script\n"
        "that receives the scans in the script manager. The activity log shows what happens."));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* close = new QPushButton(QObject::tr("Close"));
    QObject::connect(close, &QPushButton::clicked, window, &QWidget::close);
    layout->addWidget(close, 0, Qt::AlignRight);
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace brindle
