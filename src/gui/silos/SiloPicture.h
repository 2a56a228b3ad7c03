#pragma once
// The silo picture of the silo window, drawn once in code, and the picture component that
// shows it.
#include <QImage>
#include <QWidget>

namespace granolux {

// Picture coordinates of the level window: silver inside, a black frame two pixels wide
// around it. Placed at the picture components' positions they meet the gauges' level windows.
namespace silo_picture {
constexpr int Width = 184;
constexpr int Height = 402;
constexpr int SilverLeft = 47;
constexpr int SilverRight = 72;
constexpr int SilverTop = 76;
constexpr int SilverBottom = 342;
constexpr int FrameWidth = 2;
} // namespace silo_picture

// 184 x 402, 24 bits per pixel: conical roof, a shaded cylindrical body with the level
// window, three legs. Made on first use.
const QImage& SiloPicture();

// A picture component: the image unscaled from its top-left corner, clipped to the bounds.
class TImage : public QWidget {
public:
    explicit TImage(const QImage& picture, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

} // namespace granolux
