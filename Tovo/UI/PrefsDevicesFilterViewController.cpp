/*
 * Builds the discovery settings pane and ties its controls directly to the device manager. Values
 * are read from the manager when the pane is built or appears, and each click writes back at once.
 * The manager is held weakly, so every path locks it first and skips the work when it is gone.
 * reloadTypes fills the table, using a type's raw value as its row.
 */
#include "Tovo/UI/PrefsDevicesFilterViewController.hpp"

#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/DeviceType.hpp"
#include "Tovo/UI/DeviceTypeView.hpp"

#include <QCheckBox>
#include <QHeaderView>
#include <QPointer>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tovo {

PrefsDevicesFilterViewController::PrefsDevicesFilterViewController(std::shared_ptr<CarrowinDeviceManager> manager,
                                                                   QWidget* parent)
    : PreferencesViewController(std::move(manager), parent),
      fastBleScanButton_(new QCheckBox("Fast Bluetooth LE scan for known services only", this)),
      hideSerialPortButton_(new QCheckBox("Hide the serial port of paired Bluetooth SPP devices", this)),
      table_(new QTableWidget(static_cast<int>(deviceTypeCount), 1, this)) {
    setWindowTitle("Discovery");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fastBleScanButton_);
    layout->addWidget(hideSerialPortButton_);
    table_->horizontalHeader()->hide();
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(rowHeight);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setMinimumSize(360, 300);
    layout->addWidget(table_);
    // Connected to clicked, which setChecked does not emit, so loading the boxes in viewWillAppear
    // writes nothing back to the manager.
    connect(fastBleScanButton_, &QCheckBox::clicked, this, [this](bool checked) {
        if (auto shown = this->manager()) {
            shown->setFastBleScanForKnownServiceUUID(checked);
        }
    });
    connect(hideSerialPortButton_, &QCheckBox::clicked, this, [this](bool checked) {
        if (auto shown = this->manager()) {
            shown->setHideSerialPortDeviceForBtSpp(checked);
        }
    });
    reloadTypes();
}

DeviceTypeView* PrefsDevicesFilterViewController::cell(int row) const {
    // Gives null for a row that has no cell yet; reloadTypes relies on that to tell when to create
    // one.
    return qobject_cast<DeviceTypeView*>(table_->cellWidget(row, 0));
}

void PrefsDevicesFilterViewController::viewWillAppear() {
    auto shown = manager();
    if (!shown) {
        return;
    }
    fastBleScanButton_->setChecked(shown->fastBleScanForKnownServiceUUID());
    hideSerialPortButton_->setChecked(shown->hideSerialPortDeviceForBtSpp());
    // Read again on each appearance, as the allowed types may have been changed elsewhere in the
    // meantime.
    reloadTypes();
}

void PrefsDevicesFilterViewController::reloadTypes() {
    auto shown = manager();
    // Without a manager the set is empty, so the types are all shown unchecked.
    const auto allowed = shown ? shown->allowedDeviceTypes() : std::set<DeviceType>{};
    // The callbacks below are stored in the cells, so they hold a guarded pointer that turns null
    // once the pane is destroyed.
    QPointer<PrefsDevicesFilterViewController> self(this);
    for (const auto type : allDeviceTypes()) {
        // This needs raw values from 0 to deviceTypeCount - 1, since the table has exactly that
        // many rows.
        const int row = static_cast<int>(type);
        auto* view = cell(row);
        if (!view) {
            view = new DeviceTypeView;
            // The table takes ownership of the cell, so it is created without a parent and reused
            // on later reloads.
            table_->setCellWidget(row, 0, view);
        }
        view->checkbox()->setText(QString::fromUtf8(description(type).data(), static_cast<int>(description(type).size())));
        view->checkbox()->setChecked(allowed.contains(type));
        view->onChanged = [self, type](bool on) {
            auto manager = self ? self->manager() : nullptr;
            if (!manager) {
                return;
            }
            // The set is fetched afresh on each change and only this type is touched, so the
            // choices made in other rows are kept. With two types allowed, unchecking one writes
            // back a set holding just the other.
            auto types = manager->allowedDeviceTypes();
            if (on) {
                types.insert(type);
            } else {
                types.erase(type);
            }
            manager->setAllowedDeviceTypes(types);
        };
    }
}

}  // namespace tovo
