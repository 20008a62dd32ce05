#pragma once

#include "Tovo/UI/DeviceViewControllers/OptionTableViewController.hpp"

#include <cstdint>
#include <string>

namespace tovo {

// The option panes of the device families with a handful of options of
// their own, each a table of control, field and list for
// OptionTableViewController, with the scene identifier the host gives it.
class SmallDeviceOptionPanes {
public:
    static constexpr const char* kn1Identifier = "KN1";
    static constexpr const char* ultraQR6Identifier = "UltraQR6";
    static constexpr const char* kt1Identifier = "KT1";
    static constexpr const char* distoIdentifier = "Disto";
    static constexpr const char* posiTectorIdentifier = "PosiTector";
    static constexpr const char* eziWeighIdentifier = "EziWeigh";

    // Card serial number and user data posts, the user-data length and the
    // byte order of the card number.
    static OptionTableViewController::Table kn1();
    // EPC format, constant reading and power.
    static OptionTableViewController::Table ultraQR6();
    // The card number's format.
    static OptionTableViewController::Table kt1();
    // Constant measuring, unit text, unit and rounding.
    static OptionTableViewController::Table disto();
    static OptionTableViewController::Table posiTector();
    // Whether to post only numbers; the scale's unstable-weight switch has
    // no control.
    static OptionTableViewController::Table eziWeigh();

    // "19 dBm".
    static std::string ultraQR6PowerText(int64_t power);
};

}  // namespace tovo
