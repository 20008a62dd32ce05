/*
 * Shows a window-modal dialog with a single progress bar, which starts at 0 and moves only when a
 * caller passes in a new fraction.
 */
#include "Brindle/Controllers/LogProgressViewController.hpp"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace brindle {

LogProgressViewController::LogProgressViewController(QWidget* parent) : QDialog(parent) {
    setObjectName("Log Progress");
    setWindowTitle(tr("Compressing logs"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Compressing logs…"), this));
    progressIndicator_ = new QProgressBar(this);
    progressIndicator_->setRange(0, steps);
    progressIndicator_->setValue(0);
    layout->addWidget(progressIndicator_);
    resize(320, 90);
}

void LogProgressViewController::setFraction(double fraction) {
    // A fraction outside 0 to 1 is pinned to the nearer end, then rounded to the nearest step:
    // 0.4567 sets 457 of 1000, and 1.2 sets 1000.
    progressIndicator_->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * steps)));
}

} // namespace brindle
