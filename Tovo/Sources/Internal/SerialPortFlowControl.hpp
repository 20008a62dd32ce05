#pragma once

namespace tovo {

// An option set; the empty set means no flow control.
struct SerialPortFlowControl {
    int rawValue = 0;

    static constexpr int rtscts = 1;
    static constexpr int dtrdsr = 2;
    static constexpr int xonxoff = 4;

    bool contains(int member) const { return (rawValue & member) != 0; }
    bool isEmpty() const { return rawValue == 0; }
    friend bool operator==(SerialPortFlowControl, SerialPortFlowControl) = default;
};

} // namespace tovo
