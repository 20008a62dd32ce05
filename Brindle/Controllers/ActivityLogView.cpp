/*
 * Shows coloured text runs in a read-only editor and bounds both the document and the text waiting
 * for it. append() puts runs in a queue guarded by a mutex, and the call that finds the queue
 * empty schedules one turn of the main queue. That turn runs appendQueued(), which takes the whole
 * queue and writes it in one edit.
 */
#include "Brindle/Controllers/ActivityLogView.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <QFontDatabase>
#include <QPointer>
#include <QScrollBar>
#include <QTextCursor>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QVBoxLayout>

namespace brindle {

ActivityLogView::ActivityLogView(QWidget* parent) : QWidget(parent), textView_(new QPlainTextEdit(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(textView_);
    textView_->setReadOnly(true);
    textView_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Every line ends in a paragraph break, so blocks count lines; the
    // document drops the oldest ones past the limit.
    textView_->setMaximumBlockCount(maximumLines + 1);
    resize(520, 300);
}

QFont ActivityLogView::font(Font face) {
    // Built once, on the first call. The order must match the Font enumerators, whose values are
    // the indexes.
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
    // Has to be read before text is moved into the queue.
    const bool endsLine = !text.empty() && text.back() == '\n';
    bool first = false;
    {
        std::lock_guard lock(queuedMutex_);
        first = queued_.empty();
        queued_.push_back({std::move(text), face, color});
        queuedLines_ += endsLine ? 1 : 0;
        // Runs the view would drop as soon as they were written are dropped
        // here, so a main thread that falls behind holds no more than a
        // view's worth of text.
        std::size_t drop = 0;
        // Runs leave from the front until the line count fits. With 5002 queued lines made of a
        // stamp and a text, the stamp goes first without changing the count, then the text lowers
        // it to 5001, so a whole line is gone. The queue cannot end up empty here.
        while (queuedLines_ > maximumLines + 1) {
            const auto& run = queued_[drop++];
            if (!run.text.empty() && run.text.back() == '\n') {
                --queuedLines_;
            }
        }
        queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    // An earlier call found the queue empty and scheduled a turn that will take this run too.
    if (!first) {
        return;
    }
    // The view may be deleted before the turn comes; the QPointer is then null.
    QPointer<ActivityLogView> self(this);
    platform::DispatchQueue::main()->async([self] {
        if (self) {
            self->appendQueued();
        }
    });
}

void ActivityLogView::appendQueued() {
    std::vector<Run> runs;
    {
        std::lock_guard lock(queuedMutex_);
        // Swapping keeps the lock short and leaves the queue empty, so the next append() schedules
        // a new turn.
        runs.swap(queued_);
        queuedLines_ = 0;
    }
    if (runs.empty()) {
        return;
    }
    QTextCursor cursor(textView_->document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    for (const auto& run : runs) {
        QTextCharFormat format;
        format.setForeground(run.color);
        format.setFont(font(run.face));
        cursor.insertText(QString::fromStdString(run.text), format);
    }
    cursor.endEditBlock();
    // Setting the cursor at the end also replaces the selection the user had in the text.
    cursor.movePosition(QTextCursor::End);
    textView_->setTextCursor(cursor);
    textView_->ensureCursorVisible();
}

QString ActivityLogView::plainText() const {
    return textView_->toPlainText();
}

}  // namespace brindle
