#include "Brindle/Controllers/ActivityLogView.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <QFontDatabase>
#include <QPointer>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace brindle {

ActivityLogView::ActivityLogView(QWidget* parent) : QWidget(parent), textView_(new QTextEdit(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(textView_);
    textView_->setReadOnly(true);
    textView_->setLineWrapMode(QTextEdit::WidgetWidth);
    // Every line ends in a paragraph break, so blocks count lines; the
    // document drops the oldest ones past the limit.
    textView_->document()->setMaximumBlockCount(maximumLines + 1);
    resize(520, 300);
}

QFont ActivityLogView::font(Font face) {
    static const QFont fonts[] = {
        [] {
            QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
            f.setPointSize(13);
            return f;
        }(),
        [] {
            QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            f.setPointSize(12);
            return f;
        }(),
        [] {
            QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            f.setPointSize(13);
            f.setBold(true);
            return f;
        }(),
    };
    return fonts[static_cast<int>(face)];
}

void ActivityLogView::append(std::string text, Font face, QColor color) {
    QPointer<ActivityLogView> self(this);
    platform::DispatchQueue::main()->async([self, text = std::move(text), face, color] {
        if (self) {
            self->appendNow(text, face, color);
        }
    });
}

void ActivityLogView::appendNow(const std::string& text, Font face, const QColor& color) {
    QTextCursor cursor(textView_->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(color);
    format.setFont(font(face));
    cursor.insertText(QString::fromStdString(text), format);
    cursor.movePosition(QTextCursor::End);
    textView_->setTextCursor(cursor);
    textView_->ensureCursorVisible();
}

QString ActivityLogView::plainText() const {
    return textView_->toPlainText();
}

}  // namespace brindle
