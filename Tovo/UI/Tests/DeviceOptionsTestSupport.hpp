/*
 * Gives the tests of the device option panes a controllable device, a sample reader pane and a
 * fixture that ties them to a manager. OptionsTestDevice answers an apply at once, with success or
 * an error, or holds it until the test calls the kept completion. OptionsFixture adds the devices
 * it makes to the stub list, builds the details controller with host() and collects alerts for the
 * test to answer. Time and queued work move on through advance() and settle(), so a test can look
 * at the state before and after a delayed effect.
 */
#pragma once

#include "Tovo/UI/Tests/TovoUiTestSupport.hpp"

#include "Kx/UI/Alert.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/EventsObserver.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"
#include "Tovo/Sources/Transports/SerialPortTransport.hpp"
#include "Tovo/Sources/Transports/Transport.hpp"
#include "Tovo/UI/DeviceDetailsViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/DeviceOptionsViewController.hpp"
#include "Tovo/UI/TovoMessageViewController.hpp"
#include "Tovo/UI/TovoStoryboard.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include <memory>
#include <string>
#include <vector>

namespace tovo::ui_testing {

// A device of any type whose apply the test answers.
class OptionsTestDevice : public Device {
public:
    OptionsTestDevice(DeviceType type, std::string name, std::shared_ptr<Transport> transport, bool triggers = true)
        : Device(name, name, std::move(transport)), triggers_(triggers) {
        setDeviceType(type);
    }
    bool supportsTriggerOptions() const override { return triggers_; }
    // Holding takes precedence over failure and leaves the outcome to the test: pending({}) ends
    // the apply with success. Otherwise the completion runs before this method returns. A second
    // held apply replaces the first completion.
    void applyUserOptions(Completion complete) override {
        ++applies;
        if (holdApply) {
            pending = std::move(complete);
            return;
        }
        if (failure) {
            complete(std::unexpected(*failure));
        } else {
            complete({});
        }
    }

    int applies = 0;
    std::optional<platform::Error> failure;
    bool holdApply = false;
    Completion pending;

private:
    bool triggers_;
};

// A pane of a reader that posts its CSN, its user data and its TID through
// three post pop-ups; the user-data length follows the user-data post. The
// pop-ups' items keep their indices in device fields that no shared pane of
// its host shows (post format, end flag, start flag), so what the pane saved
// reads back from the store.
class PostingTestPane : public DeviceOptionsViewController {
public:
    PostingTestPane() {
        auto* layout = new QVBoxLayout(this);
        // Filling an empty combo box moves its index from -1 to 0 and emits currentIndexChanged.
        // The connections therefore have to wait until the end of the constructor: posted() uses
        // userdataLength, which is still null here.
        for (auto** popup : {&csn, &userdata, &tid}) {
            *popup = new QComboBox(this);
            (*popup)->addItems({"OFF", "HEX", "ASCII", "NDEF"});
            markHasAction(*popup);
            layout->addWidget(*popup);
        }
        userdataLength = new QSpinBox(this);
        markHasAction(userdataLength);
        unwiredBox = new QCheckBox("extra", this);
        note = new QLineEdit(this);
        for (QWidget* widget : std::initializer_list<QWidget*>{userdataLength, unwiredBox, note}) {
            layout->addWidget(widget);
        }
        // currentIndexChanged also fires on changes made by code, so updateControls() runs
        // posted() for each index it moves.
        connect(csn, &QComboBox::currentIndexChanged, this, [this] { posted(csn); });
        connect(userdata, &QComboBox::currentIndexChanged, this, [this] { posted(userdata); });
        connect(tid, &QComboBox::currentIndexChanged, this, [this] { posted(tid); });
    }

    int viewHeight() const override { return 120; }
    std::optional<std::string> idDataName() const override { return "CSN"; }
    std::vector<DataType> supportedDataTypes() const override { return {DataType::userdata, DataType::ndef}; }
    void updateControls() override {
        auto shown = device();
        if (!shown) {
            return;
        }
        // The stored values are used directly as indices and must lie in 0 to 3; a larger one
        // would leave the pop-up without a choice.
        csn->setCurrentIndex(static_cast<int>(shown->scanDataPostFormat));
        userdata->setCurrentIndex(shown->endFlag);
        tid->setCurrentIndex(shown->startFlag.value_or(0));
        unwiredBox->setChecked(shown->clipLeadingZeros);
        note->setText(QString::fromStdString(shown->scanPostfix));
    }
    void updateDevice() override {
        auto shown = device();
        if (!shown) {
            return;
        }
        shown->scanDataPostFormat = static_cast<ScanDataFormat>(csn->currentIndex());
        shown->endFlag = static_cast<uint8_t>(userdata->currentIndex());
        // A missing start flag loads as index 0 and is saved back as a stored 0.
        // isDeviceOptionChanged() reads both as 0, so neither counts as a change.
        shown->startFlag = static_cast<uint8_t>(tid->currentIndex());
        shown->clipLeadingZeros = unwiredBox->isChecked();
        shown->scanPostfix = note->text().toStdString();
    }
    bool isDeviceOptionChanged() const override {
        auto shown = device();
        return shown && (csn->currentIndex() != static_cast<int>(shown->scanDataPostFormat) ||
                         userdata->currentIndex() != shown->endFlag || tid->currentIndex() != shown->startFlag.value_or(0) ||
                         unwiredBox->isChecked() != shown->clipLeadingZeros ||
                         note->text().toStdString() != shown->scanPostfix);
    }

    // Which pop-ups take part: the first two, or all three.
    bool withTid = false;
    // Counts how often checkPostOptions() ran the callback it got from posted().
    int turnedOff = 0;
    QComboBox* csn = nullptr;
    QComboBox* userdata = nullptr;
    QComboBox* tid = nullptr;
    QSpinBox* userdataLength = nullptr;
    QCheckBox* unwiredBox = nullptr;
    QLineEdit* note = nullptr;

private:
    // Passes the changed pop-up first, then the others in a fixed order, with the names at
    // matching positions. With withTid off, a change of userdata gives userdata, csn and the names
    // Userdata, CSN; with it on, a change of tid gives tid, csn, userdata.
    void posted(QComboBox* changed) {
        userdataLength->setEnabled(userdata->currentIndex() > 0);
        std::vector<QComboBox*> popups{changed};
        std::vector<std::string> names{name(changed)};
        for (auto* other : withTid ? std::vector<QComboBox*>{csn, tid, userdata} : std::vector<QComboBox*>{csn, userdata}) {
            if (other != changed) {
                popups.push_back(other);
                names.push_back(name(other));
            }
        }
        checkPostOptions(popups, names, [this] { ++turnedOff; });
    }
    // The first pop-up goes by EPC when withTid is on; idDataName() says CSN in both modes.
    std::string name(QComboBox* popup) const {
        return popup == csn ? (withTid ? "EPC" : "CSN") : popup == tid ? "TID" : "Userdata";
    }
};

// The manager's observer: it gets the scans the post-scan queue hands on.
struct PostedScans : EventsObserver {
    void handleSerialDeviceManager(const Event& event) override {
        // Events of another kind, and those without a scan, are passed over.
        if (event.kind == Event::Kind::recieved && event.scan) {
            texts.push_back(event.scan->getText());
        }
    }
    std::vector<std::string> texts;
};

// As a choice from the pop-up's list: the index moves, then the pop-up
// reports the user's choice.
inline void choose(QComboBox* popup, const std::string& title) {
    const int index = popup->findText(QString::fromStdString(title));
    // findText() gives -1 for an unknown title. The assertion then leaves this function only, so
    // the pop-up stays as it was and the calling test goes on.
    ASSERT_GE(index, 0) << title;
    popup->setCurrentIndex(index);
    emit popup->activated(index);
}

// A manager over a stub list with a manual clock; alerts are recorded.
class OptionsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        kx::Alert::setPresenter([this](const kx::Alert& alert) { alerts.push_back(alert); });
    }
    void TearDown() override {
        // The presenter holds a pointer to this fixture and must be gone before the fixture is.
        // Draining afterwards runs leftover work while the manager and the clock still exist.
        kx::Alert::setPresenter({});
        settle();
    }
    void settle() { platform::testing::drainMainQueue(); }
    void advance(double seconds) {
        // Drained first so that queued work can set its timers before the clock moves, and again
        // for work that those timers queue.
        settle();
        clock.advance(seconds);
        settle();
    }
    // The visible message sheets over `widget`'s window.
    static std::vector<std::string> sheets(QWidget* widget) {
        std::vector<std::string> texts;
        for (auto* sheet : widget->window()->findChildren<TovoMessageViewController*>()) {
            if (sheet->isVisible()) {
                texts.push_back(sheet->label());
            }
        }
        return texts;
    }
    static void press(const kx::Alert& alert, const std::string& title) {
        for (size_t i = 0; i < alert.buttons().size(); ++i) {
            if (alert.buttons()[i].title == title) {
                alert.finish(i, false);
                return;
            }
        }
        ADD_FAILURE() << "no button " << title;
    }
    // The qualified name is needed: a plain choose would find this member and call itself without
    // end.
    static void choose(QComboBox* popup, const char* title) { ui_testing::choose(popup, title); }
    static std::vector<std::string> titles(const kx::Alert& alert) {
        std::vector<std::string> result;
        for (const auto& button : alert.buttons()) {
            result.push_back(button.title);
        }
        return result;
    }
    std::shared_ptr<OptionsTestDevice> device(DeviceType type, const std::string& name, bool triggers = true) {
        auto made = Device::make<OptionsTestDevice>(type, name, Transport::create(), triggers);
        env.list->devices.push_back(made);
        return made;
    }
    std::shared_ptr<OptionsTestDevice> serialDevice(const std::string& path, bool triggers = true) {
        auto made = Device::make<OptionsTestDevice>(DeviceType::serialPort, path, SerialPortTransport::create(path),
                                                    triggers);
        env.list->devices.push_back(made);
        return made;
    }
    // A host for `shown`, built as the main window builds it.
    std::unique_ptr<DeviceDetailsViewController> host(const std::shared_ptr<Device>& shown) {
        auto made = TovoStoryboard::instantiateIfPresent<DeviceDetailsViewController>(
            DeviceDetailsViewController::sceneIdentifier);
        made->resize(560, 700);
        // The device is set first, so both later steps already see it.
        made->setDevice(shown);
        made->setupControls();
        made->updateControls();
        return made;
    }
    template <class T>
    static T* pane(DeviceDetailsViewController& details) {
        for (auto* candidate : details.optionPanes()) {
            // dynamic_cast also finds panes declared without Q_OBJECT, such as PostingTestPane.
            // The first match in stack order wins, and null means there is none.
            if (auto* typed = dynamic_cast<T*>(candidate)) {
                return typed;
            }
        }
        return nullptr;
    }
    std::vector<platform::Value::Dictionary> stored() const { return env.manager->getRecentDeviceOptions(); }

    // Declared before env, so the manager is built and destroyed while the manual clock is in
    // place.
    platform::testing::ManualClockScope clock;
    ManagerWithStubList env;
    std::vector<kx::Alert> alerts;
};

}  // namespace tovo::ui_testing
