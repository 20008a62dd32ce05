#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;

namespace tovo {

// One credential type in the credential-types list: its name and an on/off
// switch.
class CredentialTypesViewItem : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* itemIdentifier = "CredentialTypesViewItem";

    explicit CredentialTypesViewItem(QWidget* parent = nullptr);

    QLabel* labelField() const { return labelField_; }
    QCheckBox* enabledSwitch() const { return enabledSwitch_; }

    // Told the switch's new state when the user flips it.
    std::function<void(bool)> onChanged;

public slots:
    void switchAction();

private:
    QLabel* labelField_ = nullptr;
    QCheckBox* enabledSwitch_ = nullptr;
};

}  // namespace tovo
