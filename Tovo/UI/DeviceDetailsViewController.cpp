#include "Tovo/UI/DeviceDetailsViewController.hpp"

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/UI/DeviceInfoView.hpp"

#include <QLabel>

namespace tovo {

namespace device_details_view_controller_detail {
namespace {

const std::vector<DeviceInfoView::Field> infoFields{DeviceInfoView::Field::serial, DeviceInfoView::Field::firmware,
                                                    DeviceInfoView::Field::btaddr};

}  // namespace
}  // namespace device_details_view_controller_detail

DeviceDetailsViewController::DeviceDetailsViewController(QWidget* parent) : QWidget(parent) {}

DeviceDetailsViewController::~DeviceDetailsViewController() = default;

void DeviceDetailsViewController::setupControls() {
    delete infoView_;
    infoView_ = nullptr;
    if (!device()) {
        return;
    }
    infoView_ = new DeviceInfoView(device_details_view_controller_detail::infoFields, this);
    infoView_->setGeometry(0, 0, width(), DeviceInfoView::neededHeight(device_details_view_controller_detail::infoFields.size()));
    infoView_->show();
}

void DeviceDetailsViewController::updateControls() {
    auto shown = device();
    if (!shown || !infoView_) {
        return;
    }
    infoView_->deviceNameLabel()->setText(QString::fromStdString(shown->name()));
    infoView_->set(shown->serialNumber, DeviceInfoView::Field::serial);
    infoView_->set(shown->firmwareVersion, DeviceInfoView::Field::firmware);
    infoView_->set(shown->bluetoothAddress, DeviceInfoView::Field::btaddr);
}

void DeviceDetailsViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (infoView_) {
        infoView_->setGeometry(0, 0, width(), infoView_->height());
    }
}

int DeviceDetailsViewController::totalHeight() const {
    if (!infoView_) {
        return 0;
    }
    const auto rows = static_cast<int>(device_details_view_controller_detail::infoFields.size());
    return rows * 18 + 34 + 10;
}

bool DeviceDetailsViewController::isDeviceOptionChanged() const {
    return false;
}

void DeviceDetailsViewController::applyOptions(std::function<void()> complete) {
    if (complete) {
        complete();
    }
}

}  // namespace tovo
