/*
 * Shows the options of a CipherLab1800Device in a pane of controls and writes them back. The
 * constructor builds and connects the controls, setupControls fills the format boxes,
 * updateControls copies the device into the controls and updateDevice copies them back, while
 * isDeviceOptionChanged compares the two sides without changing either. The format boxes need
 * their entries before updateControls can show a choice in them.
 */
#include "Tovo/UI/DeviceViewControllers/CipherLab1800ViewController.hpp"

#include "Tovo/Sources/Devices/CipherLab1800Device.hpp"
#include "Tovo/UI/DeviceViewControllers/FormatPopUp.hpp"
#include "Tovo/UI/DeviceViewControllers/ReaderPaneControls.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSlider>
#include <QTimeEdit>

namespace tovo {

CipherLab1800ViewController::CipherLab1800ViewController(QWidget* parent) : DeviceOptionsViewController(parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(12, 4, 12, 4);
    grid->setVerticalSpacing(2);
    csnPostButton_ = new QComboBox(this);
    userdataPostButton_ = new QComboBox(this);
    constantReadButton_ = new QCheckBox(tr("Constant read mode"), this);
    autoOffPicker_ = ReaderPaneControls::makeAutoOffPicker(this);
    powerSlider_ = ReaderPaneControls::makeSlider(this, 0, 19);
    powerLabel_ = new QLabel(this);
    grid->addWidget(new QLabel(tr("CSN:"), this), 0, 0);
    grid->addWidget(csnPostButton_, 0, 1);
    grid->addWidget(new QLabel(tr("Userdata:"), this), 0, 2);
    grid->addWidget(userdataPostButton_, 0, 3);
    grid->addWidget(constantReadButton_, 1, 0, 1, 2);
    grid->addWidget(new QLabel(tr("Auto-off:"), this), 1, 2);
    grid->addWidget(autoOffPicker_, 1, 3);
    grid->addWidget(new QLabel(tr("Power:"), this), 2, 0);
    grid->addWidget(powerSlider_, 2, 1, 1, 2);
    grid->addWidget(powerLabel_, 2, 3);
    // These are the controls connected to slots below; the check box and the auto-off picker have
    // no slot in this class and are read when the options are compared or stored.
    for (QWidget* control : std::initializer_list<QWidget*>{csnPostButton_, userdataPostButton_, powerSlider_}) {
        markHasAction(control);
    }
    connect(csnPostButton_, &QComboBox::activated, this, &CipherLab1800ViewController::csnPostChanged);
    connect(userdataPostButton_, &QComboBox::activated, this, &CipherLab1800ViewController::userdataPostChanged);
    connect(powerSlider_, &QSlider::valueChanged, this, &CipherLab1800ViewController::powerSliderChanged);
}

// The CSN box offers the UHF formats because its choice is kept in the reader's epcOutputFormat.
const std::vector<ScanDataFormat>& CipherLab1800ViewController::csnFormats() {
    return FormatPopUp::uhfFormats();
}

const std::vector<ScanDataFormat>& CipherLab1800ViewController::userdataFormats() {
    return ReaderPaneControls::ndefUserdataFormats();
}

// The limit depends on the reader's name: one containing "1861" gets 3, any other 19. The slider
// itself spans 0 to 19 for both, so the limit comes in when updateDevice reads the slider.
int64_t CipherLab1800ViewController::maximumPower(const CipherLab1800Device& reader) {
    return reader.name().find("1861") != std::string::npos ? 3 : 19;
}

// Null when there is no device or it is of another class, so each caller tests the result before
// using it.
std::shared_ptr<CipherLab1800Device> CipherLab1800ViewController::reader() const {
    return std::dynamic_pointer_cast<CipherLab1800Device>(device());
}

// The lists given here are the same ones later passed to show and selected for each box; keep the
// three in step, or a box's entries and the formats read from it can differ.
void CipherLab1800ViewController::setupControls() {
    FormatPopUp::fill(*csnPostButton_, csnFormats());
    FormatPopUp::fill(*userdataPostButton_, userdataFormats());
}

void CipherLab1800ViewController::updateControls() {
    auto shown = reader();
    if (!shown) {
        return;
    }
    // Lives until the function returns, so it spans every control update below, including the
    // slots that run meanwhile.
    ReaderPaneControls::Loading loading(*this);
    FormatPopUp::show(*csnPostButton_, csnFormats(), shown->epcOutputFormat);
    // Called by hand because activated is emitted for a user's choice only, not when code sets the
    // current entry. The slider needs no such call: valueChanged also fires when code moves it.
    csnPostChanged();
    FormatPopUp::show(*userdataPostButton_, userdataFormats(), shown->userdataOutputFormat);
    userdataPostChanged();
    constantReadButton_->setChecked(shown->constantReadMode);
    ReaderPaneControls::showAutoOff(*autoOffPicker_, shown->autoOff());
    ReaderPaneControls::showPower(*powerSlider_, *powerLabel_, shown->outputPower());
}

void CipherLab1800ViewController::updateDevice() {
    auto shown = reader();
    if (!shown) {
        return;
    }
    shown->epcOutputFormat = FormatPopUp::selected(*csnPostButton_, csnFormats());
    shown->userdataOutputFormat = FormatPopUp::selected(*userdataPostButton_, userdataFormats());
    shown->constantReadMode = constantReadButton_->isChecked();
    // The reader has no lower limit: 0:00:00 stays 0.
    shown->setAutoOff(ReaderPaneControls::autoOff(*autoOffPicker_, 0, CipherLab1800Device::maximumAutoOff));
    // For a reader named with "1861" the range passed is 0 to 3, otherwise 0 to 19.
    shown->setOutputPower(ReaderPaneControls::power(*powerSlider_, 0, maximumPower(*shown)));
}

// One differing option is enough for true. Without a matching reader there is nothing to compare,
// and the answer is false.
bool CipherLab1800ViewController::isDeviceOptionChanged() const {
    auto shown = reader();
    if (!shown) {
        return false;
    }
    return shown->epcOutputFormat != FormatPopUp::selected(*csnPostButton_, csnFormats()) ||
           shown->userdataOutputFormat != FormatPopUp::selected(*userdataPostButton_, userdataFormats()) ||
           shown->constantReadMode != constantReadButton_->isChecked() ||
           shown->autoOff() != ReaderPaneControls::autoOff(*autoOffPicker_) ||
           shown->outputPower() != powerSlider_->value();
}

// The box that was just changed goes first, here and in userdataPostChanged. The names follow the
// order of the boxes, so swapping one list means swapping the other.
void CipherLab1800ViewController::csnPostChanged() {
    checkPostOptions({csnPostButton_, userdataPostButton_}, {"CSN", "Userdata"});
}

void CipherLab1800ViewController::userdataPostChanged() {
    checkPostOptions({userdataPostButton_, csnPostButton_}, {"Userdata", "CSN"});
}

// The slider has its own slot instead of checkPostOptions, so it refreshes the label and then the
// host buttons itself.
void CipherLab1800ViewController::powerSliderChanged() {
    ReaderPaneControls::powerSliderChanged(*powerSlider_, *powerLabel_);
    updateHostButtons();
}

}  // namespace tovo
