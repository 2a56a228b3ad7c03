#pragma once
// Shared routines of the program: text and number conversions, the error box.
#include <cstddef>
#include <cstdint>
#include <string>

namespace granolux {

// The text with every space character (0x20) removed; tabs and all else stay.
std::string RemoveSpaces(const std::string& text);

// Decimal text to a number: blanks around ignored, optional sign, digits with at most one
// decimal separator of the locale, at least one digit, optional exponent. Anything else
// raises EConvertError "'%s' is not a valid floating point value".
double StrToFloat(const std::string& text);
// The same with an explicit decimal separator (tests, and callers that know the locale).
double StrToFloat(const std::string& text, char decimalSeparator);
// Like StrToFloat, without raising.
bool TryStrToFloat(const std::string& text, double& value, char decimalSeparator);

// The scale's weight field read as a number, the one rule of every reader of weights (the
// reply decoder, the reports, granolux-logtable): blanks, an optional sign, blanks, digits
// with at most one "." among them, blanks. No "," and no exponent, whatever the locale.
bool WeightFieldValue(const char* text, std::size_t size, double& value);
inline bool WeightFieldValue(const std::string& text, double& value) {
    return WeightFieldValue(text.data(), text.size(), value);
}
// The same number without its blanks ("-   3.5" is "-3.5"); empty when it is not one.
std::string WeightFieldText(const std::string& text);

// Integer text to a 32-bit integer: leading blanks, optional sign, decimal digits or "$" and
// hexadecimal digits, nothing after them. Raises EConvertError
// "'%s' is not a valid integer value".
std::int32_t StrToInt(const std::string& text);

// A real made an integer: nearest, ties to even. Raises EInvalidOp when out of range or NaN.
std::int64_t RoundHalfEven(double value);

// "%0.0f": a whole number, halves away from zero, minus sign when negative.
std::string FormatFloat0(double value);

// The general floating-point text: 15 significant digits, fixed notation for magnitudes of
// 0.00001 and more with at most 15 digits before the separator, scientific otherwise,
// trailing zeros dropped.
std::string FloatToStrGeneral(double value);
std::string FloatToStrGeneral(double value, char decimalSeparator);

// The locale's decimal separator and time separator (one character each).
char LocaleDecimalSeparator();
char LocaleTimeSeparator();

class DialogSeam;

// Modal error box: caption "Error", error icon, one OK button.
void ShowErrorMessage(DialogSeam& dialogs, const std::string& text);

} // namespace granolux
