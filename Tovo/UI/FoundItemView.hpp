#pragma once

#include "Tovo/UI/ElidedLabel.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tovo {

class DeviceInfo;

// The row of a found device: its name, a details line (signal strength or
// Bluetooth address), and a Connect button that gives way to a spinner
// while the device connects.
class FoundItemView : public QWidget {
    Q_OBJECT
public:
    using ConnectAction = std::function<void(FoundItemView&)>;

    FoundItemView(const std::shared_ptr<DeviceInfo>& info, ConnectAction connect, QWidget* parent = nullptr);

    using QWidget::update;
    void update(const std::shared_ptr<DeviceInfo>& info, ConnectAction connect);
    void updateLayout();

    // The details line for a found device: "RSSI: " and the strength for a
    // Bluetooth LE device that reports one, the address of an RFCOMM device,
    // else empty.
    static std::string detailsText(const DeviceInfo& info);
    // The four tooltip lines.
    static std::string toolTipText(const DeviceInfo& info);

    ElidedLabel* labelField() const { return labelField_; }
    QLabel* detailsField() const { return detailsField_; }
    QPushButton* connectButton() const { return connectButton_; }
    QProgressBar* indicator() const { return indicator_; }
    bool isIndicatorRunning() const;
    void startIndicator();
    void stopIndicator();
    // Whether the name sits in the middle (no details line).
    bool isLabelCentred() const;
    int controlWidth() const;

    static constexpr int indicatorHeight = 24;
    static constexpr int shownControlWidth = 86;
    static constexpr int hiddenControlWidth = 24;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    ElidedLabel* labelField_ = nullptr;
    QLabel* detailsField_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QProgressBar* indicator_ = nullptr;
    ConnectAction connectClicked_;
};

}  // namespace tovo
