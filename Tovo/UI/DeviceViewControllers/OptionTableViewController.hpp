#pragma once

#include "Tovo/Sources/Scans/ScanDataFormat.hpp"
#include "Tovo/UI/DeviceViewControllers/DeviceOptionsViewController.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QSlider;
class QSpinBox;

namespace tovo {

// An option pane drawn from a table: each row is one control, the driver
// field it edits and, for a pop-up, the field values its items stand for.
// The pane shows, writes and compares the rows in table order. Pop-ups with
// a post name take part in the posting check, and a length row is enabled
// while the post it follows posts something it can measure.
class OptionTableViewController : public DeviceOptionsViewController {
    Q_OBJECT
public:
    struct Row {
        enum class Kind { popUp, checkBox, length, slider };
        Kind kind = Kind::checkBox;
        // The outlet's name, by which the control is found.
        std::string name;
        // The label before the control; a check box's own title.
        std::string title;
        // On the line of the row before it instead of a line of its own.
        bool sameLine = false;
        // A line starting with this row shows while this answers true; it
        // gets the pane's device when that is one of the table's driver.
        std::function<bool(const Device*)> shown;
        std::vector<std::string> items;
        std::vector<int64_t> values;
        std::optional<std::string> postName;
        // A length row: the name of the post pop-up it follows.
        std::string follows;
        // The control's range (length, slider).
        int minimum = 0;
        int maximum = 0;
        // What a slider stores: its value limited to this range.
        int64_t lowest = std::numeric_limits<int64_t>::min();
        int64_t highest = std::numeric_limits<int64_t>::max();
        // A slider's label for a value.
        std::function<std::string(const Device*, int64_t)> text;
        // The field: pop-ups read and write the raw value, check boxes 0 or 1.
        std::function<int64_t(const Device&)> read;
        std::function<void(Device&, int64_t)> write;
    };

    struct Table {
        int viewHeight = 0;
        std::optional<std::string> idDataName;
        std::vector<DataType> supportedDataTypes;
        // Whether a device is of the table's driver class.
        std::function<bool(const Device&)> accepts;
        std::vector<Row> rows;
    };

    explicit OptionTableViewController(Table table, QWidget* parent = nullptr);
    ~OptionTableViewController() override;

    int viewHeight() const override { return table_.viewHeight; }
    std::optional<std::string> idDataName() const override { return table_.idDataName; }
    std::vector<DataType> supportedDataTypes() const override { return table_.supportedDataTypes; }
    void setupControls() override;
    void updateControls() override;
    void updateDevice() override;
    bool isDeviceOptionChanged() const override;

    const Table& table() const { return table_; }
    // The control of the row of that name; nullptr when there is none.
    QWidget* control(const std::string& name) const;
    QComboBox* popUp(const std::string& name) const;
    QCheckBox* checkBox(const std::string& name) const;
    QSpinBox* spinBox(const std::string& name) const;
    QSlider* slider(const std::string& name) const;
    QLabel* sliderLabel(const std::string& name) const;
    // The line that holds the row, label included.
    QWidget* line(const std::string& name) const;

    // Builders for the common rows of driver D; `field` may be a member of a
    // base class of D.
    template <class D>
    static std::function<bool(const Device&)> driver() {
        return [](const Device& device) { return dynamic_cast<const D*>(&device) != nullptr; };
    }
    template <class D, class B>
    static Row formats(std::string name, std::string title, const std::vector<ScanDataFormat>& list,
                       ScanDataFormat B::*field, std::optional<std::string> postName = std::nullopt) {
        std::vector<std::pair<std::string, ScanDataFormat>> items;
        for (auto format : list) {
            items.emplace_back(std::string(description(format)), format);
        }
        auto row = popUp<D>(std::move(name), std::move(title), items, field);
        row.postName = std::move(postName);
        return row;
    }
    template <class D, class B, class E>
    static Row popUp(std::string name, std::string title, const std::vector<std::pair<std::string, E>>& items,
                     E B::*field) {
        Row row;
        row.kind = Row::Kind::popUp;
        row.name = std::move(name);
        row.title = std::move(title);
        for (const auto& [text, value] : items) {
            row.items.push_back(text);
            row.values.push_back(static_cast<int64_t>(value));
        }
        row.read = [field](const Device& device) { return static_cast<int64_t>(dynamic_cast<const D&>(device).*field); };
        row.write = [field](Device& device, int64_t value) { dynamic_cast<D&>(device).*field = static_cast<E>(value); };
        return row;
    }
    template <class D, class B>
    static Row checkBox(std::string name, std::string title, bool B::*field) {
        return checkBox(std::move(name), std::move(title),
                        [field](const Device& device) { return dynamic_cast<const D&>(device).*field; },
                        [field](Device& device, bool on) { dynamic_cast<D&>(device).*field = on; });
    }
    static Row checkBox(std::string name, std::string title, std::function<bool(const Device&)> read,
                        std::function<void(Device&, bool)> write);
    template <class D, class B>
    static Row length(std::string name, std::string follows, int64_t B::*field) {
        Row row;
        row.kind = Row::Kind::length;
        row.name = std::move(name);
        row.title = "Length:";
        row.sameLine = true;
        row.follows = std::move(follows);
        row.minimum = 0;
        row.maximum = 4096;
        row.read = [field](const Device& device) { return dynamic_cast<const D&>(device).*field; };
        row.write = [field](Device& device, int64_t value) { dynamic_cast<D&>(device).*field = value; };
        return row;
    }

    // "powerSlider" over the driver's outputPower(): the slider spans
    // `minimum`...`maximum`, the field takes its value limited to
    // `lowest`...`highest`.
    template <class D>
    static Row power(int minimum, int maximum, int64_t lowest, int64_t highest,
                     std::function<std::string(const Device*, int64_t)> text) {
        Row row;
        row.kind = Row::Kind::slider;
        row.name = "powerSlider";
        row.title = "Power:";
        row.minimum = minimum;
        row.maximum = maximum;
        row.lowest = lowest;
        row.highest = highest;
        row.text = std::move(text);
        row.read = [](const Device& device) { return dynamic_cast<const D&>(device).outputPower(); };
        row.write = [](Device& device, int64_t value) { dynamic_cast<D&>(device).setOutputPower(value); };
        return row;
    }

private:
    std::shared_ptr<Device> shownDevice() const;
    int indexOf(const std::string& name) const;
    bool startsLine(size_t row) const;
    bool hasSlider(const QWidget* line) const;
    int64_t selectedValue(size_t row) const;
    int64_t controlValue(size_t row) const;
    void followPosts();
    void postChanged(size_t row);
    void sliderChanged(size_t row);

    Table table_;
    QFormLayout* form_ = nullptr;
    std::vector<QWidget*> controls_;
    std::vector<QWidget*> lines_;
    std::vector<QLabel*> sliderLabels_;
    // The title of a row on another row's line.
    std::vector<QLabel*> inlineTitles_;
};

}  // namespace tovo
