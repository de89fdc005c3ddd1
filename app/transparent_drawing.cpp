/*
 * Builds a key-colour mask for a picture, draws the picture through that mask, and sets a header's
 * sort arrow. MakeMaskBitmap must run on the image first, because DrawTransparent uses both the
 * mask and the blackened image it leaves in a TransparentDrawing. It ANDs the mask, then ORs the
 * image, at the target's bottom-right corner.
 */
#include "app/transparent_drawing.h"

#include <QHeaderView>
#include <QPainter>

void MakeMaskBitmap(QImage& mask, QImage& image) {
    if (image.isNull()) {
        mask = QImage();
        return;
    }
    // Raster operations need a 32-bit image; the picture is kept in that form from here on.
    image = image.convertToFormat(QImage::Format_RGB32);
    // The top-left pixel's colour is taken as the transparent key colour.
    const QRgb transparent = image.pixel(0, 0);
    mask = QImage(image.size(), QImage::Format_Mono);
    mask.setColorCount(2);
    mask.setColor(0, qRgb(0, 0, 0));
    mask.setColor(1, qRgb(255, 255, 255));
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Key-coloured pixels become white (1) in the mask and black in the image. Black ORed
            // onto the background left by the AND leaves that background as it was.
            const bool clear = line[x] == transparent;
            mask.setPixel(x, y, clear ? 1 : 0);
            if (clear) line[x] = qRgb(0, 0, 0);
        }
    }
}

bool DrawTransparent(TransparentDrawing& drawing) {
    if (!drawing.enabled || !drawing.painter || drawing.image.isNull()) {
        drawing.phase = false;
        return false;
    }
    // The phase flips on every draw.
    drawing.phase = !drawing.phase;
    // For example, a 200x100 target and a 32x16 image put the image at (168, 84).
    const QPoint at(drawing.target.width() - drawing.image.width(),
                    drawing.target.height() - drawing.image.height());
    QPainter& painter = *drawing.painter;
    const QPainter::CompositionMode previous = painter.compositionMode();
    painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
    painter.drawImage(at, drawing.mask.convertToFormat(QImage::Format_RGB32));
    painter.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
    painter.drawImage(at, drawing.image);
    // The painter's earlier composition mode is restored for the caller's later drawing.
    painter.setCompositionMode(previous);
    return drawing.phase;
}

void SetSortArrow(QHeaderView* header, int column, int direction, int comctl_major) {
    // An old common-controls version, a null header or a column out of range changes nothing.
    if (comctl_major < 6 || !header || column < 0 || column >= header->count()) return;
    if (direction == -1) {
        if (header->sortIndicatorSection() == column) header->setSortIndicatorShown(false);
        return;
    }
    header->setSortIndicator(column, direction != 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
    header->setSortIndicatorShown(true);
}
