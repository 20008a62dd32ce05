#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

#include <string>

class QTextEdit;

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
    // order of the calls.
    void append(std::string text, Font face, QColor color);

    QTextEdit* textView() const { return textView_; }
    QString plainText() const;

private:
    void appendNow(const std::string& text, Font face, const QColor& color);

    QTextEdit* textView_;
};

}  // namespace brindle
