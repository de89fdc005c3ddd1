#pragma once
// Window drawing the panes share: a small picture drawn with its background colour transparent in
// the bottom-right corner of a view, and the sort arrow of a list's column header.
#include <QImage>
#include <QRect>

class QHeaderView;
class QPainter;

// Makes mask from image: the colour of the image's top-left pixel is transparent. The mask (a
// one-bit image of the image's size) is white where the image is transparent and black elsewhere;
// the image's transparent pixels become black, so that AND with the mask then OR with the image
// draws it over any background.
void MakeMaskBitmap(QImage& mask, QImage& image);

struct TransparentDrawing {
    QRect target;  // the view's client area
    bool enabled = false;
    bool phase = false;
    QPainter* painter = nullptr;
    QImage image;  // after MakeMaskBitmap
    QImage mask;
};

// Draws the image in the target's bottom-right corner when the record is enabled and answers the
// flipped phase; a disabled record draws nothing and answers false. The views keep the answer and
// call this on every erase of their background.
bool DrawTransparent(TransparentDrawing& drawing);

// The column's sort arrow in a list's header: direction -1 takes it off, a non-zero direction
// shows it ascending, 0 descending. Nothing happens with common controls older than 6. Qt keeps one
// indicator per header, so taking the arrow off another column's header leaves that one alone.
void SetSortArrow(QHeaderView* header, int column, int direction, int comctl_major);
