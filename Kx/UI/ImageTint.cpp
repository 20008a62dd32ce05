/*
 * Fills a converted copy through SourceIn, which scales the colour by the alpha already in each
 * pixel.
 */
#include "Kx/UI/ImageTint.hpp"

#include <QPainter>

namespace kx {

QImage tint(const QImage& image, const QColor& color) {
    QImage tinted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&tinted);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), color);
    painter.end();
    return tinted;
}

}  // namespace kx
