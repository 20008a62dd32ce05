#pragma once

#include "Tovo/Sources/DeviceType.hpp"
#include "Tovo/UI/DeviceViewControllers/DeviceOptionsViewController.hpp"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QPushButton;
class QScrollArea;

namespace tovo {

class Device;
class DeviceInfoView;

// The options host beside the device list: the selected connected device's
// facts and, stacked below them, the option panes that fit it, with Apply
// and Discard for all of them and the type's global-options switch.
class DeviceDetailsViewController : public DeviceOptionsViewController {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "Device Details";
    static constexpr const char* defaultPaneIdentifier = "Default device options";
    static constexpr const char* triggerPaneIdentifier = "Trigger options";
    static constexpr const char* serialPortPaneIdentifier = "Serial port options";
    static constexpr const char* scanDataPaneIdentifier = "Scan Data Modifications";
    // The application's switch for developer mode, in the manager's store.
    static constexpr const char* developerModeKey = "showDeveloperMenu";
    static constexpr int buttonBarHeight = 54;
    static constexpr int paneSpacing = 8;

    explicit DeviceDetailsViewController(QWidget* parent = nullptr);
    explicit DeviceDetailsViewController(const std::shared_ptr<CarrowinDeviceManager>& manager,
                                         QWidget* parent = nullptr);
    ~DeviceDetailsViewController() override;

    // The storyboard identifier of a device type's own pane; none for the
    // types that take the default posting pane.
    static std::optional<std::string> paneIdentifier(DeviceType type);

    int viewHeight() const override { return totalHeight(); }
    // Wide enough for the widest pane to keep its controls whole with the
    // scroll bar beside it, and for the button row.
    QSize minimumSizeHint() const override;
    // The least width of the details when their widest pane asks for
    // `paneWidth`.
    int minimumWidthForPanes(int paneWidth) const;
    // Takes away what is shown and, with a device, builds it anew.
    void setupControls() override;
    // Shows the device's current values; nothing without a device.
    void updateControls() override;
    bool isDeviceOptionChanged() const override;
    // The height the facts, panes and buttons need.
    virtual int totalHeight() const { return totalHeight_; }
    // Writes every pane into the device, applies and saves; `complete` runs
    // at the end, after OK on a failure.
    virtual void applyOptions(std::function<void()> complete);
    // Hangs the pane below `previousBottom` (content coordinates) and
    // returns the bottom for the next; a pane the storyboard lacks is
    // skipped.
    int addPane(const std::string& identifier, int previousBottom,
                const std::function<void(DeviceOptionsViewController*)>& configure = {});
    std::vector<DeviceOptionsViewController*> optionPanes() const;
    void updateApplyButtons();

    DeviceInfoView* infoView() const { return infoView_; }
    QPushButton* applyButton() const { return applyButton_; }
    QPushButton* discardButton() const { return discardButton_; }
    QCheckBox* useGlobalOption() const { return useGlobalOption_; }
    QWidget* contentView() const { return content_; }

public slots:
    void save();
    void discardClicked();
    void onUseGlobalOptionsChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Placed {
        QPointer<QWidget> view;
        int top = 0;
        int height = 0;
    };
    void buildChrome();
    void layoutStack();
    void finishApply(const std::function<void()>& complete);

    DeviceInfoView* infoView_ = nullptr;
    std::vector<QPointer<DeviceOptionsViewController>> panes_;
    std::vector<Placed> placed_;
    int totalHeight_ = 0;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QPushButton* applyButton_ = nullptr;
    QPushButton* discardButton_ = nullptr;
    QCheckBox* useGlobalOption_ = nullptr;
};

}  // namespace tovo
