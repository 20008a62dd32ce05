/*
 * Shows one script as a name field that doubles as a rename box, with a check mark beside it. The
 * script and the store are held weakly, so a row keeps neither alive and a rename has to lock both
 * first. name_ holds the full name while the field may hold a shortened copy; showName picks
 * between them when the field's size, focus or font changes. Typed text goes straight to the
 * store, and the old name returns if the store throws. The active state is settled in the
 * constructor, so a change of active script needs a new view.
 */
#include "Brindle/ScriptManager/ScriptItemView.hpp"

#include "Brindle/ScriptManager/Script.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Kx/UI/ImageTint.hpp"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>

namespace brindle {

ScriptItemView::ScriptItemView(const std::shared_ptr<Script>& script, std::shared_ptr<ScriptManager> store, QWidget* parent)
    : QWidget(parent), textField_(new QLineEdit(this)), imageView_(new QLabel(this)), script_(script), store_(store) {
    textField_->setFrame(false);
    textField_->setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = textField_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    textField_->setPalette(palette);
    name_ = script ? QString::fromStdString(script->name()) : QString();
    textField_->setText(name_);
    // A long name shows its start.
    textField_->setCursorPosition(0);
    textField_->installEventFilter(this);
    // Having a url is what makes a name editable here. A null script counts as built-in, so its
    // empty field is read-only too.
    const bool userScript = script && script->url().has_value();
    textField_->setReadOnly(!userScript);
    if (!userScript) {
        // A built-in name is plain text: no caret, no selection, and clicks
        // go to the list.
        textField_->setFocusPolicy(Qt::NoFocus);
        textField_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    connect(textField_, &QLineEdit::textEdited, this, &ScriptItemView::textDidChange);

    imageView_->setFixedSize(checkmarkSize, checkmarkSize);
    imageView_->setScaledContents(true);
    auto active = store ? store->activeScript() : nullptr;
    // Compared by name, so two objects for the same script still match. An unreadable image leaves
    // the row unmarked, so showCheckmark has no null image to tint.
    active_ = active && script && active->name() == script->name() && !checkmarkImage().isNull();
    showCheckmark();

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(8);
    layout->addWidget(textField_, 1, Qt::AlignVCenter);
    layout->addWidget(imageView_, 0, Qt::AlignVCenter);
}

const QImage& ScriptItemView::checkmarkImage() {
    static const QImage image = [] {
        QImage source(":/checkmark.svg");
        if (source.isNull()) {
            return QImage();
        }
        return kx::tint(source, QApplication::palette().color(QPalette::Highlight));
    }();
    return image;
}

void ScriptItemView::showCheckmark() {
    if (!active_) {
        return;
    }
    const QColor selectedText = QApplication::palette().color(QPalette::HighlightedText);
    // The row's own text colour tells whether it is selected. Where selected and normal text share
    // a colour, the match says nothing, so the highlight-coloured mark stays.
    const bool onSelection = palette().color(QPalette::Text) == selectedText &&
                             selectedText != QApplication::palette().color(QPalette::Text);
    imageView_->setPixmap(QPixmap::fromImage(onSelection ? kx::tint(checkmarkImage(), selectedText) : checkmarkImage()));
}

bool ScriptItemView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == textField_) {
        switch (event->type()) {
            case QEvent::Resize:
            case QEvent::FocusIn:
            case QEvent::FocusOut:
            case QEvent::FontChange:
                showName();
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ScriptItemView::showName() {
    // QLineEdit keeps two pixels clear on either side of its text.
    constexpr int lineEditMargin = 2;
    const auto margins = textField_->textMargins();
    // A contents rect 100 wide with no text margins leaves 96 for the text. A very narrow field
    // gives a negative number, hence the clamp to 0 below.
    const int room = textField_->contentsRect().width() - margins.left() - margins.right() - 2 * lineEditMargin;
    const auto elided = textField_->fontMetrics().elidedText(name_, Qt::ElideRight, std::max(0, room));
    const bool whole = textField_->hasFocus() || elided == name_;
    const auto shown = whole ? name_ : elided;
    setToolTip(elided == name_ ? QString() : name_);
    // Setting the same text again would still move the cursor and drop the undo history.
    if (textField_->text() != shown) {
        // Programmatic text is no edit: textEdited stays silent.
        textField_->setText(shown);
        textField_->setCursorPosition(whole && textField_->hasFocus() ? static_cast<int>(shown.size()) : 0);
    }
}

void ScriptItemView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        showCheckmark();
    }
}

void ScriptItemView::textDidChange(const QString& text) {
    auto script = script_.lock();
    auto store = store_.lock();
    if (!script || !store) {
        return;
    }
    try {
        // Renaming comes first: when it throws, name_ keeps its value until the handler resets it,
        // and renamed is not emitted.
        store->rename(script, text.toStdString());
        name_ = text;
        emit renamed(script);
    } catch (const std::exception& error) {
        kx::kxlog(error.what());
        // Read before setText, which moves the cursor to the end. A refused character typed after
        // the second letter leaves the cursor at 3, and it goes back to 2.
        const int cursor = textField_->cursorPosition();
        name_ = QString::fromStdString(script->name());
        textField_->setText(name_);
        textField_->setCursorPosition(std::min(cursor > 0 ? cursor - 1 : 0, static_cast<int>(textField_->text().size())));
    }
}

}  // namespace brindle
