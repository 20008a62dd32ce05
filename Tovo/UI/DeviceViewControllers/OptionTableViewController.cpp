/*
 * Builds an option pane from a table of rows and runs it without code for the single reader. The
 * constructor makes one control per row and keeps controls, lines, slider labels and inline titles
 * in lists that share the row's index. Values travel as int64_t whatever the control:
 * updateControls() reads them from the device through the row's callback, controlValue() takes
 * them from the control, and updateDevice() writes them back. setupControls() must fill the popups
 * before updateControls() selects in them. Posts and lengths are linked by row name.
 */
#include "Tovo/UI/DeviceViewControllers/OptionTableViewController.hpp"

#include "Tovo/Sources/Devices/Device.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>

namespace tovo {

namespace option_table_view_controller_detail {
namespace {

// The size is passed explicitly, and the bytes are taken as UTF-8.
QString qText(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A length measures what its post reads: nothing while the post is OFF or
// NDEF, whose length the tag itself gives.
bool measures(int64_t format) {
    return format != static_cast<int64_t>(ScanDataFormat::off) && format != static_cast<int64_t>(ScanDataFormat::ndef);
}

}  // namespace
}  // namespace option_table_view_controller_detail

// Wraps the bool callbacks in int64_t ones, so the loops that read, write and compare rows need no
// special case for check boxes: true becomes 1, and any value but 0 is written as true. The
// callbacks are moved into the wrappers and live as long as the row.
OptionTableViewController::Row OptionTableViewController::checkBox(std::string name, std::string title,
                                                                   std::function<bool(const Device&)> read,
                                                                   std::function<void(Device&, bool)> write) {
    Row row;
    row.kind = Row::Kind::checkBox;
    row.name = std::move(name);
    row.title = std::move(title);
    row.read = [read = std::move(read)](const Device& device) { return read(device) ? int64_t{1} : int64_t{0}; };
    row.write = [write = std::move(write)](Device& device, int64_t on) { write(device, on != 0); };
    return row;
}

// The table is moved into the pane and its rows stay put, which lets the signal handlers capture a
// row index. A row with sameLine set joins the line of the row before it; other rows get a new
// line in the form. With the KQV antennas, row 1 opens a line and rows 2 and 3 are added to the
// same widget.
OptionTableViewController::OptionTableViewController(Table table, QWidget* parent)
    : DeviceOptionsViewController(parent), table_(std::move(table)) {
    using option_table_view_controller_detail::qText;
    form_ = new QFormLayout(this);
    form_->setContentsMargins(12, 4, 12, 4);
    form_->setVerticalSpacing(2);
    QWidget* currentLine = nullptr;
    QHBoxLayout* currentLayout = nullptr;
    for (size_t i = 0; i < table_.rows.size(); ++i) {
        const auto& row = table_.rows[i];
        // The first row opens a line even if it asks to share one, as there is none to join yet.
        const bool ownLine = !row.sameLine || !currentLine;
        if (ownLine) {
            currentLine = new QWidget(this);
            currentLayout = new QHBoxLayout(currentLine);
            currentLayout->setContentsMargins(0, 0, 0, 0);
        }
        // The form's label column belongs to the row that opened the line, so a joining row needs
        // its title beside the control. Check boxes carry their title themselves.
        QLabel* inlineTitle = nullptr;
        if (!ownLine && row.kind != Row::Kind::checkBox) {
            currentLayout->addSpacing(12);
            inlineTitle = new QLabel(qText(row.title), currentLine);
            currentLayout->addWidget(inlineTitle);
        }
        QWidget* control = nullptr;
        QLabel* label = nullptr;
        switch (row.kind) {
        case Row::Kind::popUp: {
            auto* popup = new QComboBox(currentLine);
            // Popups without a postName take no part in the check between posts and get no
            // handler.
            if (row.postName) {
                markHasAction(popup);
                connect(popup, &QComboBox::activated, this, [this, i] { postChanged(i); });
            }
            control = popup;
            break;
        }
        case Row::Kind::checkBox:
            control = new QCheckBox(qText(row.title), currentLine);
            break;
        case Row::Kind::length: {
            // One spin box is the field and its stepper; the base wires it.
            auto* spin = new QSpinBox(currentLine);
            spin->setRange(row.minimum, row.maximum);
            control = spin;
            break;
        }
        case Row::Kind::slider: {
            auto* slider = new QSlider(Qt::Horizontal, currentLine);
            slider->setRange(row.minimum, row.maximum);
            label = new QLabel(currentLine);
            label->setMinimumWidth(110);
            markHasAction(slider);
            // Connected after setRange(), which may move the value and emit valueChanged.
            // sliderChanged() looks the row up in controls_ and sliderLabels_, and this row is
            // added to them at the end of the loop body.
            connect(slider, &QSlider::valueChanged, this, [this, i] { sliderChanged(i); });
            control = slider;
            break;
        }
        }
        currentLayout->addWidget(control, row.kind == Row::Kind::slider ? 1 : 0);
        if (label) {
            currentLayout->addWidget(label);
        }
        if (ownLine) {
            if (row.kind == Row::Kind::checkBox) {
                form_->addRow(QString(), currentLine);
            } else {
                form_->addRow(qText(row.title), currentLine);
            }
        }
        // All four lists grow for every row, with null for a missing label or title, so that one
        // index fits them all.
        controls_.push_back(control);
        lines_.push_back(currentLine);
        sliderLabels_.push_back(label);
        inlineTitles_.push_back(inlineTitle);
    }
    // Controls keep their own width, except a slider, which takes the line.
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (startsLine(i) && !hasSlider(lines_[i])) {
            static_cast<QHBoxLayout*>(lines_[i]->layout())->addStretch(1);
        }
    }
}

OptionTableViewController::~OptionTableViewController() = default;

// The gate for the row callbacks that read and write: they may cast the device to their driver
// type without a check because a device the table does not accept comes back as null here. A table
// without an accepts test accepts nothing.
std::shared_ptr<Device> OptionTableViewController::shownDevice() const {
    auto shown = device();
    if (!shown || !table_.accepts || !table_.accepts(*shown)) {
        return nullptr;
    }
    return shown;
}

// Rows that share a line are neighbours, so comparing with the row before is enough.
bool OptionTableViewController::startsLine(size_t row) const {
    return row == 0 || lines_[row] != lines_[row - 1];
}

bool OptionTableViewController::hasSlider(const QWidget* line) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i] == line && table_.rows[i].kind == Row::Kind::slider) {
            return true;
        }
    }
    return false;
}

// Returns -1 for an unknown name. If two rows had the same name, the first would be found and the
// second could not be reached by name.
int OptionTableViewController::indexOf(const std::string& name) const {
    for (size_t i = 0; i < table_.rows.size(); ++i) {
        if (table_.rows[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

QWidget* OptionTableViewController::control(const std::string& name) const {
    const int i = indexOf(name);
    return i < 0 ? nullptr : controls_[static_cast<size_t>(i)];
}

// Null for an unknown name and also for a row of another kind, as qobject_cast checks the
// control's class. The three lookups below behave alike.
QComboBox* OptionTableViewController::popUp(const std::string& name) const {
    return qobject_cast<QComboBox*>(control(name));
}

QCheckBox* OptionTableViewController::checkBox(const std::string& name) const {
    return qobject_cast<QCheckBox*>(control(name));
}

QSpinBox* OptionTableViewController::spinBox(const std::string& name) const {
    return qobject_cast<QSpinBox*>(control(name));
}

QSlider* OptionTableViewController::slider(const std::string& name) const {
    return qobject_cast<QSlider*>(control(name));
}

// Null for an unknown name and for rows that are not sliders.
QLabel* OptionTableViewController::sliderLabel(const std::string& name) const {
    const int i = indexOf(name);
    return i < 0 ? nullptr : sliderLabels_[static_cast<size_t>(i)];
}

QWidget* OptionTableViewController::line(const std::string& name) const {
    const int i = indexOf(name);
    return i < 0 ? nullptr : lines_[static_cast<size_t>(i)];
}

// Maps the selected item to the row's value by position, so items and values must run in parallel.
// The row must be a popup, because the cast is not checked. With no valid selection, as before
// setupControls(), the first value stands in, or 0 when the row has none.
int64_t OptionTableViewController::selectedValue(size_t row) const {
    const auto& values = table_.rows[row].values;
    const int index = static_cast<QComboBox*>(controls_[row])->currentIndex();
    if (index >= 0 && static_cast<size_t>(index) < values.size()) {
        return values[static_cast<size_t>(index)];
    }
    return values.empty() ? 0 : values.front();
}

// The casts are unchecked and rely on the constructor having made exactly this control class for
// the row's kind.
int64_t OptionTableViewController::controlValue(size_t row) const {
    auto* control = controls_[row];
    switch (table_.rows[row].kind) {
    case Row::Kind::popUp: return selectedValue(row);
    case Row::Kind::checkBox: return static_cast<QCheckBox*>(control)->isChecked() ? 1 : 0;
    case Row::Kind::length: return static_cast<QSpinBox*>(control)->value();
    case Row::Kind::slider: return static_cast<QSlider*>(control)->value();
    }
    return 0;
}

void OptionTableViewController::setupControls() {
    using option_table_view_controller_detail::qText;
    // May be null, which the shown tests have to cope with; the KQV antenna test answers false and
    // its line stays hidden.
    auto shown = shownDevice();
    for (size_t i = 0; i < table_.rows.size(); ++i) {
        const auto& row = table_.rows[i];
        if (row.kind == Row::Kind::popUp) {
            auto* popup = static_cast<QComboBox*>(controls_[i]);
            // Lets setupControls() run again without doubling the items. It also drops the
            // selection, so updateControls() has to follow to show the stored value.
            popup->clear();
            for (const auto& item : row.items) {
                popup->addItem(qText(item));
            }
        }
        // Visibility belongs to the whole form row, title included, so a shown test on a row that
        // joins a line has no effect.
        if (row.shown && startsLine(i)) {
            form_->setRowVisible(lines_[i], row.shown(shown.get()));
        }
    }
}

void OptionTableViewController::updateControls() {
    using option_table_view_controller_detail::qText;
    auto shown = shownDevice();
    if (!shown) {
        return;
    }
    for (size_t i = 0; i < table_.rows.size(); ++i) {
        const auto& row = table_.rows[i];
        const int64_t value = row.read(*shown);
        switch (row.kind) {
        case Row::Kind::popUp: {
            const auto found = std::ranges::find(row.values, value);
            // A stored value the row does not offer is shown as the first item; a popup without
            // values gets no selection.
            const auto index = found == row.values.end() ? 0 : found - row.values.begin();
            static_cast<QComboBox*>(controls_[i])->setCurrentIndex(row.values.empty() ? -1 : static_cast<int>(index));
            break;
        }
        case Row::Kind::checkBox: static_cast<QCheckBox*>(controls_[i])->setChecked(value != 0); break;
        case Row::Kind::length: static_cast<QSpinBox*>(controls_[i])->setValue(static_cast<int>(value)); break;
        case Row::Kind::slider:
            static_cast<QSlider*>(controls_[i])->setValue(static_cast<int>(value));
            // Set directly because setValue() emits nothing when the slider already stands there.
            // Going from one model to another at 80 percent would otherwise keep the first model's
            // dBm figure.
            sliderLabels_[i]->setText(qText(row.text(shown.get(), value)));
            break;
        }
    }
    // The popups were set in code, which emits no activated, so the lengths are matched to their
    // posts here, after all rows hold their new values.
    followPosts();
}

// Writes the rows in table order, including disabled lengths and rows on hidden lines, so a length
// is kept while its post is off.
void OptionTableViewController::updateDevice() {
    auto shown = shownDevice();
    if (!shown) {
        return;
    }
    for (size_t i = 0; i < table_.rows.size(); ++i) {
        const auto& row = table_.rows[i];
        int64_t value = controlValue(i);
        if (row.kind == Row::Kind::slider) {
            // The slider's track may be wider than what may be stored: with a track from 0 to 100
            // and a lowest value of 1, position 0 is written as 1.
            value = std::clamp(value, row.lowest, row.highest);
        }
        row.write(*shown, value);
    }
}

bool OptionTableViewController::isDeviceOptionChanged() const {
    auto shown = shownDevice();
    if (!shown) {
        return false;
    }
    // A slider beyond what is stored keeps differing from the field.
    for (size_t i = 0; i < table_.rows.size(); ++i) {
        // Compares the control's unclamped value, unlike updateDevice(): a slider at 0 whose
        // stored value is 1 counts as changed.
        if (controlValue(i) != table_.rows[i].read(*shown)) {
            return true;
        }
    }
    return false;
}

// Enables each length that follows a post according to that post's selected format, along with its
// inline title. A length that names no post, an unknown row or a row that is not a popup is left
// as it is. Just the enabled state changes; the number stays for when the post is switched on
// again.
void OptionTableViewController::followPosts() {
    for (size_t i = 0; i < table_.rows.size(); ++i) {
        const auto& row = table_.rows[i];
        if (row.kind != Row::Kind::length || row.follows.empty()) {
            continue;
        }
        const int post = indexOf(row.follows);
        if (post < 0 || table_.rows[static_cast<size_t>(post)].kind != Row::Kind::popUp) {
            continue;
        }
        const bool enabled = option_table_view_controller_detail::measures(selectedValue(static_cast<size_t>(post)));
        controls_[i]->setEnabled(enabled);
        if (inlineTitles_[i]) {
            inlineTitles_[i]->setEnabled(enabled);
        }
    }
}

// Runs for a row that has a postName, as the constructor connects no other, so the name can be
// dereferenced. The changed popup comes first and the remaining posts follow in table order, with
// popups and names filled in step so that their positions match.
void OptionTableViewController::postChanged(size_t row) {
    // Covers the user's own choice; the callback below runs the same step again for posts that the
    // check itself switches off.
    followPosts();
    std::vector<QComboBox*> popups{static_cast<QComboBox*>(controls_[row])};
    std::vector<std::string> names{*table_.rows[row].postName};
    for (size_t i = 0; i < table_.rows.size(); ++i) {
        if (i != row && table_.rows[i].postName) {
            popups.push_back(static_cast<QComboBox*>(controls_[i]));
            names.push_back(*table_.rows[i].postName);
        }
    }
    // The posts turned off take their lengths along.
    checkPostOptions(popups, names, [this] { followPosts(); });
}

void OptionTableViewController::sliderChanged(size_t row) {
    using option_table_view_controller_detail::qText;
    const auto& entry = table_.rows[row];
    if (entry.text) {
        // The device may be null here, so a row's text function has to accept that, as powerText()
        // does. The text uses the slider's raw position and not the clamped value.
        sliderLabels_[row]->setText(qText(entry.text(shownDevice().get(), controlValue(row))));
    }
    updateHostButtons();
}

}  // namespace tovo
