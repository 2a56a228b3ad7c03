/*
 * Paints the four level bars from one remembered fill line per position. Drawing calls only store
 * the line and ask Qt for a repaint of that window; all painting happens later in paintEvent, so
 * several calls before a repaint show just the last one.
 */
#include "gui/silos/GaugeSurface.h"

#include "gui/silos/GaugeGeometry.h"

#include <QPainter>

#include <cstddef>

namespace granolux {
namespace {

QRect levelWindow(int position) {
    // QRect takes sizes, so both edges count: 26 columns and 348 - 82 + 1 = 267 rows.
    return QRect(LevelWindowLeft(position), LevelWindowTop, LevelWindowWidth + 1,
                 LevelWindowBottom - LevelWindowTop + 1);
}

std::size_t slot(int position) {
    return static_cast<std::size_t>(position - 1);
}

} // namespace

TGaugeSurface::TGaugeSurface(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Exactly over the four level windows: the surface's coordinates are the client's.
    setGeometry(0, 0, LevelWindowLeft(4) + LevelWindowWidth + 1, LevelWindowBottom + 1);
}

void TGaugeSurface::drawLevel(int position, int fillLine) {
    // at() throws for a position outside 1 to 4, before any repaint is requested.
    fillLines_.at(slot(position)) = fillLine;
    update(levelWindow(position));
}

void TGaugeSurface::clearLevel(int position) {
    drawLevel(position, LevelWindowBottom);
}

std::optional<int> TGaugeSurface::fillLine(int position) const {
    return fillLines_.at(slot(position));
}

void TGaugeSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QColor blue = QColor::fromRgb(0, 0, 255);
    const QColor silver = QColor::fromRgb(192, 192, 192);
    for (int position = 1; position <= 4; ++position) {
        const std::optional<int> y = fillLines_[slot(position)];
        if (!y) {
            continue; // the picture's own silver shows
        }
        // The two parts always add up to the window: Y = 215 gives 133 blue rows and 134 silver
        // ones, Y = 348 no blue at all.
        const QRect window = levelWindow(position);
        // Row Y belongs to the silver part.
        painter.fillRect(QRect(window.left(), *y + 1, window.width(), LevelWindowBottom - *y),
                         blue);
        painter.fillRect(
            QRect(window.left(), LevelWindowTop, window.width(), *y - LevelWindowTop + 1), silver);
    }
}

} // namespace granolux
