/*
 * Lets a device's start flag, end flag and post format be picked from three pop-ups.
 * setupControls() fills them and has to run before updateControls(), which selects the device's
 * values; updateDevice() copies the choices back, and isDeviceOptionChanged() compares them
 * without writing. Offered titles stand in list order, so a pop-up index is also a list index. At
 * most one further item follows them, for a stored flag the list lacks. For a DunlinDevice the
 * flag lists are its packet prefixes and suffixes instead of startFlags_ and endFlags_.
 */
#include "Tovo/UI/DeviceViewControllers/DefaultPostingViewController.hpp"

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Devices/DunlinDevice.hpp"
#include "Tovo/UI/DeviceViewControllers/FormatPopUp.hpp"

#include <QComboBox>
#include <QFormLayout>

#include <span>
#include <string_view>

namespace tovo {

DefaultPostingViewController::DefaultPostingViewController(QWidget* parent) : DeviceOptionsViewController(parent) {
    auto* layout = new QFormLayout(this);
    layout->setContentsMargins(12, 4, 12, 4);
    layout->setVerticalSpacing(2);
    startFlagPopup_ = new QComboBox(this);
    endFlagPopup_ = new QComboBox(this);
    postFormatPopup_ = new QComboBox(this);
    layout->addRow(tr("Start flag:"), startFlagPopup_);
    layout->addRow(tr("End flag:"), endFlagPopup_);
    layout->addRow(tr("Post format:"), postFormatPopup_);
}

void DefaultPostingViewController::setLists(StartFlags startFlags, EndFlags endFlags,
                                            std::vector<ScanDataFormat> postFormats) {
    startFlags_ = std::move(startFlags);
    endFlags_ = std::move(endFlags);
    postFormats_ = std::move(postFormats);
    // Refilling clears the pop-ups and with them the selection, so the device's values must be
    // shown again afterwards.
    setupControls();
    updateControls();
}

// A Wi-Fi module cuts its packets by marks of its own, one of which (CR LF)
// is two bytes: for it the flag pop-ups offer those marks and edit them.
std::shared_ptr<DunlinDevice> DefaultPostingViewController::module() const {
    // Null both when there is no device and when it is of another type, so callers that need a
    // device check device() first.
    return std::dynamic_pointer_cast<DunlinDevice>(device());
}

namespace default_posting_detail {
namespace {

// The titles of a list of (title, byte) flags.
template <class Flags>
std::vector<std::string> titlesOf(const Flags& flags) {
    std::vector<std::string> titles;
    for (const auto& [title, byte] : flags) {
        titles.push_back(title);
    }
    return titles;
}

template <class Mark>
std::vector<std::string> titlesOf(std::span<const Mark> marks, std::string_view (*describe)(Mark)) {
    std::vector<std::string> titles;
    for (const auto mark : marks) {
        // emplace_back is needed because a string is built from a string_view only explicitly.
        titles.emplace_back(describe(mark));
    }
    return titles;
}

// The first item whose value equals `value`.
template <class Values, class Value, class Project>
std::optional<size_t> itemOf(const Values& values, const Value& value, Project project) {
    // With duplicate values the lower index wins. The result is empty, not an index past the end,
    // when nothing matches.
    for (size_t i = 0; i < values.size(); ++i) {
        if (project(values[i]) == value) {
            return i;
        }
    }
    return std::nullopt;
}

// Projections for itemOf(): packet marks are compared as they are, list entries by the byte in
// their pair.
constexpr auto itself = [](const auto& value) { return value; };
constexpr auto flagByte = [](const auto& flag) { return flag.second; };

}  // namespace
}  // namespace default_posting_detail

std::vector<std::string> DefaultPostingViewController::startTitles() const {
    using namespace default_posting_detail;
    return module() ? titlesOf(DunlinDevice::allPacketPrefixes(), &DunlinDevice::packetPrefixDescription)
                    : titlesOf(startFlags_);
}

std::vector<std::string> DefaultPostingViewController::endTitles() const {
    using namespace default_posting_detail;
    return module() ? titlesOf(DunlinDevice::allPacketSuffixes(), &DunlinDevice::packetSuffixDescription)
                    : titlesOf(endFlags_);
}

std::optional<size_t> DefaultPostingViewController::deviceStartItem(const Device& shown) const {
    using namespace default_posting_detail;
    if (auto* dunlin = dynamic_cast<const DunlinDevice*>(&shown)) {
        return itemOf(DunlinDevice::allPacketPrefixes(), dunlin->packetPrefix, itself);
    }
    // Both sides are optional bytes, so a device without a start flag matches the entry whose
    // value is nullopt, "None" in the default list.
    return itemOf(startFlags_, shown.startFlag, flagByte);
}

std::optional<size_t> DefaultPostingViewController::deviceEndItem(const Device& shown) const {
    using namespace default_posting_detail;
    if (auto* dunlin = dynamic_cast<const DunlinDevice*>(&shown)) {
        return itemOf(DunlinDevice::allPacketSuffixes(), dunlin->packetSuffix, itself);
    }
    return itemOf(endFlags_, shown.endFlag, flagByte);
}

std::optional<size_t> DefaultPostingViewController::chosen(const QComboBox& popup, size_t count) {
    const int i = popup.currentIndex();
    // currentIndex() is -1 while nothing is selected, for instance in an empty pop-up. It must be
    // ruled out before the cast to size_t, which would turn it into a huge number.
    return i >= 0 && static_cast<size_t>(i) < count ? std::optional<size_t>(static_cast<size_t>(i)) : std::nullopt;
}

void DefaultPostingViewController::setupControls() {
    startFlagPopup_->clear();
    for (const auto& title : startTitles()) {
        startFlagPopup_->addItem(QString::fromStdString(title));
    }
    endFlagPopup_->clear();
    for (const auto& title : endTitles()) {
        endFlagPopup_->addItem(QString::fromStdString(title));
    }
    FormatPopUp::fill(*postFormatPopup_, postFormats_);
}

void DefaultPostingViewController::showFlag(QComboBox& popup, int offered, std::optional<size_t> item,
                                            uint8_t stored) {
    if (item) {
        // Drops the marked item left from an earlier value, now that the stored flag is an offered
        // one.
        while (popup.count() > offered) {
            popup.removeItem(offered);
        }
        popup.setCurrentIndex(static_cast<int>(*item));
        return;
    }
    // A stored flag the list does not offer stays as it is until the user
    // picks one: it shows as its own, marked item, which Apply leaves alone.
    const QString title = QString::asprintf("0x%02X (stored, not offered)", unsigned{stored});
    // An existing marked item is renamed rather than joined by a second one. With the three
    // default start flags and a stored 0x0B, the first call adds "0x0B (stored, not offered)" at
    // index 3; a later call for 0x0C only changes its text.
    if (popup.count() > offered) {
        popup.setItemText(offered, title);
    } else {
        popup.addItem(title);
    }
    popup.setCurrentIndex(offered);
}

void DefaultPostingViewController::updateControls() {
    auto shown = device();
    if (!shown) {
        return;
    }
    // The number of offered titles is taken from the list and not from the pop-up, whose count may
    // include the marked item.
    showFlag(*startFlagPopup_, static_cast<int>(startTitles().size()), deviceStartItem(*shown),
             shown->startFlag.value_or(0));
    showFlag(*endFlagPopup_, static_cast<int>(endTitles().size()), deviceEndItem(*shown), shown->endFlag);
    FormatPopUp::show(*postFormatPopup_, postFormats_, shown->scanDataPostFormat);
}

void DefaultPostingViewController::updateDevice() {
    auto shown = device();
    if (!shown) {
        return;
    }
    // Counting the whole pop-up lets the marked item through as a valid choice; the comparisons
    // with the list sizes below then filter it out. With three offered flags, index 3 passes here
    // but fails *start < 3, and the device's flag is left untouched.
    const auto start = chosen(*startFlagPopup_, static_cast<size_t>(startFlagPopup_->count()));
    const auto end = chosen(*endFlagPopup_, static_cast<size_t>(endFlagPopup_->count()));
    if (auto dunlin = module()) {
        // The marked item past the offered ones keeps the stored mark.
        if (start && *start < DunlinDevice::allPacketPrefixes().size()) {
            dunlin->packetPrefix = DunlinDevice::allPacketPrefixes()[*start];
        }
        if (end && *end < DunlinDevice::allPacketSuffixes().size()) {
            dunlin->packetSuffix = DunlinDevice::allPacketSuffixes()[*end];
        }
    } else {
        if (start && *start < startFlags_.size()) {
            shown->startFlag = startFlags_[*start].second;
        }
        if (end && *end < endFlags_.size()) {
            shown->endFlag = endFlags_[*end].second;
        }
    }
    // No selected format leaves the device's format as it is.
    if (const auto format = chosen(*postFormatPopup_, postFormats_.size())) {
        shown->scanDataPostFormat = postFormats_[*format];
    }
}

bool DefaultPostingViewController::isDeviceOptionChanged() const {
    auto shown = device();
    if (!shown) {
        return false;
    }
    const auto start = chosen(*startFlagPopup_, static_cast<size_t>(startFlagPopup_->count()));
    const auto end = chosen(*endFlagPopup_, static_cast<size_t>(endFlagPopup_->count()));
    if (module()) {
        // An offered mark is compared by index with the device's item. If the stored mark is not
        // offered, that item is empty, so any offered choice counts as a change.
        if ((start && *start < DunlinDevice::allPacketPrefixes().size() && start != deviceStartItem(*shown)) ||
            (end && *end < DunlinDevice::allPacketSuffixes().size() && end != deviceEndItem(*shown))) {
            return true;
        }
    } else if ((start && *start < startFlags_.size() && startFlags_[*start].second != shown->startFlag) ||
               (end && *end < endFlags_.size() && endFlags_[*end].second != shown->endFlag)) {
        return true;
    }
    const auto format = chosen(*postFormatPopup_, postFormats_.size());
    // Without a selected format there is nothing to apply, hence no change.
    return format && postFormats_[*format] != shown->scanDataPostFormat;
}

}  // namespace tovo
