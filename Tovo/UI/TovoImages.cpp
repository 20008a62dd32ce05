/*
 * Paints small images with QPainter and looks them up by name. The mark is scaled from the
 * requested size, and the logo reuses it at 48 pixels beside its text. The battery list is built
 * through the same name lookup, so both routes give the same drawings.
 */
#include "Tovo/UI/TovoImages.hpp"

#include <QPainter>
#include <QPainterPath>

namespace tovo {

namespace tovo_images_detail {
namespace {

constexpr int batteryLevels = 5;

// A rounded square with a stylised "C" cut out of it.
QImage mark(const QColor& color, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(0, 0, size, size), size * 0.2, size * 0.2);
    // Clear mode erases what the pen touches, so the arc becomes a transparent hole in the square
    // and the pen's black never shows.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    QPen pen(Qt::black, size * 0.14, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double inset = size * 0.26;
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock:
    // starting at 45° and sweeping 270° leaves a 90° opening on the right.
    painter.drawArc(QRectF(inset, inset, size - 2 * inset, size - 2 * inset), 45 * 16, 270 * 16);
    return image;
}

QImage logo() {
    QImage image(160, 48, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(QPoint(0, 0), mark(QColor(0x1f, 0x6f, 0xb2), 48));
    QFont font = painter.font();
    font.setPixelSize(26);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(0x1f, 0x6f, 0xb2));
    painter.drawText(QRect(56, 0, 104, 48), Qt::AlignVCenter | Qt::AlignLeft, "tovo");
    return image;
}

// A battery outline filled to `level` of four bars.
QImage battery(int level) {
    QImage image(28, 14, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor outline(0x60, 0x60, 0x60);
    painter.setPen(QPen(outline, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(1, 1, 23, 12), 2.5, 2.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(outline);
    painter.drawRect(QRectF(24.5, 4.5, 2.5, 5));
    const QColor fill = level == 0 ? QColor(0xd0, 0x30, 0x30) : QColor(0x30, 0xa0, 0x40);
    painter.setBrush(fill);
    // The bar loop below draws nothing for level 0, so a thin red strip stands in for the bars.
    if (level == 0) {
        painter.drawRect(QRectF(3, 3, 2.5, 8));
    }
    // Bars start at x = 3, 8, 13 and 18, each 4 wide with a gap of 1; the fourth ends at 22,
    // inside the outline's right edge at 24.
    for (int bar = 0; bar < level; ++bar) {
        painter.drawRect(QRectF(3 + bar * 5, 3, 4, 8));
    }
    return image;
}

}  // namespace
}  // namespace tovo_images_detail

QImage TovoImages::bundleImage(const std::string& name) {
    if (name == "carrowin") {
        return tovo_images_detail::mark(QColor(0x1f, 0x6f, 0xb2), 64);
    }
    if (name == "carrowin_white") {
        return tovo_images_detail::mark(Qt::white, 64);
    }
    if (name == "carrowin_logo") {
        return tovo_images_detail::logo();
    }
    const std::string battery = "battery_";
    // Exactly one character may follow the prefix: "battery_3" gives level 3, while "battery_10"
    // is too long and "battery_x" falls outside the range, so both end in the empty image.
    if (name.size() == battery.size() + 1 && name.starts_with(battery)) {
        const int level = name.back() - '0';
        if (level >= 0 && level < tovo_images_detail::batteryLevels) {
            return tovo_images_detail::battery(level);
        }
    }
    return {};
}

const std::vector<QImage>& TovoImages::batteryImages() {
    // Drawn on the first call and kept for the life of the program; later callers share the same
    // vector.
    static const std::vector<QImage> images = [] {
        std::vector<QImage> made;
        for (int level = 0; level < tovo_images_detail::batteryLevels; ++level) {
            made.push_back(bundleImage("battery_" + std::to_string(level)));
        }
        return made;
    }();
    return images;
}

}  // namespace tovo
