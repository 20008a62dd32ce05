/*
 * Builds a framed box with a heading and one title-and-value row for each requested field, then
 * lets callers fill and read the values by field. The constructor creates the widgets once and
 * records the value labels in labels_; set and text find their row through that map, so a field
 * that was not requested has nothing to write to or read from. The view's height is fixed at
 * construction from the number of rows.
 */
#include "Tovo/UI/DeviceInfoView.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tovo {

std::string_view DeviceInfoView::title(Field field) {
    switch (field) {
        case Field::serial: return "Serial number:";
        case Field::firmware: return "Firmware version:";
        case Field::btaddr: return "Bluetooth address:";
        case Field::batteryState: return "Battery state:";
        case Field::batteryLevel: return "Battery level:";
    }
    return "";
}

int DeviceInfoView::neededHeight(size_t rows) {
    // Each row comes with the spacing above it; without rows there is no
    // spacing either, and the box holds the heading alone: 18 × n + 44.
    const int n = static_cast<int>(rows);
    // Five rows give 10 + 24 + 5 × 18 + 10 = 134. The constructor lays the rows out with the same
    // constants, so a change to its margins, spacing or fixed heights has to be matched here.
    return topOffset + deviceNameLabelHeight + n * (labelSpacing + labelHeight) + bottomOffset;
}

DeviceInfoView::DeviceInfoView(const std::vector<Field>& fields, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* box = new QFrame(this);
    box->setFrameShape(QFrame::StyledPanel);
    outer->addWidget(box);
    // The frame's own line is counted in the margins, so the rows sit where
    // the offsets say whatever the style draws.
    const int frame = box->frameWidth();
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(leftOffset - frame, topOffset - frame, rightOffset - frame, bottomOffset - frame);
    inner->setSpacing(labelSpacing);

    deviceNameLabel_ = new ElidedLabel(box);
    QFont heading = deviceNameLabel_->font();
    heading.setPointSize(18);
    heading.setWeight(QFont::DemiBold);
    deviceNameLabel_->setFont(heading);
    deviceNameLabel_->setAlignment(Qt::AlignCenter);
    deviceNameLabel_->setFixedHeight(deviceNameLabelHeight);
    inner->addWidget(deviceNameLabel_);

    for (auto field : fields) {
        auto* row = new QWidget(box);
        row->setFixedHeight(labelHeight);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(titleValueSpacing);
        // The length is passed along because a string_view need not end in a null character.
        auto* titleLabel = new QLabel(QString::fromUtf8(title(field).data(), static_cast<int>(title(field).size())), row);
        titleLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        titleLabel->setFixedSize(titleWidth, labelHeight);
        auto* value = new QLabel(row);
        value->setFixedHeight(labelHeight);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        rowLayout->addWidget(titleLabel);
        rowLayout->addWidget(value, 1);
        inner->addWidget(row);
        // A field listed twice gets two rows, but the map keeps the later label, so set and text
        // reach that one alone.
        labels_[field] = value;
    }
    // Takes up spare height below the rows, so they stay packed under the heading.
    inner->addStretch(1);
    setFixedHeight(neededHeight(fields.size()));
}

void DeviceInfoView::setDeviceName(const QString& name) {
    deviceNameLabel_->setFullText(name);
}

void DeviceInfoView::set(const std::optional<std::string>& text, Field field) {
    auto it = labels_.find(field);
    if (it == labels_.end()) {
        return;
    }
    it->second->setText(QString::fromStdString(text.value_or("")));
}

// None means the field has no row; a row that was emptied gives an empty string instead.
std::optional<std::string> DeviceInfoView::text(Field field) const {
    auto it = labels_.find(field);
    if (it == labels_.end()) {
        return std::nullopt;
    }
    return it->second->text().toStdString();
}

}  // namespace tovo
