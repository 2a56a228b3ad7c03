#pragma once
// The drawing surface of the level bars: lies over the silo pictures (and under the weight
// boxes) and remembers the last level drawn at each position, so a repaint after the window
// was covered shows the bars again.
#include <QWidget>

#include <array>
#include <optional>

namespace granolux {

class TGaugeSurface : public QWidget {
public:
    explicit TGaugeSurface(QWidget* parent = nullptr);

    // Blue below the fill line Y (rows Y + 1 to the bottom), silver from the top to Y.
    void drawLevel(int position, int fillLine);
    // The whole level window silver.
    void clearLevel(int position);
    // The fill line last drawn at the position; none before the first drawing.
    std::optional<int> fillLine(int position) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<std::optional<int>, 4> fillLines_;
};

} // namespace granolux
