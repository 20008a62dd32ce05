#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

#include <mutex>
#include <string>
#include <vector>

class QPlainTextEdit;

namespace brindle {

// The activity log's content: a read-only text view that keeps the newest
// lines only and always shows the last one.
class ActivityLogView : public QWidget {
    Q_OBJECT
public:
    enum class Font { regular, monoRegular, monoBold };
    static constexpr int maximumLines = 5000;

    explicit ActivityLogView(QWidget* parent = nullptr);

    static QFont font(Font face);
    // Queued on the main queue even when called there, so runs keep the
    // order of the calls. Callable from any thread.
    void append(std::string text, Font face, QColor color);

    QPlainTextEdit* textView() const { return textView_; }
    QString plainText() const;

private:
    struct Run {
        std::string text;
        Font face;
        QColor color;
    };
    // Writes every run queued since the last turn in one edit, then shows
    // the end once: a fast reader gives many lines a turn, and each edit of a
    // full view costs far more than the text it adds.
    void appendQueued();

    QPlainTextEdit* textView_;
    std::mutex queuedMutex_;
    std::vector<Run> queued_;
    // Lines (runs ending in a line break) among queued_.
    std::size_t queuedLines_ = 0;
};

}  // namespace brindle
