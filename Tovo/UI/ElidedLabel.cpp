/*
 * Draws a label's text shortened to the present width while text() keeps it whole. The shortening
 * is worked out again at each paint, so a resize needs no extra step.
 */
#include "Tovo/UI/ElidedLabel.hpp"

#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace tovo {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {}

void ElidedLabel::setFullText(const QString& text) {
    // Text and tool tip are set together; calling setText alone would leave the old tool tip.
    setText(text);
    setToolTip(text);
}

QString ElidedLabel::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const {
    const QSize whole = QLabel::minimumSizeHint();
    const QMargins margins = contentsMargins();
    const int ellipsis = fontMetrics().horizontalAdvance(QStringLiteral("…")) + margins.left() + margins.right();
    // The smaller width wins: an empty label may ask for less than an ellipsis.
    return {std::min(whole.width(), ellipsis), whole.height()};
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
    // The frame, if any, as a label draws it; the text in its place elided.
    QFrame::paintEvent(event);
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(), shownText(), foregroundRole());
}

}  // namespace tovo
