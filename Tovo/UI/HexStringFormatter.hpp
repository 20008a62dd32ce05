#pragma once

#include <QValidator>

#include <optional>
#include <string>

namespace tovo {

// What a formatter answers for a partial text the user typed.
struct PartialStringCheck {
    bool valid = true;
    // The text the field shows instead, when one is offered.
    std::optional<std::string> newEditingString;
    std::optional<std::string> errorDescription;
};

// Keeps an option field's text as upper-case hexadecimal digits, grouped in
// pairs when the user separates them with spaces.
class HexStringFormatter : public QValidator {
    Q_OBJECT
public:
    static constexpr const char* notHexError = "String is not HEX";

    explicit HexStringFormatter(QObject* parent = nullptr);

    static std::string normalizedHexString(const std::string& text);
    // None for an object that is not text.
    static std::optional<std::string> string(const std::optional<std::string>& object);
    static std::string objectValue(const std::string& text);
    static PartialStringCheck isPartialStringValid(const std::string& partial);

    State validate(QString& input, int& position) const override;
    void fixup(QString& input) const override;
    // The error of the last refused or corrected edit.
    const std::optional<std::string>& lastError() const { return lastError_; }

private:
    mutable std::optional<std::string> lastError_;
};

}  // namespace tovo
