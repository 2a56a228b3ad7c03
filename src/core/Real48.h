#pragma once
// The 48-bit real in which the poll interval is held: sign bit, 8-bit exponent (bias 129),
// 39-bit fraction behind a hidden leading 1. A double converted into it is rounded to the
// nearest such number, ties away from zero.
#include <cstdint>

namespace granolux {

class Real48 {
public:
    Real48() = default;
    // Raises EMathError "Floating point overflow" for magnitudes beyond the format; values too
    // small for it become 0.
    static Real48 fromDouble(double value);
    double toDouble() const { return value_; }
    // The six bytes of the format, little-endian (exponent byte first).
    std::uint64_t bits() const;
    bool operator==(const Real48&) const = default;

private:
    double value_ = 0.0; // always exactly representable in the 48-bit format
};

} // namespace granolux
