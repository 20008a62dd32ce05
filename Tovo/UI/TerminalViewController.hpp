#pragma once

#include "Tovo/Sources/Event.hpp"
#include "Tovo/Sources/TriggerCommand.hpp"

#include <QColor>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QPushButton;
class QTextEdit;
class QTime;

namespace tovo {

class CarrowinDeviceManager;
class Device;
class EventsObserver;

// A raw line to one connected device: the command typed (text or hex digits,
// optionally with a carriage return) goes straight to the device's link, and
// every command sent and every scan of any connected device is logged with
// its time. The commands sent last are kept across launches.
class TerminalViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* historyKey = "TerminalHistory";
    static constexpr size_t historyMaxSize = 10;
    static constexpr int historyVisibleItems = 12;
    // As many as the activity log keeps: a terminal left open on a busy
    // reader must not grow without bound.
    static constexpr int maximumLogLines = 5000;
    static constexpr const char* noConnectedDevices = "No connected devices";
    static constexpr const char* notSentSuffix = " (not sent: no bytes)";

    // The shared manager when none is given.
    explicit TerminalViewController(std::shared_ptr<CarrowinDeviceManager> manager = nullptr,
                                    QWidget* parent = nullptr);
    ~TerminalViewController() override;

    QComboBox* deviceButton() const { return deviceButton_; }
    QComboBox* modeButton() const { return modeButton_; }
    QTextEdit* logView() const { return logView_; }
    QComboBox* commandField() const { return commandField_; }
    QPushButton* sendButton() const { return sendButton_; }
    QCheckBox* appendCrButton() const { return appendCrButton_; }
    QCheckBox* dataIsHexButton() const { return dataIsHexButton_; }
    std::shared_ptr<Device> currentDevice() const { return currentDevice_.lock(); }
    const std::vector<TriggerCommand>& history() const { return history_; }

    void deviceChanged();
    void modeChanged();
    void sendClicked();
    void comboBoxSelectionDidChange();
    void handleSerialDeviceManager(const Event& event);

    // The locale's time of day with seconds, without a date.
    static QString timeText(const QTime& time);
    // The sent-command line's text after the time stamp.
    static std::string sentText(const TriggerCommand& command);

protected:
    // Return in the command field is the Send button.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadHistory();
    void storeHistory();
    void fillCommandField();
    // Queued on the main queue, so that lines keep the order of the calls.
    void appendLine(std::string line, QColor color);
    void writePendingLines();
    void selectPlaceholder();

    std::weak_ptr<CarrowinDeviceManager> manager_;
    std::shared_ptr<EventsObserver> observer_;
    QComboBox* deviceButton_;
    QComboBox* modeButton_;
    QTextEdit* logView_;
    QComboBox* commandField_;
    QPushButton* sendButton_;
    QCheckBox* appendCrButton_;
    QCheckBox* dataIsHexButton_;
    std::weak_ptr<Device> currentDevice_;
    std::vector<TriggerCommand> history_;
    std::vector<std::pair<std::string, QColor>> pendingLines_;
};

}  // namespace tovo
