#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QImage;
class QWidget;

namespace kx {

// A message box that never blocks its caller. An alert with a "don't ask
// again" identifier stops showing once the user ticked that choice; the
// remembered answers live in the standard user-defaults store, so they
// survive relaunches.
class Alert {
public:
    enum class Style { warning = 0, informational = 1, critical = 2 };
    // A destructive button (one that deletes or removes) is never the one
    // Return answers.
    enum class ButtonRole { plain, ok, cancel, destructive };
    struct Button {
        std::string title;
        std::function<void()> handler;
        ButtonRole role = ButtonRole::plain;
    };

    // Posted on the default notification center whenever the remembered
    // answers change.
    static constexpr const char* suppressionButtonsUpdated = "KxAlertSuppressionButtonsUpdated";
    // The user-defaults key holding the remembered identifiers.
    static constexpr const char* storageKey = "KxAlertDontAskAgain";

    explicit Alert(std::string message, std::string details = {});

    Alert& set(Style style);
    Alert& button(std::string title, std::function<void()> handler = {});
    // The platform's own OK and Cancel buttons, in call order with the others.
    Alert& okButton(std::function<void()> handler = {});
    Alert& cancelButton(std::function<void()> handler = {});
    Alert& destructiveButton(std::string title, std::function<void()> handler = {});
    // The alert's own icon for an appearance ("light" or "dark"); the shown
    // alert asks again whenever the appearance changes.
    using IconSource = std::function<QImage(const std::string& appearance)>;
    Alert& icon(IconSource source);
    Alert& dontAskAgain(std::string identifier);
    // Shows the alert for `parent`'s window (or without parent) and returns
    // at once. Does nothing when the identifier was silenced.
    void show(QWidget* parent = nullptr) const;

    const std::string& message() const { return message_; }
    const std::string& details() const { return details_; }
    Style style() const { return style_; }
    const std::vector<Button>& buttons() const { return buttons_; }
    const std::optional<std::string>& identifier() const { return identifier_; }
    const IconSource& iconSource() const { return icon_; }
    // The button Escape and the window's close answer: the one added by
    // cancelButton(), else a plain button titled "Cancel"; none without either.
    std::optional<size_t> cancelButtonIndex() const;
    // The button Return answers: the first that is neither Cancel nor
    // destructive, else Cancel; none when only destructive buttons remain.
    std::optional<size_t> defaultButtonIndex() const;

    // What the user answered; `dontAskAgain` only counts when the alert
    // offered that choice. Runs the button's handler once.
    void finish(size_t buttonIndex, bool dontAskAgainTicked) const;

    // No identifier: forget every answer.
    static void resetDontAskAgain(std::optional<std::string> identifier = std::nullopt);
    static bool hasSavedDontAskAgain();
    static bool isSilenced(const std::string& identifier);

    // Replaces the dialog (tests, headless runs); an empty function restores
    // the message box.
    using Presenter = std::function<void(const Alert&)>;
    static void setPresenter(Presenter presenter);

private:
    std::string message_;
    std::string details_;
    Style style_ = Style::warning;
    std::vector<Button> buttons_;
    std::optional<std::string> identifier_;
    IconSource icon_;
};

}  // namespace kx
