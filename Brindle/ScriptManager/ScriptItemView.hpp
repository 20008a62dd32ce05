#pragma once

#include <QImage>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;

namespace brindle {

class Script;
class ScriptManager;

// One script's row in the script list: its name, editable for a user script,
// and a check mark when it is the active script.
class ScriptItemView : public QWidget {
    Q_OBJECT
public:
    static constexpr int checkmarkSize = 22;

    ScriptItemView(const std::shared_ptr<Script>& script, std::shared_ptr<ScriptManager> store, QWidget* parent = nullptr);

    QLineEdit* textField() const { return textField_; }
    QLabel* imageView() const { return imageView_; }
    std::shared_ptr<Script> script() const { return script_.lock(); }

    // The "checkmark" resource in the highlight colour of the first call;
    // null when the resource cannot be read.
    static const QImage& checkmarkImage();

signals:
    // The store took a new name typed into the row.
    void renamed(const std::shared_ptr<Script>& script);

protected:
    // The name field shows the whole name while it has the focus, and
    // otherwise as much as fits, with an ellipsis and the whole name as the
    // row's tooltip.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // On a selected row the accent colour is the row's own, so the check
    // mark takes the selection's text colour there.
    void changeEvent(QEvent* event) override;

private:
    void showCheckmark();
    void showName();
    // Every edit renames the file at once; a name the store refuses is put
    // back before the next keystroke.
    void textDidChange(const QString& text);

    QLineEdit* textField_;
    QLabel* imageView_;
    bool active_ = false;
    QString name_;
    std::weak_ptr<Script> script_;
    std::weak_ptr<ScriptManager> store_;
};

}  // namespace brindle
