/*
 * Builds a device row whose name label takes up the spare width while the battery label keeps its
 * own size at the right. The image is picked once, in the constructor, so a new level needs a new
 * row.
 */
#include "Tovo/UI/ConnectedItemView.hpp"

#include "Tovo/UI/TovoImages.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>

namespace tovo {

std::optional<size_t> ConnectedItemView::batteryImageIndex(int64_t level, size_t imageCount) {
    if (level < 0) {
        return std::nullopt;
    }
    // Integer division puts the steps at 10, 35, 60 and 85: level 9 gives 24 / 25 = 0, level 10
    // gives 1, and level 100 gives 115 / 25 = 4.
    const auto index = static_cast<size_t>((level + 15) / 25);
    if (index >= imageCount) {
        return std::nullopt;
    }
    return index;
}

ConnectedItemView::ConnectedItemView(const std::string& name, int64_t batteryLevel, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(8);
    labelField_ = new ElidedLabel(this);
    labelField_->setFullText(QString::fromStdString(name));
    labelField_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    batteryField_ = new QLabel(this);
    batteryField_->setAlignment(Qt::AlignCenter);
    const auto& images = TovoImages::batteryImages();
    batteryImage_ = batteryImageIndex(batteryLevel, images.size());
    if (batteryImage_) {
        batteryField_->setPixmap(QPixmap::fromImage(images[*batteryImage_]));
        batteryField_->setToolTip(QString::number(batteryLevel) + "%");
    }
    layout->addWidget(labelField_, 1);
    layout->addWidget(batteryField_);
}

}  // namespace tovo
