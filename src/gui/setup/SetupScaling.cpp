/*
 * Enlarges a form by a fraction m/d chosen from the screen's width and, where that would not fit,
 * from its available area. Choosing the factor is plain arithmetic; applying it starts at the
 * form's font, goes down through the group boxes and ends with the form's size. Each pass
 * multiplies the present geometry, so scaling a form twice compounds the factors.
 */
#include "gui/setup/SetupScaling.h"

#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QWidget>

#include <cstdint>
#include <cstdlib>

namespace granolux {
namespace {

// pixelSize() is -1 for a font given in points, which is then scaled as a fraction without
// rounding to whole points.
void scaleFont(QWidget& w, int m, int d) {
    QFont f = w.font();
    if (f.pixelSize() > 0) {
        f.setPixelSize(MulDiv(f.pixelSize(), m, d));
    } else {
        f.setPointSizeF(f.pointSizeF() * m / d);
    }
    w.setFont(f);
}

// Scales edges, not sizes. At 9/8 a control from 7 to 58 becomes 8 to 65, and a neighbour starting
// at 58 also starts at 65.
void scaleGeometry(QWidget& w, int m, int d) {
    const QRect g = w.geometry();
    const int left = MulDiv(g.x(), m, d);
    const int top = MulDiv(g.y(), m, d);
    const int right = MulDiv(g.x() + g.width(), m, d);
    const int bottom = MulDiv(g.y() + g.height(), m, d);
    w.setGeometry(left, top, right - left, bottom - top);
}

// Only the controls the form placed: the insides of composite widgets (a combo box's edit
// field) are laid out by their owner.
void scaleChildren(QWidget& parent, int m, int d) {
    for (QWidget* child : parent.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow()) {
            continue;
        }
        scaleGeometry(*child, m, d);
        // A control without a font of its own already inherits the scaled one; scaling it here
        // would apply the factor twice.
        if (child->testAttribute(Qt::WA_SetFont)) {
            scaleFont(*child, m, d);
        }
        if (auto* label = qobject_cast<QLabel*>(child)) {
            // Labels size themselves to their text.
            label->resize(label->sizeHint().width(), label->height());
        }
        if (qobject_cast<QGroupBox*>(child) != nullptr) {
            scaleChildren(*child, m, d);
        }
    }
}

} // namespace

TScaling SetupScalingForWidth(int width) {
    switch (width) {
    case 720:
        return {9, 8};
    case 800:
        return {5, 4};
    case 1024:
        return {8, 5};
    case 1152:
        return {9, 5};
    case 1280:
        return {2, 1};
    case 1600:
        return {5, 2};
    default:
        return {1, 1};
    }
}

TScaling SetupScalingForScreen(int width, int height, int needWidth, int needHeight) {
    const TScaling byWidth = SetupScalingForWidth(width);
    const int room = height - SetupTitleBarAllowance;
    if (height <= 0 || width <= 0 || needWidth <= 0 || needHeight <= 0 || room <= 0) {
        return byWidth;
    }
    // With 640 x 460 needed on 1280 x 720, 2/1 would take 920 rows where 690 are free, so the
    // factor becomes 690/460, giving 960 x 690.
    if (MulDiv(needWidth, byWidth.M, byWidth.D) <= width &&
        MulDiv(needHeight, byWidth.M, byWidth.D) <= room) {
        return byWidth;
    }
    // The side that runs out first sets the factor; rounded down so that it fits.
    TScaling fit = static_cast<std::int64_t>(width) * needHeight <
                           static_cast<std::int64_t>(room) * needWidth
                       ? TScaling{width, needWidth}
                       : TScaling{room, needHeight};
    while (MulDiv(needWidth, fit.M, fit.D) > width || MulDiv(needHeight, fit.M, fit.D) > room) {
        --fit.M;
    }
    return fit;
}

int MulDiv(int a, int m, int d) {
    const std::int64_t n = static_cast<std::int64_t>(a) * m;
    std::int64_t q = n / d;
    const std::int64_t r = n % d;
    // The remainder carries the sign of n, hence the absolute values: -5 * 1 / 2 gives q = -2, r =
    // -1, and rounds to -3. d must not be 0.
    if (2 * std::llabs(r) >= std::llabs(static_cast<std::int64_t>(d))) {
        q += ((n < 0) != (d < 0)) ? -1 : 1;
    }
    return static_cast<int>(q);
}

void ScaleBy(QWidget& form, int m, int d) {
    if (m == d) {
        return;
    }
    scaleFont(form, m, d); // first: the controls that inherit it size themselves to it
    scaleChildren(form, m, d);
    form.resize(MulDiv(form.width(), m, d), MulDiv(form.height(), m, d));
}

} // namespace granolux
