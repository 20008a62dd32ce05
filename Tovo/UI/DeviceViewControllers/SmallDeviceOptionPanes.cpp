/*
 * Describes the option panes of six device families as data. Each function lists rows that tie a
 * named, titled control to a member of the device class through a pointer to member, and tableOf
 * wraps them with the pane height and the check for the device class. No device is read or written
 * here; that is left to whoever runs the table. Two of the tables also name the device's ID data.
 */
#include "Tovo/UI/DeviceViewControllers/SmallDeviceOptionPanes.hpp"

#include "Tovo/Sources/Devices/DistoDevice.hpp"
#include "Tovo/Sources/Devices/GlacioUltraQR6Device.hpp"
#include "Tovo/Sources/Devices/KarvoKN1Device.hpp"
#include "Tovo/Sources/Devices/KarvoKT1Device.hpp"
#include "Tovo/Sources/Devices/PosiTector6000Device.hpp"
#include "Tovo/Sources/Devices/S3ScaleHeadDevice.hpp"
#include "Tovo/UI/DeviceViewControllers/FormatPopUp.hpp"
#include "Tovo/UI/DeviceViewControllers/ReaderPaneControls.hpp"

#include <utility>
#include <vector>

namespace tovo {

namespace small_device_option_panes_detail {
namespace {

using Pane = OptionTableViewController;
using Row = OptionTableViewController::Row;
using DataType = DeviceOptionsViewController::DataType;
using F = ScanDataFormat;

// Each item titled with its value's description.
template <class E, class List, class Describe>
std::vector<std::pair<std::string, E>> described(const List& values, Describe describe) {
    // The items keep the order of the values, which is thus the order of the choices. Each
    // description is copied into a string of its own, so the item does not depend on the text it
    // came from.
    std::vector<std::pair<std::string, E>> items;
    for (E value : values) {
        items.emplace_back(std::string(describe(value)), value);
    }
    return items;
}

// D cannot be deduced from the arguments and has to be named at the call. It must be the same
// class the rows' member pointers belong to, since accepts is what ties the table to that class.
// Fields not set here keep their defaults until the caller fills them in.
template <class D>
Pane::Table tableOf(int viewHeight, std::vector<Row> rows) {
    Pane::Table table;
    table.viewHeight = viewHeight;
    table.accepts = Pane::driver<D>();
    table.rows = std::move(rows);
    return table;
}

}  // namespace
}  // namespace small_device_option_panes_detail

OptionTableViewController::Table SmallDeviceOptionPanes::kn1() {
    using namespace small_device_option_panes_detail;
    // The length row refers to the userdata format row by its control name, "userdataPostButton",
    // so renaming one means renaming the other. The NFC choices come from allNFCDataFormats, so a
    // format added there appears here without further change.
    auto table = tableOf<KarvoKN1Device>(
        110, {Pane::formats<KarvoKN1Device>("csnPostButton", "CSN post:", FormatPopUp::uhfFormats(),
                                            &KarvoKN1Device::csnOutputFormat, "CSN"),
              Pane::formats<KarvoKN1Device>("userdataPostButton", "Userdata post:",
                                            ReaderPaneControls::ndefUserdataFormats(),
                                            &KarvoKN1Device::userdataOutputFormat, "Userdata"),
              Pane::length<KarvoKN1Device>("userdataLengthField", "userdataPostButton", &KarvoKN1Device::userdataLength),
              Pane::popUp<KarvoKN1Device>("nfcFormatButton", "NFC format:", described<NFCDataFormat>(allNFCDataFormats, [](NFCDataFormat format) { return description(format); }),
                                          &KarvoKN1Device::nfcDataFormat)});
    // The name matches the label of the first row. Userdata and NDEF are listed as the data types
    // besides the card number.
    table.idDataName = "CSN";
    table.supportedDataTypes = {DataType::userdata, DataType::ndef};
    return table;
}

// Formats the number as it is given: 30 becomes "30 dBm", since the limit of maximumPower is not
// applied here.
std::string SmallDeviceOptionPanes::ultraQR6PowerText(int64_t power) {
    return std::to_string(power) + " dBm";
}

OptionTableViewController::Table SmallDeviceOptionPanes::ultraQR6() {
    using namespace small_device_option_panes_detail;
    // The text function has to accept a device because the row passes one, but ignores it, as the
    // text depends on the value alone.
    auto table = tableOf<GlacioUltraQR6Device>(
        92, {Pane::formats<GlacioUltraQR6Device>("epcPostButton", "EPC post:", {F::hex, F::hexLowercase, F::ascii},
                                                  &GlacioUltraQR6Device::scanDataPostFormat),
             Pane::checkBox<GlacioUltraQR6Device>("constantReadButton", "Constant read",
                                                  &GlacioUltraQR6Device::constantReadMode),
             // The slider reaches beyond what the reader takes; that is stored as 19.
             Pane::power<GlacioUltraQR6Device>(0, 30, 0, GlacioUltraQR6Device::maximumPower,
                                               [](const Device*, int64_t value) { return ultraQR6PowerText(value); })});
    // Only the ID name is set; supportedDataTypes keeps its default, unlike in kn1.
    table.idDataName = "EPC";
    return table;
}

// Offers the two decimal formats on top of the three that ultraQR6 has. The control name is the
// same in both tables, which is why a control has to be looked up within its own pane.
OptionTableViewController::Table SmallDeviceOptionPanes::kt1() {
    using namespace small_device_option_panes_detail;
    return tableOf<KarvoKT1Device>(
        55, {Pane::formats<KarvoKT1Device>("epcPostButton", "Post format:",
                                           {F::hex, F::hexLowercase, F::ascii, F::dec, F::decBytewise},
                                           &KarvoKT1Device::scanDataPostFormat)});
}

OptionTableViewController::Table SmallDeviceOptionPanes::disto() {
    using namespace small_device_option_panes_detail;
    using Unit = DistoDevice::Unit;
    using Round = DistoDevice::RoundDown;
    // The choices are passed as vectors because described deduces the list type, which a bare
    // braced list would not allow. The lambdas are there to pick the right description function
    // for each enum, as both share one name. Units and rounding steps appear in the order written
    // here, with rounding going from none through half and quarter to eighth.
    return tableOf<DistoDevice>(
        136, {Pane::checkBox<DistoDevice>("constantReadButton", "Constant read", &DistoDevice::constantReadMode),
              Pane::checkBox<DistoDevice>("appendUnitsButton", "Append units", &DistoDevice::displayUnits),
              Pane::popUp<DistoDevice>("unitButton", "Units:",
                                       described<Unit>(std::vector<Unit>{Unit::feet, Unit::inch, Unit::meters},
                                                       [](Unit unit) { return DistoDevice::description(unit); }),
                                       &DistoDevice::unitFormat),
              Pane::popUp<DistoDevice>(
                  "roundButton", "Round down:",
                  described<Round>(std::vector<Round>{Round::none, Round::half, Round::quarter, Round::eighth},
                                   [](Round rounding) { return DistoDevice::description(rounding); }),
                  &DistoDevice::roundDownRange)});
}

// This table and eziWeigh have the same height, control name and title; they differ in the device
// class, and so in the member the box is tied to.
OptionTableViewController::Table SmallDeviceOptionPanes::posiTector() {
    using namespace small_device_option_panes_detail;
    return tableOf<PosiTector6000Device>(
        50, {Pane::checkBox<PosiTector6000Device>("postOnlyNumbersButton", "Post only numbers",
                                                  &PosiTector6000Device::postOnlyNumbers)});
}

OptionTableViewController::Table SmallDeviceOptionPanes::eziWeigh() {
    using namespace small_device_option_panes_detail;
    return tableOf<S3ScaleHeadDevice>(
        50, {Pane::checkBox<S3ScaleHeadDevice>("postOnlyNumbersButton", "Post only numbers",
                                               &S3ScaleHeadDevice::postOnlyNumbers)});
}

}  // namespace tovo
