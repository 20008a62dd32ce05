/*
 * Describes the options of a KarvoKQVDevice as a table of rows and hands it to
 * OptionTableViewController, which builds the controls and copies values between them and the
 * reader. The table is made before any device is known, so its callbacks take the device as an
 * argument when a row is read, written or shown. The length accessors work on the spin boxes
 * alone; an edited length reaches the reader when the base's updateDevice() runs.
 */
#include "Tovo/UI/DeviceViewControllers/KQVViewController.hpp"

#include "Tovo/Sources/Devices/KarvoKQVDevice.hpp"
#include "Tovo/UI/DeviceViewControllers/FormatPopUp.hpp"

#include <QSpinBox>

namespace tovo {

namespace kqv_view_controller_detail {
namespace {

using Row = OptionTableViewController::Row;
using DataType = DeviceOptionsViewController::DataType;

// The box is checked while the reader's antenna set contains the port. The reference casts throw
// std::bad_cast for another device type, so both callbacks rely on the base testing the table's
// accepts before it calls them.
Row antenna(int64_t port) {
    auto row = OptionTableViewController::checkBox(
        "antenna" + std::to_string(port) + "Button", "Antenna " + std::to_string(port),
        [port](const Device& device) { return dynamic_cast<const KarvoKQVDevice&>(device).antennas().contains(port); },
        [port](Device& device, bool on) {
            auto& reader = dynamic_cast<KarvoKQVDevice&>(device);
            // Changes one port in a copy and stores the whole set, so the other ports keep their
            // state: checking port 2 turns {1, 3} into {1, 2, 3}.
            auto antennas = reader.antennas();
            if (on) {
                antennas.insert(port);
            } else {
                antennas.erase(port);
            }
            reader.setAntennas(std::move(antennas));
        });
    // Port 1 opens a line and ports 2 and 3 join it. The base consults shown just for a row that
    // starts a line, so the test on port 1 shows or hides all three boxes.
    row.sameLine = port > 1;
    if (port == 1) {
        // The ports are the KQB's; the other models have none.
        row.shown = [](const Device* device) { return device && device->deviceType() == DeviceType::karvoKQB; };
    }
    return row;
}

OptionTableViewController::Table table() {
    using Pane = OptionTableViewController;
    const auto& formats = FormatPopUp::uhfFormats();
    Pane::Table table;
    table.viewHeight = 232;
    table.idDataName = "EPC";
    table.supportedDataTypes = {DataType::tid, DataType::userdata};
    table.accepts = Pane::driver<KarvoKQVDevice>();
    table.rows.push_back(Pane::formats<KarvoKQVDevice>("epcPostButton", "EPC post:", formats,
                                                       &KarvoKQVDevice::epcOutputFormat, "EPC"));
    table.rows.push_back(Pane::formats<KarvoKQVDevice>("tidPostButton", "TID post:", formats,
                                                       &KarvoKQVDevice::tidOutputFormat, "TID"));
    table.rows.push_back(Pane::length<KarvoKQVDevice>("tidLengthField", "tidPostButton", &KarvoKQVDevice::tidLength));
    table.rows.push_back(Pane::formats<KarvoKQVDevice>("userdataPostButton", "Userdata post:", formats,
                                                       &KarvoKQVDevice::userdataOutputFormat, "Userdata"));
    table.rows.push_back(
        Pane::length<KarvoKQVDevice>("userdataLengthField", "userdataPostButton", &KarvoKQVDevice::userdataLength));
    table.rows.push_back(
        Pane::checkBox<KarvoKQVDevice>("constantReadButton", "Constant read", &KarvoKQVDevice::constantReadMode));
    // 0 stays reachable on purpose: it is stored as 1.
    table.rows.push_back(Pane::power<KarvoKQVDevice>(0, 100, 1, 100, &KQVViewController::powerText));
    for (int64_t port = 1; port <= 3; ++port) {
        table.rows.push_back(antenna(port));
    }
    return table;
}

}  // namespace
}  // namespace kqv_view_controller_detail

KQVViewController::KQVViewController(QWidget* parent)
    : OptionTableViewController(kqv_view_controller_detail::table(), parent) {}

int64_t KQVViewController::tidLength() const {
    return tidLengthField()->value();
}

// The spin box holds the value to its range, so tidLength() can differ from a length set outside
// it.
void KQVViewController::setTidLength(int64_t length) {
    tidLengthField()->setValue(static_cast<int>(length));
}

int64_t KQVViewController::userdataLength() const {
    return userdataLengthField()->value();
}

void KQVViewController::setUserdataLength(int64_t length) {
    userdataLengthField()->setValue(static_cast<int>(length));
}

// The model is tested before powerValue() is asked; with a null device or another model the power
// stays 0, and 50 percent reads "50% (0 dBm)".
std::string KQVViewController::powerText(const Device* device, int64_t percent) {
    int64_t power = 0;
    if (device) {
        const auto type = device->deviceType();
        if (type == DeviceType::pexorWex || type == DeviceType::karvoKQV || type == DeviceType::karvoKQB) {
            power = KarvoKQVDevice::powerValue(type, percent);
        }
    }
    return std::to_string(percent) + "% (" + std::to_string(power) + " dBm)";
}

}  // namespace tovo
