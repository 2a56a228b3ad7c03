#pragma once
// Scaling of a form drawn for a 640-pixel-wide screen to the screen it runs on.
class QWidget;

namespace granolux {

struct TScaling {
    int M = 1;
    int D = 1;
    bool operator==(const TScaling&) const = default;
};

// The factor the Setup screen is drawn at for a full-screen client width: 720 9/8, 800 5/4,
// 1024 8/5, 1152 9/5, 1280 2/1, 1600 5/2; 640 and every other width 1/1.
TScaling SetupScalingForWidth(int width);

// Room left for the window's title bar below the top of the available area.
constexpr int SetupTitleBarAllowance = 30;

// The factor for an available screen area of width x height: the width's factor wherever the
// controls, needWidth x needHeight at 1/1 (their extent with its margin), fit the area below a
// title bar at it; else the largest factor at which they fit both the width and the height.
// A height of 0 or less is unknown: the width's factor.
TScaling SetupScalingForScreen(int width, int height, int needWidth, int needHeight);

// a * m / d rounded to the nearest integer, halves away from zero, with a 64-bit product.
int MulDiv(int a, int m, int d);

// Scales the form's controls by m/d: left and top edges by MulDiv, right and bottom edges too
// (so controls that touched still touch), fonts set on a control by MulDiv of their pixel size,
// recursing into group boxes; labels then fit their text. The form's own size and font scale;
// its position stays.
void ScaleBy(QWidget& form, int m, int d);

} // namespace granolux
