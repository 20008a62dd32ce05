/*
 * Journals device events, script changes and script failures as coloured, time-stamped lines in a
 * floating window. create() or shared() builds the object and its window, but nothing is observed
 * until start() registers with the device manager and the notification center. Events and
 * notifications both end in append(), which stamps the line and hands it to the view; device
 * failures go through appendFailure() and raise an alert as well. An event filter tied to the
 * window takes away its stay-on-top flag while a dialog is shown.
 */
#include "Brindle/Controllers/ActivityLog.hpp"

#include "Brindle/Controllers/ActivityLogView.hpp"
#include "Brindle/Controllers/Storyboard.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Kx/CarrowinFoundation/AppInfo.hpp"
#include "Kx/UI/Alert.hpp"
#include "Kx/UI/RestorableWindowController.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QSet>
#include <QWindow>
#include <QPalette>

#include <cmath>

namespace brindle {

namespace {

// A function-local static is built on first use, so the slot does not depend on the order in which
// other globals are initialized.
std::shared_ptr<ActivityLog>& sharedActivityLogSlot() {
    static std::shared_ptr<ActivityLog> shared;
    return shared;
}

// The log floats above the other windows, but not above a dialog or an alert
// that waits for an answer: while one is shown the log is an ordinary window
// (the dialog, shown after it, stands above it), and it floats again once
// the last one is gone.
class FloatBelowDialogs : public QObject {
public:
    // Installed on the application object, the filter sees the events of every widget, so dialogs
    // need not announce themselves. The log is its parent and deletes it.
    explicit FloatBelowDialogs(QWidget* log) : QObject(log), log_(log) { qApp->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::Show && type != QEvent::Hide) {
            return false;
        }
        // The log may be shown while a dialog is already up, so its own show event also triggers a
        // check.
        if (watched == log_ && type == QEvent::Show) {
            update(nullptr);
        } else if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isWindow()) {
            if (type == QEvent::Show && !watched_.contains(dialog)) {
                // A dialog deleted while shown sends no hide.
                watched_.insert(dialog);
                // watched_ keeps this to one connection per dialog, however often it is shown. The
                // entry has to go on destruction, or a later dialog allocated at the same address
                // would get no connection.
                connect(dialog, &QObject::destroyed, this, [this, dialog] {
                    watched_.remove(dialog);
                    update(dialog);
                });
            }
            // A dialog that is being hidden is passed as leaving, so it does not count as shown
            // whatever its visible state is at this moment.
            update(type == QEvent::Hide ? dialog : nullptr);
        }
        // False lets the event go on to its receiver; the filter only watches.
        return false;
    }

private:
    // Recomputes the flag from the windows on screen instead of counting shows and hides, so a
    // missed or repeated event cannot leave a wrong count behind. leaving is compared by address
    // only, which lets the destroyed handler pass a dialog that is already being torn down.
    void update(QObject* leaving) {
        auto* window = log_->windowHandle();
        // Without a native window there is no flag to change; the log's own show event leads here
        // again once there is one.
        if (!window) {
            return;
        }
        bool dialogShown = false;
        for (auto* widget : QApplication::topLevelWidgets()) {
            if (widget != leaving && widget != log_ && widget->isVisible() && qobject_cast<QDialog*>(widget)) {
                dialogShown = true;
                break;
            }
        }
        // Floating is wanted exactly when no dialog is shown. If the flag already says so, the
        // native window is left alone.
        if (window->flags().testFlag(Qt::WindowStaysOnTopHint) == !dialogShown) {
            return;
        }
        // On the native window only: the widget's own flags would hide and
        // show it again.
        window->setFlag(Qt::WindowStaysOnTopHint, !dialogShown);
    }

    QWidget* log_;
    // Dialogs that already have a destroyed connection; the pointers serve as keys and are not
    // dereferenced.
    QSet<QObject*> watched_;
};

}  // namespace

// Creates the log on first use, and again after setShared(nullptr). It does not call start(), so
// the caller has to.
std::shared_ptr<ActivityLog> ActivityLog::shared() {
    auto& slot = sharedActivityLogSlot();
    if (!slot) {
        slot = create(tovo::CarrowinDeviceManager::shared(), ScriptManager::shared());
    }
    return slot;
}

void ActivityLog::setShared(std::shared_ptr<ActivityLog> log) {
    sharedActivityLogSlot() = std::move(log);
}

std::shared_ptr<ActivityLog> ActivityLog::create(std::shared_ptr<tovo::CarrowinDeviceManager> manager,
                                                 std::shared_ptr<ScriptManager> scripts) {
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<ActivityLog>(new ActivityLog(std::move(manager), std::move(scripts)));
}

// The device manager is held strongly, the script manager only weakly, so the log does not keep
// scripts alive. Registration waits for start() because shared_from_this() does not work until a
// shared_ptr owns the object.
ActivityLog::ActivityLog(std::shared_ptr<tovo::CarrowinDeviceManager> manager, std::shared_ptr<ScriptManager> scripts)
    : manager_(std::move(manager)), scripts_(scripts) {
    auto* view = Storyboard(Storyboard::activityLog).instantiateController<ActivityLogView>("ActivityLog").release();
    view->setWindowTitle(QString::fromStdString("Activity Log - " + carrowin::AppInfo::name() + " " +
                                                carrowin::AppInfo::appVersion(true)));
    // A floating tool window that does not take the focus from the
    // application the user is scanning into.
    view->setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    view->setAttribute(Qt::WA_ShowWithoutActivating);
    // Owned by the view through its QObject parent, so the pointer need not be kept.
    new FloatBelowDialogs(view);
    windowController_ = std::make_unique<kx::RestorableWindowController>("Activity Log", view);
}

// Defined here because the header only forward-declares RestorableWindowController, and unique_ptr
// needs the complete type to delete it.
ActivityLog::~ActivityLog() = default;

ActivityLogView* ActivityLog::view() const {
    return qobject_cast<ActivityLogView*>(windowController_->window());
}

// 13:05:09 local time gives "01:05:09", and half past midnight gives "12:30:00". The text takes 8
// characters plus the terminator, which fits the 16-byte buffer; strftime returns the length
// without the terminator.
std::string ActivityLog::stamp(std::time_t time) {
    std::tm local{};
    ::localtime_r(&time, &local);
    char text[16];
    const size_t length = std::strftime(text, sizeof text, "%I:%M:%S", &local);
    return std::string(text, length);
}

// Read from the palette at each call, so a changed palette affects new lines while those already
// written keep their colour.
QColor ActivityLog::textColor() {
    return QApplication::palette().color(QPalette::Text);
}

// The log must already be owned by a shared_ptr. Call it once, as nothing here checks for an
// earlier registration.
void ActivityLog::start() {
    if (manager_) {
        manager_->addEventObserver(shared_from_this());
    }
    // The closures hold a weak pointer, so they do not keep the log alive and do nothing once it
    // is gone.
    std::weak_ptr<ActivityLog> weak = weak_from_this();
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(ScriptManager::activeScriptChanged, nullptr, nullptr, [weak](const platform::Notification& n) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // A missing script adds a red line before the usual one. If "A" is not found and no script
        // is active, the journal reads: Active script "A" not found, then Active script: "not
        // set".
        if (auto it = n.userInfo.find(ScriptManager::missingScriptNameKey); it != n.userInfo.end()) {
            if (const auto* missing = std::any_cast<std::string>(&it->second)) {
                self->append("Active script \"" + *missing + "\" not found", QColor(Qt::red));
            }
        }
        auto scripts = self->scripts_.lock();
        auto active = scripts ? scripts->activeScript() : nullptr;
        self->append("Active script: \"" + (active ? active->name() : std::string("not set")) + "\"", textColor());
    });
    // Scans held back while the fast-scan question was open reach the
    // script only later, and those past the bound never: the journal says
    // so, next to the scan lines that follow.
    center.addObserver(std::string(tovo::CarrowinDeviceManager::HeldScansNotification), manager_.get(), nullptr,
                       [weak](const platform::Notification& n) {
                           auto self = weak.lock();
                           if (!self) {
                               return;
                           }
                           // A missing key or a value of another type counts as 0. The pointer
                           // form of any_cast returns null on a mismatch instead of throwing, and
                           // it needs exactly int64_t: a stored int would read as 0.
                           const auto count = [&](std::string_view key) {
                               auto it = n.userInfo.find(std::string(key));
                               const auto* value = it == n.userInfo.end() ? nullptr : std::any_cast<int64_t>(&it->second);
                               return value ? *value : int64_t{0};
                           };
                           // Held 12 and dropped 3 gives "Held 12 scans while asking to enable
                           // scan filtering, dropped 3"; with nothing dropped the last part is
                           // left out.
                           const auto dropped = count(tovo::CarrowinDeviceManager::UserInfoDroppedKey);
                           self->append("Held " + std::to_string(count(tovo::CarrowinDeviceManager::UserInfoHeldKey)) +
                                            " scans while asking to enable scan filtering" +
                                            (dropped > 0 ? ", dropped " + std::to_string(dropped) : std::string()),
                                        textColor());
                       });
    center.addObserver(ScriptManager::activeScriptRunFailed, nullptr, nullptr, [weak](const platform::Notification& n) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // Stays in place when the notification carries no message or one that is not a
        // std::string.
        std::string message = "Unknown failure";
        if (auto it = n.userInfo.find(ScriptManager::errorMessageKey); it != n.userInfo.end()) {
            if (const auto* text = std::any_cast<std::string>(&it->second)) {
                message = *text;
            }
        }
        self->append("Script failed: \"" + message + "\"", textColor());
    });
}

void ActivityLog::setVisible(bool visible) {
    if (visible) {
        // To the front without the keyboard focus: the application the user
        // scans into stays key, and scripts that may not run while Brindle
        // is key keep running.
        if (auto* window = windowController_->window()) {
            window->show();
            window->raise();
        }
    } else {
        windowController_->close();
    }
}

// Each line goes to the view as two runs, a grey stamp and the coloured text. Only the second ends
// in a line break, which is what the view counts as a line.
void ActivityLog::append(const std::string& text, const QColor& color) {
    auto* logView = view();
    if (!logView) {
        return;
    }
    // Rounded down, so the stamp does not run ahead of the clock: 59.9 seconds still shows as 59.
    const auto now = static_cast<std::time_t>(std::floor(platform::Clock::current()->wallNow()));
    logView->append(stamp(now) + " ", ActivityLogView::Font::monoRegular, QColor(Qt::gray));
    logView->append(text + "\n", ActivityLogView::Font::regular, color);
}

void ActivityLog::handleSerialDeviceManager(const tovo::Event& event) {
    // Names the device only when more than one is connected. A scan "123" then reads "Scan: 123 -
    // Name", and with a single device just "Scan: 123".
    const auto deviceSuffix = [&]() -> std::string {
        if (event.device && manager_ && manager_->connectedDevices().size() > 1) {
            return " - " + event.device->name();
        }
        return {};
    };
    // An event that lacks the device, scan or error its kind needs writes no line, and kinds not
    // listed are ignored.
    switch (event.kind) {
        case tovo::Event::Kind::connected:
            if (event.device) {
                append(event.device->name() + " connected", textColor());
            }
            break;
        case tovo::Event::Kind::disconnected:
            if (event.device) {
                append(event.device->name() + " disconnected", textColor());
            }
            break;
        case tovo::Event::Kind::recieved:
            if (event.scan) {
                append("Scan: " + event.scan->getText() + deviceSuffix(), textColor());
            }
            break;
        case tovo::Event::Kind::failure:
            if (event.error) {
                // The error's description() is the key for "don't ask again". The device suffix
                // goes into the visible line only, not into that key.
                appendFailure(event.error->localizedDescription() + deviceSuffix(), event.error->description());
            }
            break;
        default:
            break;
    }
}

void ActivityLog::appendFailure(const std::string& line, const std::string& identifier) {
    append(line, QColor(Qt::red));
    // The alert opens in a later turn of the main queue, not inside the event's delivery. The
    // strings are captured by copy because the references end with this call.
    platform::DispatchQueue::main()->async([line, identifier] {
        kx::Alert(line).set(kx::Alert::Style::critical).dontAskAgain(identifier).show(nullptr);
    });
}

}  // namespace brindle
