#pragma once

#include "Tovo/UI/PreferencesViewController.hpp"

class QCheckBox;
class QTableWidget;

namespace tovo {

class DeviceTypeView;

// Discovery: the fast Bluetooth LE scan, hiding the serial port of a paired
// RFCOMM device, and which device types discovery may create.
class PrefsDevicesFilterViewController : public PreferencesViewController {
    Q_OBJECT
public:
    static constexpr int rowHeight = 25;

    explicit PrefsDevicesFilterViewController(std::shared_ptr<CarrowinDeviceManager> manager = nullptr,
                                              QWidget* parent = nullptr);

    QCheckBox* fastBleScanForKnownServiceUUIDButton() const { return fastBleScanButton_; }
    QCheckBox* hideSerialPortDeviceButton() const { return hideSerialPortButton_; }
    QTableWidget* deviceTypesTable() const { return table_; }
    // The cell of a row, with the type of raw value `row`.
    DeviceTypeView* cell(int row) const;

    void viewWillAppear() override;

private:
    void reloadTypes();

    QCheckBox* fastBleScanButton_;
    QCheckBox* hideSerialPortButton_;
    QTableWidget* table_;
};

}  // namespace tovo
