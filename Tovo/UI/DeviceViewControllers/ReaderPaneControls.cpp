/*
 * Builds the shared reader controls and converts between what they show and what is stored. Power
 * is one slider step per dBm, time one step per tenth of a millisecond, and auto-off a time of day
 * counted in seconds. The show functions put a stored value into a control, the Changed functions
 * refresh a label from its slider, and the remaining readers return the value to store. Apart from
 * Loading, which holds a pane's loading flag for a scope, nothing here keeps state.
 */
#include "Tovo/UI/DeviceViewControllers/ReaderPaneControls.hpp"

#include "Tovo/UI/DeviceViewControllers/DeviceOptionsViewController.hpp"
#include "Tovo/UI/TimeInSeconds.hpp"

#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QTimeEdit>

#include <algorithm>
#include <cmath>

namespace tovo {

const std::vector<ScanDataFormat>& ReaderPaneControls::ndefUserdataFormats() {
    static const std::vector<ScanDataFormat> formats{ScanDataFormat::off,   ScanDataFormat::hex,
                                                     ScanDataFormat::hexLowercase, ScanDataFormat::ndef,
                                                     ScanDataFormat::ascii, ScanDataFormat::dec,
                                                     ScanDataFormat::decBytewise};
    return formats;
}

QSlider* ReaderPaneControls::makeSlider(QWidget* parent, int minimum, int maximum) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(minimum, maximum);
    slider->setTickPosition(QSlider::TicksBelow);
    // One tick a step on short scales, one per five on long ones.
    slider->setTickInterval(maximum - minimum > 20 ? 5 : 1);
    slider->setPageStep(1);
    return slider;
}

QSlider* ReaderPaneControls::makeTimeSlider(QWidget* parent) {
    auto* slider = makeSlider(parent, 0, 255);
    // Replaces the interval of 5 that makeSlider picks for this span, giving one tick per
    // millisecond.
    slider->setTickInterval(10);
    return slider;
}

QTimeEdit* ReaderPaneControls::makeAutoOffPicker(QWidget* parent) {
    auto* picker = new QTimeEdit(parent);
    picker->setDisplayFormat("H:mm:ss");
    return picker;
}

QSpinBox* ReaderPaneControls::makeLengthField(QWidget* parent) {
    auto* field = new QSpinBox(parent);
    field->setRange(0, 99999);
    return field;
}

void ReaderPaneControls::powerSliderChanged(const QSlider& slider, QLabel& label) {
    label.setText(QString::number(slider.value()) + " dBm");
}

void ReaderPaneControls::showPower(QSlider& slider, QLabel& label, int64_t power) {
    // Limited to int's range first, so that a huge stored number can't wrap around in the cast.
    // The slider then limits it to its own range.
    slider.setValue(static_cast<int>(std::clamp<int64_t>(power, INT32_MIN, INT32_MAX)));
    // Shows the stored power even where the slider can't reach it: with a slider ending at 30, a
    // stored 33 puts the handle at 30 and the label at "33 dBm". It is set after the slider, whose
    // change signal may have rewritten the label.
    label.setText(QString::number(power) + " dBm");
}

int64_t ReaderPaneControls::power(const QSlider& slider, int64_t minimum, int64_t maximum) {
    return std::clamp<int64_t>(slider.value(), minimum, maximum);
}

void ReaderPaneControls::timeSliderChanged(const QSlider& slider, QLabel& label) {
    label.setText(QString::asprintf("%.1f ms", time(slider)));
}

void ReaderPaneControls::showTime(QSlider& slider, QLabel& label, double value) {
    // NaN and infinity have no int value, so the slider stays where it was and only the label
    // shows them.
    if (std::isfinite(value)) {
        // Rounds instead of cutting off: 0.66 becomes 6.6 and then step 7, matching the label's
        // "0.7 ms".
        slider.setValue(static_cast<int>(std::clamp<double>(std::round(value * 10), INT32_MIN, INT32_MAX)));
    }
    label.setText(QString::asprintf("%.1f ms", value));
}

double ReaderPaneControls::time(const QSlider& slider) {
    return slider.value() / 10.0;
}

void ReaderPaneControls::showAutoOff(QTimeEdit& picker, int64_t seconds) {
    TimeInSeconds::setSecondsOfDay(picker, seconds);
}

int64_t ReaderPaneControls::autoOff(const QTimeEdit& picker) {
    return TimeInSeconds::secondsOfDay(picker);
}

int64_t ReaderPaneControls::autoOff(const QTimeEdit& picker, int64_t minimum, int64_t maximum) {
    // With limits of 60 and 3600, a picker at 0:00:05 gives 60. The minimum must not exceed the
    // maximum.
    return std::clamp(autoOff(picker), minimum, maximum);
}

// Remembers the flag before raising it, so that an inner Loading restores true and only the
// outermost one ends the loading. The pane is held by reference and must outlive this object.
ReaderPaneControls::Loading::Loading(DeviceOptionsViewController& pane) : pane_(pane), wasLoading_(pane.isLoading()) {
    pane_.setLoading(true);
}

ReaderPaneControls::Loading::~Loading() {
    pane_.setLoading(wasLoading_);
}

}  // namespace tovo
