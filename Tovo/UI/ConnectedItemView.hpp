#pragma once

#include "Tovo/UI/ElidedLabel.hpp"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>

class QLabel;

namespace tovo {

// The row of a connected device: its name and, when its link reports one,
// its battery level as an image. A name longer than the row is elided, and
// shown whole in its tool tip.
class ConnectedItemView : public QWidget {
    Q_OBJECT
public:
    ConnectedItemView(const std::string& name, int64_t batteryLevel, QWidget* parent = nullptr);

    // The battery image for a level: (level + 15) / 25 while that is below
    // the number of images; none for a negative level.
    static std::optional<size_t> batteryImageIndex(int64_t level, size_t imageCount);

    ElidedLabel* labelField() const { return labelField_; }
    QLabel* batteryField() const { return batteryField_; }
    std::optional<size_t> batteryImage() const { return batteryImage_; }

private:
    ElidedLabel* labelField_ = nullptr;
    QLabel* batteryField_ = nullptr;
    std::optional<size_t> batteryImage_;
};

}  // namespace tovo
