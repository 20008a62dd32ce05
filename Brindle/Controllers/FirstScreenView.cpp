/*
 * Builds a wrapped welcome text above a right-aligned button whose click closes the surrounding
 * window.
 */
#include "Brindle/Controllers/FirstScreenView.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace brindle {

FirstScreenView::FirstScreenView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(tr("Brindle runs your script for every scan.\n\n"
                               "Connect a scanner in the device manager, then choose or write the script\n"
                               "that receives the scans in the script manager. The activity log shows what happens."));
    text->setWordWrap(true);
    // Adding a widget to the layout makes this view its parent, so the label and the button are
    // deleted with it.
    layout->addWidget(text);
    auto* close = new QPushButton(tr("Close"));
    connect(close, &QPushButton::clicked, this, &FirstScreenView::onClose);
    layout->addWidget(close, 0, Qt::AlignRight);
}

void FirstScreenView::onClose() {
    // window() is the top-level ancestor, or this view itself when it has no parent window.
    window()->close();
}

}  // namespace brindle
