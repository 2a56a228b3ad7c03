#pragma once
// Where the level bars of the silo window lie and how a weight becomes a fill line. Plain
// arithmetic, no drawing.
#include <cstdint>

namespace granolux {

// The level window of a position (1 to 4 from left to right), in client coordinates. The
// outline covers both edges, so a window is LevelWindowWidth + 1 pixel columns wide.
constexpr int LevelWindowTop = 82;
constexpr int LevelWindowBottom = 348;
constexpr int LevelWindowWidth = 25;
constexpr int LevelWindowLeft(int position) {
    return 157 * (position - 1) + 43;
}

// The screen position of silo 1 to 8: silos 1 and 5 share position 1, and so on.
constexpr int SiloPosition(int silo) {
    return silo > 4 ? silo - 4 : silo;
}

// W / C x 100 made an integer (ties to even), then capped at 100; no lower bound.
// Raises EZeroDivide for C = 0 and W not 0, EInvalidOp for 0 / 0 and for a percentage
// beyond the integer range.
std::int64_t LevelPercentage(double weight, double capacity);

// The fill line Y for a percentage: 82 for 100, 348 for 0, 2.66 pixels per percent. A
// negative percentage (only a negative capacity gives one) stays inside the window, at 348.
int FillLine(std::int64_t percentage);

} // namespace granolux
