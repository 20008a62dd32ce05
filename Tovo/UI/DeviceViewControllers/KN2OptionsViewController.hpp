#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovo {

class CarrowinDeviceManager;
class EventsObserver;
class KarvoKN2Device;
class Scan;
struct Event;
template <class Owner>
class ObserverForwarder;

// The base of the KN2 pane's sheets: a window-modal dialog over its
// presenter's window. Every way out (the sheet's own buttons, Escape, the
// window's close button) ends in done(), which runs `onDismiss` first.
class KN2OptionsViewController : public QDialog {
    Q_OBJECT
public:
    explicit KN2OptionsViewController(QWidget* parent = nullptr);
    ~KN2OptionsViewController() override;

    std::function<void()> onDismiss;

    // The reader the sheet works for; held weakly.
    std::shared_ptr<KarvoKN2Device> device() const { return device_.lock(); }
    void setDevice(const std::shared_ptr<KarvoKN2Device>& device) { device_ = device; }

    // Puts the sheet over `presenter`'s window; the presenter keeps it.
    void presentAsSheet(QWidget* presenter);
    void dismissController();
    void done(int result) override;

    // The manager whose scans the sheet watches; the shared one while none
    // was given.
    std::shared_ptr<CarrowinDeviceManager> manager() const;
    void setManager(const std::shared_ptr<CarrowinDeviceManager>& manager) { manager_ = manager; }

    // A decimal integer: optional sign, digits only, within 64 bits.
    static std::optional<int64_t> decimalInteger(std::string_view text);
    // White space and line ends cut off at both ends.
    static std::string trimmed(std::string_view text);
    // Only the hexadecimal digits of the text, in order.
    static std::string hexDigits(std::string_view text);

protected:
    // A sheet that calls this takes the scans of its reader while it is on
    // screen.
    void observeManagerWhileShown();
    virtual void ownScanReceived(const Scan& scan);
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend class ObserverForwarder<KN2OptionsViewController>;
    void handleSerialDeviceManager(const Event& event);
    void stopObserving();

    std::weak_ptr<KarvoKN2Device> device_;
    std::weak_ptr<CarrowinDeviceManager> manager_;
    std::shared_ptr<EventsObserver> observer_;
    // The manager the observer is registered with while on screen.
    std::weak_ptr<CarrowinDeviceManager> observed_;
};

}  // namespace tovo
