/*
 * Gives a sheet its opening and closing, its weak links to a reader and a manager, and the text
 * parsing its fields need. A sheet that wants scans calls observeManagerWhileShown() before it is
 * shown: showEvent() then registers the observer, and hideEvent() or the destructor takes it off
 * again. Events come back through handleSerialDeviceManager(), which passes on to
 * ownScanReceived() just the scans of the sheet's own device.
 */
#include "Tovo/UI/DeviceViewControllers/KN2OptionsViewController.hpp"

#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/Devices/KarvoKN2Device.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"
#include "Tovo/UI/ObserverForwarder.hpp"

#include <cctype>
#include <charconv>

namespace tovo {

KN2OptionsViewController::KN2OptionsViewController(QWidget* parent) : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
}

KN2OptionsViewController::~KN2OptionsViewController() {
    stopObserving();
}

void KN2OptionsViewController::presentAsSheet(QWidget* presenter) {
    if (presenter && parentWidget() != presenter) {
        // Reparenting drops the window flags unless they are handed on.
        setParent(presenter, windowFlags() | Qt::Dialog);
    }
    setWindowModality(Qt::WindowModal);
    // setParent() also hides a widget, so opening has to come last.
    open();
}

void KN2OptionsViewController::dismissController() {
    done(QDialog::Accepted);
}

void KN2OptionsViewController::done(int result) {
    if (onDismiss) {
        onDismiss();
    }
    QDialog::done(result);
}

std::shared_ptr<CarrowinDeviceManager> KN2OptionsViewController::manager() const {
    if (auto held = manager_.lock()) {
        return held;
    }
    return CarrowinDeviceManager::shared();
}

std::optional<int64_t> KN2OptionsViewController::decimalInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A lone sign and a second sign, as in "+-5", both end here.
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return std::nullopt;
    }
    // Read as unsigned so that the most negative value fits too.
    uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // "12a" stops the parse at the letter and 2^64 gives a range error; neither may pass as a
    // partial number.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    constexpr uint64_t largest = static_cast<uint64_t>(INT64_MAX);
    if (negative) {
        if (magnitude > largest + 1) {
            return std::nullopt;
        }
        // 2^63 has no positive int64_t to negate, so the lowest value is returned directly.
        return magnitude == largest + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
    }
    if (magnitude > largest) {
        return std::nullopt;
    }
    return static_cast<int64_t>(magnitude);
}

std::string KN2OptionsViewController::trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    // For " 26\n" the first kept index is 1 and the last is 2, which gives a length of 2.
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// The 0 of a prefix counts as a digit too: "0x1F" gives "01F".
std::string KN2OptionsViewController::hexDigits(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits.push_back(c);
        }
    }
    return digits;
}

void KN2OptionsViewController::observeManagerWhileShown() {
    if (!observer_) {
        observer_ = std::make_shared<ObserverForwarder<KN2OptionsViewController>>(this);
    }
}

void KN2OptionsViewController::handleSerialDeviceManager(const Event& event) {
    if (event.kind != Event::Kind::recieved || !event.scan) {
        return;
    }
    kx::kxlog("[tovo] " + event.scan->description());
    // A sheet without a device takes no scan as its own, not even one from an event that names no
    // device.
    auto shown = device();
    if (shown && event.device == shown) {
        ownScanReceived(*event.scan);
    }
}

void KN2OptionsViewController::ownScanReceived(const Scan&) {}

void KN2OptionsViewController::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A further show event while registered must not add the observer twice. A manager that has
    // died since then counts as not registered.
    if (observer_ && observed_.expired()) {
        if (auto owner = manager()) {
            owner->addEventObserver(observer_);
            observed_ = owner;
        }
    }
}

void KN2OptionsViewController::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    stopObserving();
}

void KN2OptionsViewController::stopObserving() {
    if (auto owner = observed_.lock()) {
        owner->removeEventObserver(observer_);
    }
    observed_.reset();
}

}  // namespace tovo
