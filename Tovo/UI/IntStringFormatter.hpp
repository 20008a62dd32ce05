#pragma once

#include "Tovo/UI/HexStringFormatter.hpp"

#include <QValidator>

#include <optional>
#include <string>

namespace tovo {

// Keeps an option field's text as decimal digits; the value stays text.
class IntStringFormatter : public QValidator {
    Q_OBJECT
public:
    static constexpr const char* notIntError = "String is not int";

    explicit IntStringFormatter(QObject* parent = nullptr);

    // The digits of the text, in order.
    static std::string digits(const std::string& text);
    // The digits without leading zeros while more than one is left; "0"
    // for an object that is not text.
    static std::string string(const std::optional<std::string>& object);
    static std::string objectValue(const std::string& text);
    static PartialStringCheck isPartialStringValid(const std::string& partial);

    State validate(QString& input, int& position) const override;
    const std::optional<std::string>& lastError() const { return lastError_; }

private:
    mutable std::optional<std::string> lastError_;
};

}  // namespace tovo
