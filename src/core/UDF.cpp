/*
 * Converts between text and numbers by rules of its own, rounds, looks up the locale's separators
 * and shows an error box. TryStrToFloat and WeightFieldValue report bad text by returning false
 * and write their output only on success; StrToFloat and StrToInt raise EConvertError instead. The
 * overloads without a separator argument ask the system locale at each call, while weight fields
 * take '.' in every locale. The functions share no state.
 */
#include "core/UDF.h"

#include "platform/base/Dialogs.h"
#include "platform/base/Exception.h"

#include <QLocale>
#include <QString>

#include <algorithm>
#include <cfenv>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace granolux {
namespace {

[[noreturn]] void notAFloat(const std::string& text) {
    throw EConvertError(formatMessage("'%s' is not a valid floating point value", text));
}

[[noreturn]] void notAnInteger(const std::string& text) {
    throw EConvertError(formatMessage("'%s' is not a valid integer value", text));
}

// ASCII digits only, in any locale; a negative char is allowed here, unlike with std::isdigit.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The power of ten of the first significant digit of a non-zero number in the plain form
// "-12.5e-3" (here -2), saturated far beyond the range of a double.
long decimalOrder(const std::string& plain) {
    std::size_t i = plain[0] == '-' ? 1 : 0;
    long integerDigits = 0;
    long leadingFractionZeros = 0;
    bool significant = false;
    bool fraction = false;
    for (; i < plain.size() && plain[i] != 'e'; ++i) {
        if (plain[i] == '.') {
            fraction = true;
        } else if (!fraction) {
            // Counting starts at the first non-zero digit, so "0012" has two integer digits.
            significant = significant || plain[i] != '0';
            integerDigits += significant ? 1 : 0;
        } else if (!significant) {
            significant = plain[i] != '0';
            leadingFractionZeros += significant ? 0 : 1;
        }
    }
    long exponent = 0;
    if (i < plain.size()) {
        ++i;
        const bool negative = i < plain.size() && plain[i] == '-';
        if (i < plain.size() && (plain[i] == '-' || plain[i] == '+')) {
            ++i;
        }
        for (; i < plain.size(); ++i) {
            // The cap is applied at each digit, so a very long exponent cannot overflow the long.
            exponent = std::min(exponent * 10 + (plain[i] - '0'), 1000000L);
        }
        exponent = negative ? -exponent : exponent;
    }
    // "12.5e-3" has two integer digits: -3 + 1 = -2. "0.0125" has none and one zero after the
    // point: -1 - 1 = -2.
    return exponent + (integerDigits > 0 ? integerDigits - 1 : -leadingFractionZeros - 1);
}

} // namespace

// Drops blanks inside the text as well as around it; tabs and other white space stay.
std::string RemoveSpaces(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != ' ') {
            out += c;
        }
    }
    return out;
}

// Checks the syntax itself while copying the text to a plain form, then leaves the arithmetic to
// from_chars. Digits may be missing on one side of the separator, so ".5" and "5." both pass.
bool TryStrToFloat(const std::string& text, double& value, char decimalSeparator) {
    std::size_t begin = text.find_first_not_of(' ');
    // Empty or all blank. Past this test text[begin] exists and find_last_not_of finds a
    // character.
    if (begin == std::string::npos) {
        return false;
    }
    std::size_t end = text.find_last_not_of(' ') + 1;
    // Normalised copy for from_chars: '.' as separator, no leading '+'.
    std::string plain;
    std::size_t i = begin;
    if (text[i] == '+' || text[i] == '-') {
        if (text[i] == '-') {
            plain += '-';
        }
        ++i;
    }
    int digits = 0;
    bool separator = false;
    for (; i < end; ++i) {
        char c = text[i];
        if (isDigit(c)) {
            ++digits;
            plain += c;
        } else if (c == decimalSeparator && !separator) {
            separator = true;
            plain += '.';
        } else {
            break;
        }
    }
    // Refuses a lone sign or separator, and words such as "inf".
    if (digits == 0) {
        return false;
    }
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        plain += 'e';
        ++i;
        // from_chars takes a plus sign in the exponent, though not in front of the number, so it
        // is copied here.
        if (i < end && (text[i] == '+' || text[i] == '-')) {
            plain += text[i];
            ++i;
        }
        int expDigits = 0;
        for (; i < end && isDigit(text[i]); ++i) {
            plain += text[i];
            ++expDigits;
        }
        if (expDigits == 0) {
            return false;
        }
    }
    // Something is left over, as in "1.2.3" or "12 kg".
    if (i != end) {
        return false;
    }
    double result = 0;
    auto [ptr, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), result);
    if (ptr != plain.data() + plain.size()) {
        return false;
    }
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the result alone then. Underflow is a tiny number, overflow is no
        // number at all.
        if (decimalOrder(plain) > 0) {
            // "1e400" has order 400 and is refused; "1e-400" has order -400 and becomes 0.
            return false;
        }
        result = 0.0;
    } else if (ec != std::errc()) {
        return false;
    }
    value = result;
    return true;
}

// Reads only the size characters given, so text needs no terminating null. Takes blanks at both
// ends and after the sign, but no exponent.
bool WeightFieldValue(const char* text, std::size_t size, double& value) {
    std::size_t i = 0;
    while (i < size && text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < size && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
        // The scale right-aligns the digits and keeps the sign in front: "-   3.5".
        while (i < size && text[i] == ' ') {
            ++i;
        }
    }
    const std::size_t begin = i;
    std::int64_t whole = 0;
    std::int64_t scale = 1;
    int digits = 0;
    bool point = false;
    for (; i < size; ++i) {
        const char c = text[i];
        if (isDigit(c)) {
            // Digits after the fifteenth are counted but not added, which keeps whole and scale
            // within 64 bits. Such a field is converted by from_chars below.
            if (digits < 15) {
                whole = whole * 10 + (c - '0');
                // "12.5" gives whole 125 and scale 10.
                scale *= point ? 10 : 1;
            }
            ++digits;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    const std::size_t end = i;
    while (i < size && text[i] == ' ') {
        ++i;
    }
    if (digits == 0 || i != size) {
        return false;
    }
    double result = 0;
    // whole is below 10^15 and scale at most 10^15, both under 2^53, up to which a double holds
    // every integer.
    if (digits <= 15) {
        // Both exact, so the quotient is the correctly rounded value.
        result = static_cast<double>(whole) / static_cast<double>(scale);
    } else {
        // Starts behind the sign and its blanks, which from_chars would not accept. A result out
        // of range fails here even when it is tiny, whereas TryStrToFloat makes that 0.
        const auto [stop, ec] = std::from_chars(text + begin, text + end, result);
        if (stop != text + end || ec != std::errc() || !std::isfinite(result)) {
            return false;
        }
    }
    value = negative ? -result : result;
    return true;
}

// Returns the digits as they were received, so "-   3.50" gives "-3.50", or an empty string when
// the field is no number. The check has to come first: RemoveSpaces alone would turn "1 2" into
// "12".
std::string WeightFieldText(const std::string& text) {
    double value = 0;
    if (!WeightFieldValue(text, value)) {
        return {};
    }
    return RemoveSpaces(text);
}

double StrToFloat(const std::string& text, char decimalSeparator) {
    double value = 0;
    if (!TryStrToFloat(text, value, decimalSeparator)) {
        notAFloat(text);
    }
    return value;
}

// Under a locale with a decimal comma "1,5" is taken and "1.5" raises, so text in a fixed format
// needs the overload with a separator.
double StrToFloat(const std::string& text) {
    return StrToFloat(text, LocaleDecimalSeparator());
}

// Takes leading blanks, a sign and then '$' for hexadecimal, so "-$10" is -16. A trailing blank is
// an error.
std::int32_t StrToInt(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < text.size() && text[i] == '$') {
        hex = true;
        ++i;
    }
    // Nothing follows the prefix: "", "-" or "$".
    if (i == text.size()) {
        notAnInteger(text);
    }
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        int digit = -1;
        if (isDigit(c)) {
            digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            notAnInteger(text);
        }
        magnitude = magnitude * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        // Tested after each digit: the value before it fits 32 bits, so the multiplication cannot
        // overflow 64.
        if (magnitude > 0xFFFFFFFFull) {
            notAnInteger(text);
        }
    }
    // "$FFFFFFFF" is therefore -1, where the same number in decimal would be refused.
    if (hex) {
        // Hexadecimal digits give the 32-bit pattern, as a signed number.
        auto bits = static_cast<std::uint32_t>(magnitude);
        if (negative) {
            bits = 0u - bits;
        }
        return static_cast<std::int32_t>(bits);
    }
    if (negative) {
        // The negative side reaches one further: "-2147483648" is taken, "2147483648" is not. The
        // negation is done in 64 bits because that magnitude does not fit an int32_t.
        if (magnitude > 0x80000000ull) {
            notAnInteger(text);
        }
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
    }
    if (magnitude > 0x7FFFFFFFull) {
        notAnInteger(text);
    }
    return static_cast<std::int32_t>(magnitude);
}

// Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. NaN fails the negated range test
// too, so it raises EInvalidOp like a value out of range.
std::int64_t RoundHalfEven(double value) {
    // The range test is on the value itself: 2^63 is exactly representable.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) {
        throw EInvalidOp();
    }
    // nearbyint follows the current rounding mode, so the mode is set for this one call and the
    // caller's is put back.
    const int previous = std::fegetround();
    std::fesetround(FE_TONEAREST);
    double rounded = std::nearbyint(value);
    std::fesetround(previous);
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) {
        throw EInvalidOp();
    }
    return static_cast<std::int64_t>(rounded);
}

// Rounds 2.5 to "3", where RoundHalfEven gives 2. The sign comes from the value before rounding,
// so -0.4 gives "-0".
std::string FormatFloat0(double value) {
    if (std::isnan(value)) {
        return "NAN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "INF" : "-INF";
    }
    double rounded = std::round(value); // halves away from zero
    // The largest double has 309 digits before the point, so it fits.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", std::fabs(rounded));
    return (std::signbit(value) ? std::string("-") : std::string()) + buffer;
}

std::string FloatToStrGeneral(double value, char decimalSeparator) {
    if (std::isnan(value)) {
        return "NAN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "INF" : "-INF";
    }
    // Catches negative zero as well, which gives "0" without a sign.
    if (value == 0.0) {
        return "0";
    }
    char buffer[64];
    // 15 significant digits: one before the point, fourteen after.
    std::snprintf(buffer, sizeof buffer, "%.14e", std::fabs(value));
    std::string text = buffer;
    std::size_t ePos = text.find('e');
    // Read from the rounded text, so a carry is included: 999.9999999999999 prints as
    // 1.00000000000000e+03 and comes out as "1000".
    int exponent = std::stoi(text.substr(ePos + 1));
    // Skips the character at index 1, the separator snprintf wrote, so the C locale's choice of it
    // does not reach the result.
    std::string digits = text.substr(0, 1) + text.substr(2, ePos - 2);
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }
    std::string out = value < 0 ? "-" : "";
    // Plain notation from 0.00001 up to 15 integer digits; beyond that, 1e15 becomes "1E15" and
    // 0.0000015 becomes "1.5E-6".
    if (exponent >= -5 && exponent < 15) {
        if (exponent < 0) {
            out += "0";
            out += decimalSeparator;
            // 0.00125 has exponent -3 and digits "125": two zeros go in between, giving "0.00125".
            out += std::string(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            auto intDigits = static_cast<std::size_t>(exponent + 1);
            // Restores the zeros stripped above: 1500 has digits "15" and four integer places, so
            // two zeros are added.
            if (digits.size() <= intDigits) {
                out += digits + std::string(intDigits - digits.size(), '0');
            } else {
                out += digits.substr(0, intDigits);
                out += decimalSeparator;
                out += digits.substr(intDigits);
            }
        }
    } else {
        out += digits.substr(0, 1);
        if (digits.size() > 1) {
            out += decimalSeparator;
            out += digits.substr(1);
        }
        out += "E";
        if (exponent < 0) {
            out += "-";
        }
        out += std::to_string(std::abs(exponent));
    }
    return out;
}

std::string FloatToStrGeneral(double value) {
    return FloatToStrGeneral(value, LocaleDecimalSeparator());
}

// Gives '.' when the locale's separator is not a single ASCII character, since the callers work
// with one char.
char LocaleDecimalSeparator() {
    QString sep = QLocale::system().decimalPoint();
    return sep.size() == 1 && sep.at(0).unicode() < 128 ? static_cast<char>(sep.at(0).unicode())
                                                        : '.';
}

char LocaleTimeSeparator() {
    // The character that follows the hours in the locale's short time format.
    QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
    for (qsizetype i = 0; i + 1 < format.size(); ++i) {
        QChar c = format.at(i);
        // True at the last letter of the hours: in "HH:mm" the first H is passed over and the
        // second yields ':'. Only this first place is looked at; a letter, digit, blank or
        // non-ASCII character there leads to the default.
        if ((c == u'h' || c == u'H') && format.at(i + 1) != c) {
            QChar sep = format.at(i + 1);
            if (sep.unicode() < 128 && !sep.isLetterOrNumber() && sep != u' ') {
                return static_cast<char>(sep.unicode());
            }
            break;
        }
    }
    return ':';
}

// Builds a request with a single OK button and hands it to the caller's seam; an exception from
// show passes through.
void ShowErrorMessage(DialogSeam& dialogs, const std::string& text) {
    DialogRequest request;
    request.kind = DialogKind::Error;
    request.caption = "Error";
    request.text = text;
    request.buttons = {DialogButton::OK};
    dialogs.show(request);
}

} // namespace granolux
