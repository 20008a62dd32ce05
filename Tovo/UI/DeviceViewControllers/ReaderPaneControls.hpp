#pragma once

#include "Tovo/Sources/Scans/ScanDataFormat.hpp"

#include <cstdint>
#include <vector>

class QLabel;
class QSlider;
class QSpinBox;
class QTimeEdit;
class QWidget;

namespace tovo {

class DeviceOptionsViewController;

// The controls the reader panes share: the power slider with its label, the
// time sliders that hold ten times their value, the auto-off picker and the
// length fields. The stored values are clamped here whatever range a
// slider or picker allows.
class ReaderPaneControls {
public:
    // The user-data list of the NFC-style panes: OFF, HEX, HEX (lowercase),
    // NDEF, ASCII, DEC, DEC BYTEWISE.
    static const std::vector<ScanDataFormat>& ndefUserdataFormats();

    static QSlider* makeSlider(QWidget* parent, int minimum, int maximum);
    // A time slider of the WQ5 readers: every time their one-byte field in
    // tenths of a millisecond takes, 0.0 to 25.5 ms, so that any time a
    // reader was set to shows as it is stored.
    static QSlider* makeTimeSlider(QWidget* parent);
    static QTimeEdit* makeAutoOffPicker(QWidget* parent);
    static QSpinBox* makeLengthField(QWidget* parent);

    // The label reads the slider's own value, clamped or not: "10 dBm".
    static void powerSliderChanged(const QSlider& slider, QLabel& label);
    static void showPower(QSlider& slider, QLabel& label, int64_t power);
    static int64_t power(const QSlider& slider, int64_t minimum, int64_t maximum);

    // "0.6 ms" for a slider at 6.
    static void timeSliderChanged(const QSlider& slider, QLabel& label);
    static void showTime(QSlider& slider, QLabel& label, double value);
    static double time(const QSlider& slider);

    static void showAutoOff(QTimeEdit& picker, int64_t seconds);
    // The picker's seconds, unclamped, as change detection compares them.
    static int64_t autoOff(const QTimeEdit& picker);
    static int64_t autoOff(const QTimeEdit& picker, int64_t minimum, int64_t maximum);

    // Loading a pane shows stored options: the posting check stays quiet
    // meanwhile, also when a pane is loaded outside its host.
    class Loading {
    public:
        explicit Loading(DeviceOptionsViewController& pane);
        ~Loading();
        Loading(const Loading&) = delete;
        Loading& operator=(const Loading&) = delete;

    private:
        DeviceOptionsViewController& pane_;
        bool wasLoading_;
    };
};

}  // namespace tovo
