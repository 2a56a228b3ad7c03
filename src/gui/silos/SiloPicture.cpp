#include "gui/silos/SiloPicture.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace granolux {
namespace {

using namespace silo_picture;

// Galvanised steel: a touch of blue in the grey.
QColor steel(double light) {
    light = std::clamp(light, 0.0, 1.0);
    const double v = 60.0 + 185.0 * light;
    return QColor::fromRgb(static_cast<int>(v * 0.93), static_cast<int>(v * 0.96),
                           static_cast<int>(std::min(255.0, v * 1.02)));
}

// Light across a cylinder seen from the front: dark at the edges, bright in the middle.
// t runs from -1 (left edge) to 1 (right edge).
double cylinderLight(double t) {
    t = std::clamp(t, -1.0, 1.0);
    return std::pow(1.0 - t * t, 0.6);
}

QColor blend(QColor over, QColor under, double coverage) {
    coverage = std::clamp(coverage, 0.0, 1.0);
    auto mix = [coverage](int a, int b) {
        return static_cast<int>(std::lround(a * coverage + b * (1.0 - coverage)));
    };
    return QColor::fromRgb(mix(over.red(), under.red()), mix(over.green(), under.green()),
                           mix(over.blue(), under.blue()));
}

QColor scaled(QColor c, double factor) {
    auto f = [factor](int v) { return std::clamp(static_cast<int>(v * factor), 0, 255); };
    return QColor::fromRgb(f(c.red()), f(c.green()), f(c.blue()));
}

// A vertical cylinder (body, leg, rim) over columns left..right and rows top..bottom.
void shadedColumn(QImage& img, int left, int right, int top, int bottom, double dim = 1.0) {
    const double centre = (left + right) / 2.0;
    const double half = (right - left) / 2.0 + 0.5;
    for (int x = left; x <= right; ++x) {
        const QColor c = scaled(steel(cylinderLight((x - centre) / half)), dim);
        for (int y = top; y <= bottom; ++y) {
            img.setPixelColor(x, y, c);
        }
    }
}

// The silo stays within the narrowest picture component (162 pixels), so no part of it is cut.
constexpr int CentreX = 86;
constexpr int BodyLeft = 16;
constexpr int BodyRight = 156;
constexpr int RoofApex = 20;
constexpr int RoofBase = 66;
constexpr int RoofHalfWidth = 74;
constexpr int BodyTop = 70;
constexpr int BodyBottom = 352;

void drawRoof(QImage& img) {
    // The cone: each row a chord whose shading follows the cone's surface; edges antialiased.
    for (int y = RoofApex; y <= RoofBase; ++y) {
        const double half = 3.0 + (RoofHalfWidth - 3.0) * (y - RoofApex) / (RoofBase - RoofApex);
        for (int x = 0; x < Width; ++x) {
            const double d = std::fabs(x + 0.5 - (CentreX + 0.5));
            const double coverage = half - d + 0.5;
            if (coverage <= 0) {
                continue;
            }
            const QColor c = scaled(steel(cylinderLight((x - CentreX) / half)), 0.92);
            img.setPixelColor(x, y, blend(c, img.pixelColor(x, y), coverage));
        }
    }
    // A vent on the apex and the eaves' rim.
    shadedColumn(img, CentreX - 5, CentreX + 5, RoofApex - 6, RoofApex + 1, 0.75);
    shadedColumn(img, CentreX - 8, CentreX + 8, RoofApex - 8, RoofApex - 6, 0.6);
    shadedColumn(img, CentreX - RoofHalfWidth, CentreX + RoofHalfWidth, RoofBase + 1, BodyTop - 1,
                 0.7);
}

void drawBody(QImage& img) {
    shadedColumn(img, BodyLeft, BodyRight, BodyTop, BodyBottom);
    // Seams between the steel rings: a dark line with a highlight below.
    for (int seam = BodyTop + 46; seam < BodyBottom - 10; seam += 47) {
        for (int x = BodyLeft; x <= BodyRight; ++x) {
            img.setPixelColor(x, seam, scaled(img.pixelColor(x, seam), 0.72));
            img.setPixelColor(x, seam + 1, scaled(img.pixelColor(x, seam + 1), 1.08));
        }
    }
    // The bottom rim.
    shadedColumn(img, BodyLeft - 2, BodyRight + 2, BodyBottom + 1, BodyBottom + 5, 0.7);
}

void drawLadder(QImage& img) {
    const QColor rail = QColor::fromRgb(70, 72, 78);
    for (int y = BodyTop + 4; y <= BodyBottom - 2; ++y) {
        img.setPixelColor(132, y, rail);
        img.setPixelColor(133, y, rail);
        img.setPixelColor(144, y, rail);
        img.setPixelColor(145, y, rail);
        if ((y - BodyTop) % 9 == 0) {
            for (int x = 134; x < 144; ++x) {
                img.setPixelColor(x, y, rail);
            }
        }
    }
}

void drawLegs(QImage& img) {
    const int top = BodyBottom + 6;
    const int lefts[] = {24, CentreX - 5, 138};
    // A brace between the legs, behind them.
    const QColor brace = QColor::fromRgb(95, 98, 105);
    for (int x = lefts[0]; x <= lefts[2] + 10; ++x) {
        img.setPixelColor(x, top + 14, brace);
        img.setPixelColor(x, top + 15, brace);
    }
    for (int left : lefts) {
        shadedColumn(img, left, left + 10, top, Height - 5, 0.8);
        // Foot plate.
        shadedColumn(img, left - 3, left + 13, Height - 4, Height - 1, 0.55);
    }
}

void drawLevelWindow(QImage& img) {
    // Drawn last and pixel by pixel: the gauges rely on these exact columns and rows.
    for (int y = SilverTop - FrameWidth; y <= SilverBottom + FrameWidth; ++y) {
        for (int x = SilverLeft - FrameWidth; x <= SilverRight + FrameWidth; ++x) {
            const bool inside =
                x >= SilverLeft && x <= SilverRight && y >= SilverTop && y <= SilverBottom;
            img.setPixelColor(x, y, inside ? QColor::fromRgb(192, 192, 192) : QColor(Qt::black));
        }
    }
}

QImage makeSiloPicture() {
    QImage img(Width, Height, QImage::Format_RGB888);
    img.fill(Qt::white);
    drawRoof(img);
    drawBody(img);
    drawLadder(img);
    drawLegs(img);
    drawLevelWindow(img);
    return img;
}

} // namespace

const QImage& SiloPicture() {
    static const QImage picture = makeSiloPicture();
    return picture;
}

TImage::TImage(const QImage& picture, QWidget* parent) : QWidget(parent), picture_(picture) {}

void TImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
}

} // namespace granolux
