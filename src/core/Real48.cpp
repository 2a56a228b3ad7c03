/*
 * Rounds a double to the 48-bit format and packs the result into its bit pattern. fromDouble does
 * the rounding and the range checks and keeps the result as a double, so bits can pack it without
 * rounding again.
 */
#include "core/Real48.h"

#include "platform/base/Exception.h"

#include <cmath>

namespace granolux {

Real48 Real48::fromDouble(double value) {
    Real48 r;
    // Zero of either sign gives plain 0, while NaN raises EInvalidOp.
    if (value == 0.0 || std::isnan(value)) {
        if (std::isnan(value)) {
            throw EInvalidOp();
        }
        return r;
    }
    if (std::isinf(value)) {
        throw EMathError("Floating point overflow");
    }
    int exp2 = 0;
    double mantissa = std::frexp(std::fabs(value), &exp2); // [0.5, 1)
    // 40 significant bits: the hidden one and the 39-bit fraction. Exact in a double.
    double scaled = std::round(std::ldexp(mantissa, 40)); // ties away from zero
    // Rounding up can carry to 2^40, one bit too many; half of that with the exponent raised by
    // one is the same number.
    if (scaled >= std::ldexp(1.0, 40)) {
        scaled = std::ldexp(1.0, 39);
        ++exp2;
    }
    // Format exponent e = exp2 + 128 must lie in 1..255.
    if (exp2 + 128 > 255) {
        throw EMathError("Floating point overflow");
    }
    if (exp2 + 128 < 1) {
        return r;
    }
    r.value_ = std::copysign(std::ldexp(scaled, exp2 - 40), value);
    return r;
}

std::uint64_t Real48::bits() const {
    if (value_ == 0.0) {
        return 0;
    }
    int exp2 = 0;
    double mantissa = std::frexp(std::fabs(value_), &exp2);
    auto significand = static_cast<std::uint64_t>(std::ldexp(mantissa, 40)); // 2^39 .. 2^40-1
    std::uint64_t fraction = significand & ((std::uint64_t{1} << 39) - 1);
    std::uint64_t sign = std::signbit(value_) ? 1 : 0;
    auto exponent = static_cast<std::uint64_t>(exp2 + 128);
    // 1.0 has exp2 1 and a zero fraction, so it packs to just the exponent byte, 129.
    return (sign << 47) | (fraction << 8) | exponent;
}

} // namespace granolux
