/*
 * Runs a terminal window: it sends typed commands to the chosen device's transport and logs them
 * together with the scans that arrive as manager events. The device box drives the rest, since
 * deviceChanged turns its current item into currentDevice_ and sets up the mode box and the Send
 * button. Code that alters the device box therefore has to call deviceChanged afterwards. Log
 * lines pass through pendingLines_ and are written in batches on the main queue. The history is
 * kept newest first, in the same order as the command field's list, and is stored after each send.
 */
#include "Tovo/UI/TerminalViewController.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"
#include "Tovo/Sources/Transports/QemConnTransport.hpp"
#include "Tovo/UI/ObserverForwarder.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>
#include <QTime>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

namespace tovo {

namespace terminal_view_controller_detail {
namespace {

// Marks the placeholder item, so that a device of that very name is still a
// device.
constexpr int placeholderRole = Qt::UserRole + 1;

QFont logFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(13);
    font.setWeight(QFont::Normal);
    return font;
}

// Ordinary items carry no value under this role, which reads as false; index -1, for no selection,
// is false too.
bool isPlaceholder(const QComboBox& popup, int index) {
    return index >= 0 && popup.itemData(index, placeholderRole).toBool();
}

}  // namespace
}  // namespace terminal_view_controller_detail

TerminalViewController::TerminalViewController(std::shared_ptr<CarrowinDeviceManager> manager, QWidget* parent)
    : QWidget(parent),
      manager_(manager ? manager : CarrowinDeviceManager::shared()),
      observer_(std::make_shared<ObserverForwarder<TerminalViewController>>(this)),
      deviceButton_(new QComboBox(this)),
      modeButton_(new QComboBox(this)),
      logView_(new QTextEdit(this)),
      commandField_(new QComboBox(this)),
      sendButton_(new QPushButton("Send", this)),
      appendCrButton_(new QCheckBox("Append CR", this)),
      dataIsHexButton_(new QCheckBox("HEX", this)) {
    setWindowTitle("Terminal");
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("Device:", this));
    top->addWidget(deviceButton_, 1);
    top->addWidget(new QLabel("Mode:", this));
    modeButton_->addItems({"Command mode", "Stream mode"});
    top->addWidget(modeButton_);
    layout->addLayout(top);
    logView_->setReadOnly(true);
    // Every line ends in a paragraph break, so blocks count lines; the
    // document drops the oldest ones past the limit.
    logView_->document()->setMaximumBlockCount(maximumLogLines + 1);
    layout->addWidget(logView_, 1);
    auto* bottom = new QHBoxLayout;
    commandField_->setEditable(true);
    // The history fills the list; Return must not add the typed text to it.
    commandField_->setInsertPolicy(QComboBox::NoInsert);
    bottom->addWidget(commandField_, 1);
    bottom->addWidget(appendCrButton_);
    bottom->addWidget(dataIsHexButton_);
    bottom->addWidget(sendButton_);
    layout->addLayout(bottom);

    // The activated signal comes from the user's choices only, not from setCurrentIndex. Handlers
    // can thus set the boxes from code without setting off each other, but must call deviceChanged
    // themselves.
    connect(deviceButton_, &QComboBox::activated, this, [this] { deviceChanged(); });
    connect(modeButton_, &QComboBox::activated, this, [this] { modeChanged(); });
    connect(sendButton_, &QPushButton::clicked, this, [this] { sendClicked(); });
    connect(commandField_, &QComboBox::activated, this, [this] { comboBoxSelectionDidChange(); });
    // The combo box holds the keyboard focus for its line edit (the edit's
    // focus proxy) and hands the keys it gets to the edit's event handler
    // directly, past any filter on the edit: the keys are watched on both.
    commandField_->installEventFilter(this);
    commandField_->lineEdit()->installEventFilter(this);

    auto shown = manager_.lock();
    if (shown) {
        shown->addEventObserver(observer_);
    }
    deviceButton_->clear();
    for (const auto& device : shown ? shown->connectedDevices() : std::vector<std::shared_ptr<Device>>{}) {
        deviceButton_->addItem(QString::fromStdString(device->name()));
    }
    if (deviceButton_->count() == 0) {
        selectPlaceholder();
    }
    // Filling the box has made its first item current without a signal, so the device, mode and
    // Send button are set up here.
    deviceChanged();
    loadHistory();
    commandField_->setMaxVisibleItems(historyVisibleItems);
    fillCommandField();
    // Filling the list makes its first entry current and copies it into the edit; the field is to
    // open empty.
    commandField_->setEditText({});
    resize(640, 420);
}

// The manager is held weakly and may be gone already, in which case there is nothing to unregister
// from.
TerminalViewController::~TerminalViewController() {
    if (auto manager = manager_.lock()) {
        manager->removeEventObserver(observer_);
    }
}

QString TerminalViewController::timeText(const QTime& time) {
    // The long form is the locale's time with seconds followed by the time
    // zone, which a log line has no use for.
    // Worked out once per locale: every logged line asks.
    static thread_local QString localeName;
    static thread_local QString format;
    const QLocale locale;
    // The cached format is worked out again when the default locale's name changes, so a switch of
    // locale shows from the next line on.
    if (format.isEmpty() || locale.name() != localeName) {
        localeName = locale.name();
        format = locale.timeFormat(QLocale::LongFormat);
        // Removes the zone letters with the space before them and any brackets around them:
        // "HH:mm:ss t" and "HH:mm:ss (t)" both become "HH:mm:ss".
        format.remove(QRegularExpression("\\s*\\(?t+\\)?"));
        format = format.trimmed();
    }
    return locale.toString(time, format);
}

std::string TerminalViewController::sentText(const TriggerCommand& command) {
    if (!command.appendCR) {
        return command.command;
    }
    // The carriage return is shown in the notation of the command: hex "41" reads "410D", text
    // "AB" reads "AB[CR]".
    return command.command + (command.isHex ? "0D" : "[CR]");
}

void TerminalViewController::selectPlaceholder() {
    deviceButton_->addItem(noConnectedDevices);
    // The mark must be set, since deviceChanged and the disconnect search tell the placeholder
    // from a device by this role and not by its text.
    deviceButton_->setItemData(deviceButton_->count() - 1, true,
                               terminal_view_controller_detail::placeholderRole);
    deviceButton_->setCurrentIndex(deviceButton_->count() - 1);
}

// Looks the device up by the shown name. The placeholder, an empty selection or a manager that is
// gone gives no device, which disables Send. The device is held weakly, so currentDevice() can
// turn null later without a call here.
void TerminalViewController::deviceChanged() {
    const int index = deviceButton_->currentIndex();
    std::shared_ptr<Device> device;
    auto manager = manager_.lock();
    if (manager && index >= 0 && !terminal_view_controller_detail::isPlaceholder(*deviceButton_, index)) {
        device = manager->connectedDevice(deviceButton_->itemText(index).toStdString());
    }
    currentDevice_ = device;
    // Only this kind of transport has a mode to switch; for others the mode box is disabled and
    // shows no entry.
    const auto module = device ? std::dynamic_pointer_cast<QemConnTransport>(device->transport()) : nullptr;
    modeButton_->setEnabled(module != nullptr);
    int mode = -1;
    if (module && module->mode() == QemConnMode::remoteCmd) {
        mode = 0;
    } else if (module && module->mode() == QemConnMode::stream) {
        mode = 1;
    }
    // Shows the mode the module reports. No activated signal follows, so modeChanged does not send
    // that mode back to the device.
    modeButton_->setCurrentIndex(mode);
    sendButton_->setEnabled(device != nullptr);
}

void TerminalViewController::modeChanged() {
    std::optional<QemConnMode> mode;
    // The positions must match the order in which the constructor adds the modes and the numbers
    // deviceChanged selects.
    switch (modeButton_->currentIndex()) {
        case 0: mode = QemConnMode::remoteCmd; break;
        case 1: mode = QemConnMode::stream; break;
        default: return;
    }
    const auto device = currentDevice();
    if (auto module = device ? std::dynamic_pointer_cast<QemConnTransport>(device->transport()) : nullptr) {
        module->setQemConn(*mode, [](platform::Result<void>) {});
    }
}

// Logs the command, hands its bytes to the transport, then moves it to the front of the history. A
// command that yields no bytes is logged with a suffix and leaves the history as it was.
void TerminalViewController::sendClicked() {
    const TriggerCommand command(commandField_->currentText().toStdString(), appendCrButton_->isChecked(),
                                 dataIsHexButton_->isChecked());
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    const QString stamp = "[" + timeText(QTime::currentTime()) + "] ";
    // Text that is not ASCII, or hex without a digit, gives no bytes of its
    // own: sending the carriage return alone would pass for the command.
    if (!command.command.empty() && TriggerCommand(command.command, false, command.isHex).data().empty()) {
        appendLine(stamp.toStdString() + sentText(command) + notSentSuffix + "\n", secondary);
        return;
    }
    // Queued before the send, so that an answer is logged below its command.
    appendLine(stamp.toStdString() + sentText(command) + "\n", secondary);
    const auto device = currentDevice();
    if (device && device->transport()) {
        device->transport()->send(command.data(), {}, {});
    }
    // Compared by text alone: the same text sent with other check boxes replaces the older entry,
    // and the latest settings are kept. With A, B, C in the history, sending B gives B, A, C.
    const auto same = std::find_if(history_.begin(), history_.end(),
                                   [&](const TriggerCommand& kept) { return kept.command == command.command; });
    if (same != history_.end()) {
        history_.erase(same);
    }
    history_.insert(history_.begin(), command);
    // The newest entry is at the front, so cutting the end drops the oldest: an eleventh distinct
    // command pushes out the first one sent.
    if (history_.size() > historyMaxSize) {
        history_.resize(historyMaxSize);
    }
    storeHistory();
    // Refilling the list overwrites the edit, so the typed text is saved and put back, ready to be
    // sent again.
    const QString typed = commandField_->currentText();
    fillCommandField();
    commandField_->setEditText(typed);
}

bool TerminalViewController::eventFilter(QObject* watched, QEvent* event) {
    if ((watched != commandField_ && watched != commandField_->lineEdit()) || event->type() != QEvent::KeyPress) {
        return QWidget::eventFilter(watched, event);
    }
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter) {
        return QWidget::eventFilter(watched, event);
    }
    // Taken here: the field's own return handling passes the key on to the
    // pop-up, which hands it back, and the command would go twice.
    if (sendButton_->isEnabled()) {
        sendClicked();
    }
    // Return is consumed even while Send is disabled, so it does not reach the combo box in that
    // case either.
    return true;
}

// The list's position doubles as the index into history_, which holds because fillCommandField
// adds one item per entry in order. Choosing an entry restores the check boxes it was sent with.
void TerminalViewController::comboBoxSelectionDidChange() {
    const int index = commandField_->currentIndex();
    if (index < 0 || static_cast<size_t>(index) >= history_.size()) {
        return;
    }
    const auto& command = history_[static_cast<size_t>(index)];
    appendCrButton_->setChecked(command.appendCR);
    dataIsHexButton_->setChecked(command.isHex);
}

void TerminalViewController::handleSerialDeviceManager(const Event& event) {
    switch (event.kind) {
        case Event::Kind::recieved: {
            if (!event.scan || !event.scan->data()) {
                return;
            }
            std::string line = "[" + timeText(QTime::currentTime()).toStdString() + "] ";
            // The name is added only for a device other than the chosen one; with none chosen,
            // every scan that has a device is named.
            if (event.device && event.device != currentDevice()) {
                line += "(" + event.device->name() + ") ";
            }
            appendLine(line + *event.scan->data() + "\n", palette().color(QPalette::WindowText));
            return;
        }
        case Event::Kind::connected: {
            if (!event.device) {
                return;
            }
            // The placeholder has to go before the device is added, or the count of 1 tested below
            // would not mark the first device.
            if (deviceButton_->count() == 1 && terminal_view_controller_detail::isPlaceholder(*deviceButton_, 0)) {
                deviceButton_->removeItem(0);
            }
            deviceButton_->addItem(QString::fromStdString(event.device->name()));
            // Only the first device is selected by itself; a later one joins the list and leaves
            // the user's choice alone.
            if (deviceButton_->count() == 1) {
                deviceButton_->setCurrentIndex(0);
            }
            deviceChanged();
            return;
        }
        case Event::Kind::disconnected: {
            if (!event.device) {
                return;
            }
            // Deselected before its item is removed, as the combo box would otherwise move on to a
            // neighbour and the next command would go to a device the user did not pick.
            if (event.device == currentDevice()) {
                deviceButton_->setCurrentIndex(-1);
            }
            const QString name = QString::fromStdString(event.device->name());
            int found = -1;
            // The box holds names only, so the item is found by name; a placeholder with the same
            // text is passed over.
            for (int index = 0; index < deviceButton_->count(); ++index) {
                if (deviceButton_->itemText(index) == name &&
                    !terminal_view_controller_detail::isPlaceholder(*deviceButton_, index)) {
                    found = index;
                    break;
                }
            }
            if (found < 0) {
                return;
            }
            deviceButton_->removeItem(found);
            if (deviceButton_->count() == 0) {
                selectPlaceholder();
            }
            // Needed in both cases: with nothing or the placeholder current it clears the device
            // and disables Send, and otherwise it confirms the device still chosen.
            deviceChanged();
            return;
        }
        default: return;
    }
}

// Leaves the history empty when nothing, or something other than an array, is stored. An entry
// that cannot be read becomes a default command rather than being dropped, so the others keep
// their positions.
void TerminalViewController::loadHistory() {
    history_.clear();
    const auto stored = platform::UserDefaults::standard()->object(historyKey);
    const auto entries = stored ? stored->asArray() : std::nullopt;
    if (!entries) {
        return;
    }
    for (const auto& entry : *entries) {
        const auto text = entry.asString();
        auto command = text ? TriggerCommand::fromJson(*text) : std::nullopt;
        history_.push_back(command.value_or(TriggerCommand()));
    }
}

// Each command is stored as JSON text, the form loadHistory parses, in the order of history_, so
// newest first.
void TerminalViewController::storeHistory() {
    platform::Value::Array entries;
    for (const auto& command : history_) {
        entries.emplace_back(command.jsonText());
    }
    platform::UserDefaults::standard()->set(historyKey, platform::Value(std::move(entries)));
}

void TerminalViewController::fillCommandField() {
    commandField_->clear();
    for (const auto& command : history_) {
        commandField_->addItem(QString::fromStdString(command.description()));
    }
}

// Only the line that finds the queue empty schedules a write: three lines added in one turn cause
// one write of all three. pendingLines_ has no lock, so calls belong on the main thread, where the
// write runs.
void TerminalViewController::appendLine(std::string line, QColor color) {
    pendingLines_.emplace_back(std::move(line), color);
    if (pendingLines_.size() > 1) {
        return;
    }
    // One main-queue turn writes every line queued until then: a reader
    // that reports fast costs one layout per turn, not one per line.
    QPointer<TerminalViewController> self(this);
    platform::DispatchQueue::main()->async([self] {
        if (self) {
            self->writePendingLines();
        }
    });
}

void TerminalViewController::writePendingLines() {
    // The queue must be empty again after each write, because appendLine schedules a new one only
    // for the first line it holds.
    auto lines = std::move(pendingLines_);
    pendingLines_.clear();
    QTextCursor cursor(logView_->document());
    // One edit block makes the document lay out the whole batch once, at endEditBlock.
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setFont(terminal_view_controller_detail::logFont());
    for (const auto& [line, color] : lines) {
        format.setForeground(color);
        cursor.insertText(QString::fromStdString(line), format);
    }
    cursor.endEditBlock();
    cursor.movePosition(QTextCursor::End);
    // Placing the view's cursor at the end makes the log follow its newest line; it also replaces
    // any text selection made in the log.
    logView_->setTextCursor(cursor);
    logView_->ensureCursorVisible();
}

}  // namespace tovo
