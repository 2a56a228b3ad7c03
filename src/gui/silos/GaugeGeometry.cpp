#include "gui/silos/GaugeGeometry.h"

#include "core/UDF.h"
#include "platform/base/Exception.h"

#include <algorithm>
#include <cmath>

namespace granolux {

std::int64_t LevelPercentage(double weight, double capacity) {
    if (capacity == 0.0) {
        if (weight == 0.0 || std::isnan(weight)) {
            throw EInvalidOp();
        }
        throw EZeroDivide();
    }
    // A quotient that overflows is out of the integer range and fails in the rounding.
    const std::int64_t percentage = RoundHalfEven(weight / capacity * 100.0);
    return std::min<std::int64_t>(percentage, 100);
}

int FillLine(std::int64_t percentage) {
    // Clamping first keeps the bar in its window and 100 - P from overflowing.
    const std::int64_t p = std::max<std::int64_t>(percentage, 0);
    const double pixels = static_cast<double>(100 - p) * 2.66;
    return LevelWindowTop + static_cast<int>(RoundHalfEven(pixels));
}

} // namespace granolux
