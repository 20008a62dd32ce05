#pragma once

#include "Tovo/UI/ElidedLabel.hpp"

#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;

namespace tovo {

// The boxed facts at the top of a connected device's details: the name as
// a heading and one titled row per requested fact.
class DeviceInfoView : public QWidget {
    Q_OBJECT
public:
    enum class Field { serial, firmware, btaddr, batteryState, batteryLevel };
    static std::string_view title(Field field);

    explicit DeviceInfoView(const std::vector<Field>& fields, QWidget* parent = nullptr);

    // No text empties the row; a field without a row is ignored.
    void set(const std::optional<std::string>& text, Field field);
    std::optional<std::string> text(Field field) const;

    // The heading: a name too long for the box is shown with "..." in its
    // middle, and whole as its tool tip.
    void setDeviceName(const QString& name);
    ElidedLabel* deviceNameLabel() const { return deviceNameLabel_; }
    // The height the view needs for `rows` rows.
    static int neededHeight(size_t rows);

    static constexpr int leftOffset = 10;
    static constexpr int rightOffset = 10;
    static constexpr int topOffset = 10;
    static constexpr int deviceNameLabelHeight = 24;
    static constexpr int labelHeight = 16;
    static constexpr int labelSpacing = 2;
    static constexpr int bottomOffset = 10;
    static constexpr int titleWidth = 140;
    static constexpr int titleValueSpacing = 6;

private:
    ElidedLabel* deviceNameLabel_ = nullptr;
    std::map<Field, QLabel*> labels_;
};

}  // namespace tovo
