#pragma once

#include <QLabel>

namespace tovo {

// A one-line label that fits any text into the width it is given: a text
// too long for it is drawn with "..." in its middle, so its start and its end
// both stay readable. text() is always the whole text, and the whole text is
// the tool tip. Its minimum width is that of the ellipsis alone, so a long
// text never widens the layout it sits in.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    // What the label draws at its present width.
    QString shownText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tovo
