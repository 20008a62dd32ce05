#pragma once

#include "Tovo/UI/Tests/DeviceOptionsTestSupport.hpp"

#include "Tovo/UI/DeviceViewControllers/OptionTableViewController.hpp"

#include <QComboBox>

#include <memory>
#include <optional>
#include <string>

namespace tovo::ui_testing {

// Option panes of real drivers in their host: the drivers are made over a
// link that goes nowhere, the panes by the host from their scenes.
class OptionTableFixture : public OptionsFixture {
protected:
    template <class D>
    std::shared_ptr<D> reader(const std::string& name) {
        auto made = Device::make<D>(name, std::optional<std::string>(name), Transport::create());
        env.list->devices.push_back(made);
        return made;
    }
    // The device type's own pane of a host.
    static OptionTableViewController* tablePane(DeviceDetailsViewController& details) {
        return pane<OptionTableViewController>(details);
    }
    // As a choice from the pop-up's list: the index moves, then the pop-up
    // reports the user's choice.
    static void choose(QComboBox* popup, const std::string& title) {
        const int index = popup->findText(QString::fromStdString(title));
        ASSERT_GE(index, 0) << title;
        popup->setCurrentIndex(index);
        emit popup->activated(index);
    }
    // "pane-<identifier>.png" in the build folder, for a reviewer.
    static void screenshot(QWidget& widget, const std::string& identifier) {
        widget.grab().save(QString::fromStdString(std::string(TOVO_UI_SCREENSHOT_DIR) + "/pane-" + identifier + ".png"));
    }
};

}  // namespace tovo::ui_testing
