/*
 * Collects an alert's texts, buttons and icon through chained setters and shows it as a Qt message
 * box without blocking. show() checks the remembered identifiers first, then an installed
 * presenter, and only then builds a box whose finished signal leads to finish(). finish() takes an
 * index into buttons_, so the box's buttons are made in the same order and matched back by
 * position. The remembered identifiers are read from user defaults on each query, with no cached
 * copy here.
 */
#include "Kx/UI/Alert.hpp"

#include "Kx/UI/AppearanceObserver.hpp"

#include "Platform/NotificationCenter/NotificationCenter.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <QCheckBox>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QString>

#include <algorithm>
#include <mutex>
#include <optional>

namespace kx {

namespace {

// Guards the presenter slot. show() copies the presenter under the lock and calls it after
// unlocking, so a presenter may itself call setPresenter() or show another alert without deadlock.
std::mutex presenterMutex;
Alert::Presenter& presenterSlot() {
    static Alert::Presenter presenter;
    return presenter;
}

// An absent key, a value that is not an array and items that are not strings all count as nothing
// remembered, not as errors.
std::vector<std::string> storedIdentifiers() {
    std::vector<std::string> result;
    auto stored = platform::UserDefaults::standard()->object(Alert::storageKey);
    if (!stored) {
        return result;
    }
    if (const auto* array = stored->array()) {
        for (const auto& item : *array) {
            if (auto text = item.asString()) {
                result.push_back(*text);
            }
        }
    }
    return result;
}

// An empty list removes the key instead of storing an empty array. The notification goes out on
// every call, even when the list is unchanged, as after resetting an identifier that was not
// stored.
void storeIdentifiers(const std::vector<std::string>& identifiers) {
    auto defaults = platform::UserDefaults::standard();
    if (identifiers.empty()) {
        defaults->removeObject(Alert::storageKey);
    } else {
        platform::Value::Array array;
        for (const auto& id : identifiers) {
            array.emplace_back(id);
        }
        defaults->set(Alert::storageKey, platform::Value(std::move(array)));
    }
    platform::NotificationCenter::defaultCenter().post(Alert::suppressionButtonsUpdated);
}

QMessageBox::Icon iconFor(Alert::Style style) {
    switch (style) {
        case Alert::Style::critical: return QMessageBox::Critical;
        case Alert::Style::informational: return QMessageBox::Information;
        case Alert::Style::warning: break;
    }
    return QMessageBox::Warning;
}

// The style's own OK or Cancel button (text, and icon where the style shows
// one), placed among the others in call order.
QPushButton* platformButton(QMessageBox& box, QMessageBox::StandardButton which) {
    // Adding by standard button gives the style's look but also that button's own role. Removing
    // it does not delete it, so the same object can be added again with ActionRole.
    auto* button = box.addButton(which);
    box.removeButton(button);
    box.addButton(button, QMessageBox::ActionRole);
    return button;
}

}  // namespace

Alert::Alert(std::string message, std::string details) : message_(std::move(message)), details_(std::move(details)) {}

Alert& Alert::set(Style style) {
    style_ = style;
    return *this;
}

Alert& Alert::button(std::string title, std::function<void()> handler) {
    buttons_.push_back({std::move(title), std::move(handler)});
    return *this;
}

Alert& Alert::okButton(std::function<void()> handler) {
    // This title serves readers of buttons(); the box shows the platform's own text instead.
    buttons_.push_back({"OK", std::move(handler), ButtonRole::ok});
    return *this;
}

Alert& Alert::cancelButton(std::function<void()> handler) {
    buttons_.push_back({"Cancel", std::move(handler), ButtonRole::cancel});
    return *this;
}

Alert& Alert::destructiveButton(std::string title, std::function<void()> handler) {
    buttons_.push_back({std::move(title), std::move(handler), ButtonRole::destructive});
    return *this;
}

// The role wins over the title: with a plain "Cancel" at 0 and a cancelButton() at 2 the result is
// 2. The title match is exact and case-sensitive, and the first such button counts.
std::optional<size_t> Alert::cancelButtonIndex() const {
    std::optional<size_t> titled;
    for (size_t index = 0; index < buttons_.size(); ++index) {
        if (buttons_[index].role == ButtonRole::cancel) {
            return index;
        }
        if (!titled && buttons_[index].role == ButtonRole::plain && buttons_[index].title == "Cancel") {
            titled = index;
        }
    }
    return titled;
}

// An empty `cancel` differs from every index, so then no button is skipped on its account. For
// Delete (destructive), Cancel, Keep the result is 2; without Keep it falls back to Cancel at 1.
std::optional<size_t> Alert::defaultButtonIndex() const {
    const auto cancel = cancelButtonIndex();
    for (size_t index = 0; index < buttons_.size(); ++index) {
        if (index != cancel && buttons_[index].role != ButtonRole::destructive) {
            return index;
        }
    }
    return cancel;
}

Alert& Alert::icon(IconSource source) {
    icon_ = std::move(source);
    return *this;
}

Alert& Alert::dontAskAgain(std::string identifier) {
    identifier_ = std::move(identifier);
    return *this;
}

void Alert::show(QWidget* parent) const {
    if (identifier_ && isSilenced(*identifier_)) {
        return;
    }
    Presenter presenter;
    {
        std::lock_guard lock(presenterMutex);
        presenter = presenterSlot();
    }
    // A presenter takes over entirely: no handler runs and nothing is remembered unless finish()
    // is called on the alert.
    if (presenter) {
        presenter(*this);
        return;
    }
    auto* box = new QMessageBox(iconFor(style_), QString(), QString::fromStdString(message_), QMessageBox::NoButton,
                                parent ? parent->window() : nullptr);
    // Nobody keeps the pointer, so the box has to delete itself once closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(QString::fromStdString(details_));
    // Every button takes the one role that no desktop style reorders, so the
    // buttons stand in call order; Return and Escape are given explicitly.
    std::vector<QAbstractButton*> made;
    // An alert without buttons still gets an OK to close it. That button has no counterpart in
    // buttons_; otherwise made[i] belongs to buttons_[i].
    if (buttons_.empty()) {
        made.push_back(platformButton(*box, QMessageBox::Ok));
    }
    for (const auto& b : buttons_) {
        switch (b.role) {
            case ButtonRole::ok: made.push_back(platformButton(*box, QMessageBox::Ok)); break;
            case ButtonRole::cancel: made.push_back(platformButton(*box, QMessageBox::Cancel)); break;
            case ButtonRole::plain:
            case ButtonRole::destructive: {
                auto* button = box->addButton(QString::fromStdString(b.title), QMessageBox::ActionRole);
                // Return on a focused button would otherwise press it.
                button->setAutoDefault(b.role != ButtonRole::destructive);
                made.push_back(button);
                break;
            }
        }
    }
    const auto cancel = buttons_.empty() ? std::nullopt : cancelButtonIndex();
    const auto defaultIndex = buttons_.empty() ? std::optional<size_t>(0) : defaultButtonIndex();
    if (defaultIndex) {
        box->setDefaultButton(qobject_cast<QPushButton*>(made[*defaultIndex]));
    }
    if (cancel) {
        // Escape and the window's close both answer with it.
        box->setEscapeButton(made[*cancel]);
    }
    if (icon_) {
        // Set before opening so that the box appears with its icon; the observer's first report
        // only comes from the event loop.
        box->setIconPixmap(QPixmap::fromImage(icon_(AppearanceObserver::currentAppearance())));
        // Owned by the box: the icon follows the appearance for as long as
        // the alert is open.
        new AppearanceObserver(
            [box, source = icon_](const std::string& appearance) {
                box->setIconPixmap(QPixmap::fromImage(source(appearance)));
            },
            box);
    }
    if (identifier_) {
        box->setCheckBox(new QCheckBox(QObject::tr("Do not show this message again"), box));
    }
    // The caller's alert may be a temporary that is gone before the user answers, so the
    // connection holds its own copy.
    Alert copy = *this;
    QObject::connect(box, &QMessageBox::finished, box, [box, made, copy, cancel](int) {
        // The button is identified by pointer, since the signal's number does not give a position
        // in `made`.
        auto* clicked = box->clickedButton();
        auto it = std::find(made.begin(), made.end(), clicked);
        // Closed without a button (its window went): taken as Cancel, or as
        // no answer, never as the first button.
        std::optional<size_t> index = cancel;
        if (it != made.end()) {
            index = static_cast<size_t>(it - made.begin());
        }
        if (index) {
            copy.finish(*index, box->checkBox() && box->checkBox()->isChecked());
        }
    });
    // Opens window-modal and returns at once; the answer arrives later through the connection
    // above.
    box->open();
}

void Alert::finish(size_t buttonIndex, bool dontAskAgainTicked) const {
    // Checked again because another alert with the same identifier may have been answered
    // meanwhile; this keeps duplicates out. Storing comes before the handler, so the handler
    // already sees the identifier as silenced.
    if (dontAskAgainTicked && identifier_ && !isSilenced(*identifier_)) {
        auto ids = storedIdentifiers();
        ids.push_back(*identifier_);
        storeIdentifiers(ids);
    }
    // The range check also covers the added OK of an alert without buttons: index 0 in an empty
    // list runs nothing.
    if (buttonIndex < buttons_.size() && buttons_[buttonIndex].handler) {
        buttons_[buttonIndex].handler();
    }
}

void Alert::resetDontAskAgain(std::optional<std::string> identifier) {
    auto ids = storedIdentifiers();
    if (identifier) {
        std::erase(ids, *identifier);
    } else {
        ids.clear();
    }
    storeIdentifiers(ids);
}

bool Alert::hasSavedDontAskAgain() {
    return !storedIdentifiers().empty();
}

bool Alert::isSilenced(const std::string& identifier) {
    auto ids = storedIdentifiers();
    return std::find(ids.begin(), ids.end(), identifier) != ids.end();
}

// Affects later show() calls; one that has already copied the old presenter still uses it.
void Alert::setPresenter(Presenter presenter) {
    std::lock_guard lock(presenterMutex);
    presenterSlot() = std::move(presenter);
}

}  // namespace kx
