#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>

class QCheckBox;
class QPushButton;

namespace platform {
class Error;
}

namespace tovo {

class KarvoKT2Device;
class TovoMessageViewController;
namespace kt2 {
enum class ConfigParameter : int;
}

// The KT2 reader's card technologies as check boxes: read from the reader
// each time the sheet appears, written back on request. The reader keeps
// this configuration itself; it is not part of the device's options.
class ContactlessCardsViewController : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "KT2. Contactless Cards";
    // The pause between the sheet appearing and the read, so the sheet is on
    // screen before the message covers it.
    static constexpr double readDelay = 0.5;

    explicit ContactlessCardsViewController(QWidget* parent = nullptr);

    std::shared_ptr<KarvoKT2Device> device() const { return device_.lock(); }
    void setDevice(const std::shared_ptr<KarvoKT2Device>& device) { device_ = device; }

    // The view under a tag: a technology's check box has its raw value + 1.
    QWidget* viewWithTag(int tag) const;
    QCheckBox* checkBox(kt2::ConfigParameter parameter) const;
    QPushButton* writeButton() const { return writeButton_; }
    QPushButton* closeButton() const { return closeButton_; }

public slots:
    void write();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void read();
    // Ends a read or a write: the message goes and a failure is shown as a
    // critical alert. True when it succeeded and the sheet is still there.
    static bool finished(const QPointer<ContactlessCardsViewController>& self,
                         const QPointer<TovoMessageViewController>& message, const platform::Error* error);

    std::weak_ptr<KarvoKT2Device> device_;
    QPushButton* writeButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
};

}  // namespace tovo
