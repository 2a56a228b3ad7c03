#include "platform/dbase/FieldCodec.h"

#include "platform/base/Ascii.h"
#include "platform/base/Calendar.h"

#include "platform/dbase/DatabaseError.h"
#include "platform/dbase/ShapelibFile.h"

#include <QLocale>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace granolux::dbf {
namespace {

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

[[noreturn]] void refuse(const std::string& text, const std::string& what,
                         const FieldLayout& field) {
    throw EDatabaseError(quoted(text) + " " + what + " field " + quoted(field.name));
}

// NULs count as blanks at both ends. A text of nothing else comes back empty, which the callers
// treat as no value.
std::string trimBlanks(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\0')) {
        ++begin;
    }
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\0')) {
        --end;
    }
    return text.substr(begin, end - begin);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// True for an empty text as well, so callers check the length themselves.
bool allDigits(const std::string& text) {
    for (char c : text) {
        if (!isDigit(c)) {
            return false;
        }
    }
    return true;
}

// yyyymmdd of a real calendar date, or -1.
int parseDate(const std::string& text) {
    std::string digits;
    if (text.size() == 8 && allDigits(text)) {
        digits = text;
    } else if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
        digits = text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2);
        if (!allDigits(digits)) {
            return -1;
        }
    } else {
        return -1;
    }
    const int year = std::atoi(digits.substr(0, 4).c_str());
    const int month = std::atoi(digits.substr(4, 2).c_str());
    const int day = std::atoi(digits.substr(6, 2).c_str());
    if (!IsCalendarDate(year, month, day)) {
        return -1;
    }
    return year * 10000 + month * 100 + day;
}

// A number taken apart so that two spellings compare equal digit by digit: "007.50" and "7.5" both
// have integer "7" and fraction "5". For zero both parts are empty.
struct DecimalText {
    bool negative = false;
    std::string integer;  // without leading zeros
    std::string fraction; // without trailing zeros
    bool exponent = false;
    std::string normalized; // with "." as separator, for strtod
};

// Accepts "." beside the given separator, so with ',' both "1,5" and "1.5" are read. There is no
// digit grouping: in "1.234,5" the comma is left over and the text is refused. When the result is
// false, out may be partly filled and must not be used.
bool parseDecimal(const std::string& text, char separator, DecimalText& out) {
    std::size_t i = 0;
    std::string normalized;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        out.negative = text[i] == '-';
        normalized += text[i];
        ++i;
    }
    std::string integer;
    std::string fraction;
    while (i < text.size() && isDigit(text[i])) {
        integer += text[i++];
    }
    if (i < text.size() && (text[i] == '.' || text[i] == separator)) {
        ++i;
        while (i < text.size() && isDigit(text[i])) {
            fraction += text[i++];
        }
    }
    // Digits on one side are enough: "5." and ".5" pass, while "." and "-" do not.
    if (integer.empty() && fraction.empty()) {
        return false;
    }
    normalized += (integer.empty() ? "0" : integer) + "." + (fraction.empty() ? "0" : fraction);
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::string exponent = "e";
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            exponent += text[i++];
        }
        const std::size_t digitsStart = i;
        while (i < text.size() && isDigit(text[i])) {
            exponent += text[i++];
        }
        // An "e" without digits after it, as in "1e" or "1e+", is refused.
        if (i == digitsStart) {
            return false;
        }
        out.exponent = true;
        normalized += exponent;
    }
    if (i != text.size()) {
        return false;
    }
    const std::size_t firstNonZero = integer.find_first_not_of('0');
    out.integer = firstNonZero == std::string::npos ? "" : integer.substr(firstNonZero);
    const std::size_t lastNonZero = fraction.find_last_not_of('0');
    out.fraction = lastNonZero == std::string::npos ? "" : fraction.substr(0, lastNonZero + 1);
    out.normalized = normalized;
    return true;
}

// The digits of a number as printf wrote it, in the form parseDecimal gives.
DecimalText canonical(const std::string& formatted) {
    DecimalText d;
    // The result can be ignored, because "%.*f" of a finite number always yields text that parses.
    parseDecimal(formatted, '.', d);
    return d;
}

// Expects text already trimmed and not empty. With width 5 and 2 decimals, "12.5" is stored as
// "12.50", "1.234" has too many decimals, and "123.45" is exact but needs 6 characters and does
// not fit.
FieldValue convertNumber(const FieldLayout& field, const std::string& text, char separator) {
    DecimalText d;
    if (!parseDecimal(text, separator, d)) {
        refuse(text, "is not a valid number for", field);
    }
    double value = ::strtod_l(d.normalized.c_str(), nullptr, CLocale());
    // An exponent can exceed what a double holds: "1e999" parses, but becomes infinity.
    if (!std::isfinite(value)) {
        refuse(text, "is not a valid number for", field);
    }
    if (value == 0) {
        value = 0; // no "-0"
    }
    // Trailing zeros are gone by now, so "1.500" passes in a field with 1 decimal. With an
    // exponent the written digits do not show how many decimals are needed, so the exactness test
    // below decides.
    if (!d.exponent && d.fraction.size() > static_cast<std::size_t>(field.decimals)) {
        throw EDatabaseError(quoted(text) + " has more decimals than field " + quoted(field.name) +
                             " holds (" + std::to_string(field.decimals) + ")");
    }
    char buffer[400];
    {
        // snprintf follows the thread's locale and could write a decimal comma. The scope holds
        // the C locale just for this call.
        CLocaleScope c;
        std::snprintf(buffer, sizeof buffer, "%.*f", field.decimals, value);
    }
    const std::string formatted = buffer;
    const DecimalText stored = canonical(formatted);
    // Finds digits lost in the double or in rounding: "9007199254740993" comes back ending in 2
    // and is refused. With an exponent the spellings differ anyway, so values are compared: with 0
    // decimals "1.5e1" gives "15" and passes, "1.5e0" gives "2" and fails.
    const bool exact = d.exponent ? ::strtod_l(buffer, nullptr, CLocale()) == value
                                  : (stored.integer == d.integer && stored.fraction == d.fraction);
    if (!exact) {
        throw EDatabaseError(quoted(text) + " has more digits than field " + quoted(field.name) +
                             " can hold exactly");
    }
    // The sign and the decimal point take up width too.
    if (formatted.size() > static_cast<std::size_t>(field.width)) {
        throw EDatabaseError(quoted(text) + " does not fit in field " + quoted(field.name) + " (" +
                             std::to_string(field.width) + " characters)");
    }
    FieldValue v;
    v.kind = FieldValue::Kind::Number;
    v.number = value;
    v.text = formatted;
    return v;
}

std::string upper(const std::string& text) {
    return AsciiUpper(text);
}

} // namespace

bool IsWritableType(char type) {
    return type == 'C' || type == 'N' || type == 'F' || type == 'D' || type == 'L';
}

FieldValue ConvertText(const FieldLayout& field, const std::string& text, char separator) {
    if (!IsWritableType(field.type)) {
        throw EDatabaseError("Field " + quoted(field.name) + " of type '" +
                             std::string(1, field.type) + "' cannot be changed");
    }
    // Must come before trimming, as trimBlanks would silently drop a NUL at either end.
    if (text.find('\0') != std::string::npos) {
        throw EDatabaseError("A text for field " + quoted(field.name) + " holds a NUL character");
    }
    FieldValue v;
    if (field.type == 'C') {
        // Counts bytes, trailing blanks included: "AB" followed by three blanks is too long for
        // width 4.
        if (text.size() > static_cast<std::size_t>(field.width)) {
            throw EDatabaseError(quoted(text) + " is too long for field " + quoted(field.name) +
                                 " (" + std::to_string(field.width) + " characters at most)");
        }
        std::string shown = text;
        // Once stored, trailing blanks cannot be told from padding, so they are dropped here just
        // as DecodeField drops them. Leading blanks are kept.
        while (!shown.empty() && shown.back() == ' ') {
            shown.pop_back();
        }
        v.kind = shown.empty() ? FieldValue::Kind::Blank : FieldValue::Kind::Text;
        v.text = shown;
        return v;
    }
    const std::string trimmed = trimBlanks(text);
    if (trimmed.empty()) {
        return v; // blank
    }
    switch (field.type) {
    case 'N':
    case 'F':
        return convertNumber(field, trimmed, separator);
    case 'D': {
        const int date = parseDate(trimmed);
        if (date < 0) {
            refuse(text, "is not a valid date for", field);
        }
        v.kind = FieldValue::Kind::Date;
        v.date = date;
        char shown[16];
        // Takes yyyymmdd apart again: 20240229 / 10000 is 2024, 202402 % 100 is 2, and 20240229 %
        // 100 is 29.
        std::snprintf(shown, sizeof shown, "%04d-%02d-%02d", date / 10000, date / 100 % 100,
                      date % 100);
        v.text = shown;
        return v;
    }
    default: { // 'L'
        const std::string u = upper(trimmed);
        if (u == "T" || u == "TRUE" || u == "Y" || u == "YES") {
            v.logical = 'T';
        } else if (u == "F" || u == "FALSE" || u == "N" || u == "NO") {
            // A question mark is how dBase writes an undecided logical value; it gives the same
            // result as an empty text.
            v.logical = 'F';
        } else if (u == "?") {
            return v;
        } else {
            refuse(text, "is not a valid logical value for", field);
        }
        v.kind = FieldValue::Kind::Logical;
        v.text = v.logical == 'T' ? "True" : "False";
        return v;
    }
    }
}

// bytes points at the field itself inside the record, without a closing NUL, and must have
// field.width readable bytes.
std::string DecodeField(const FieldLayout& field, const char* bytes) {
    const std::string raw(bytes, static_cast<std::size_t>(field.width));
    switch (field.type) {
    case 'C': {
        std::size_t end = raw.size();
        while (end > 0 && (raw[end - 1] == ' ' || raw[end - 1] == '\0')) {
            --end;
        }
        return raw.substr(0, end);
    }
    case 'N':
    case 'F': {
        const std::string t = trimBlanks(raw);
        // Asterisks are how dBase marks a number too large for its field; they are shown as empty.
        // A blank field ends here too, since an empty text also gives npos.
        return t.find_first_not_of('*') == std::string::npos ? std::string() : t;
    }
    case 'D': {
        if (raw.find_first_not_of(" 0") == std::string::npos) {
            return {};
        }
        // Only digits are checked, not the calendar: "20241345" is shown as "2024-13-45", and
        // StoredValueValid is what reports it.
        if (raw.size() == 8 && allDigits(raw)) {
            return raw.substr(0, 4) + "-" + raw.substr(4, 2) + "-" + raw.substr(6, 2);
        }
        return trimBlanks(raw);
    }
    case 'L':
        switch (raw[0]) {
        case 'T':
        case 't':
        case 'Y':
        case 'y':
            return "True";
        case 'F':
        case 'f':
        case 'N':
        case 'n':
            return "False";
        default:
            return {};
        }
    case 'I':
    case '+':
        // Four bytes are a signed binary number, lowest byte first: FE FF FF FF gives -2. Any
        // other width is shown as text.
        if (field.width == 4) {
            const auto* b = reinterpret_cast<const unsigned char*>(bytes);
            const std::uint32_t u =
                b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
            return std::to_string(static_cast<std::int32_t>(u));
        }
        [[fallthrough]];
    default: {
        std::string t = trimBlanks(raw);
        for (char& c : t) {
            // The cast matters where char is signed: without it, bytes from 0x80 up would be
            // negative and accented letters would turn into "?".
            if (static_cast<unsigned char>(c) < 0x20) {
                c = '?';
            }
        }
        return t;
    }
    }
}

// Blank values and asterisks count as valid. *why is written only when the result is false, and
// must not be null then.
bool StoredValueValid(const FieldLayout& field, const char* bytes, std::string* why) {
    const std::string raw(bytes, static_cast<std::size_t>(field.width));
    switch (field.type) {
    case 'N':
    case 'F': {
        const std::string t = trimBlanks(raw);
        DecimalText d;
        // Stored numbers use a point whatever the system's separator is. d only receives the
        // parts; just the result counts.
        if (t.find_first_not_of('*') == std::string::npos || parseDecimal(t, '.', d)) {
            return true;
        }
        *why = "'" + t + "' is not a number";
        return false;
    }
    case 'D':
        if (raw.find_first_not_of(" 0") == std::string::npos || parseDate(raw) >= 0) {
            return true;
        }
        *why = "'" + raw + "' is not a date";
        return false;
    case 'L':
        // strchr also finds the NUL that ends its list, so a NUL byte has to be excluded
        // separately.
        if (std::strchr("TtFfYyNn? ", raw[0]) != nullptr && raw[0] != '\0') {
            return true;
        }
        *why = "'" + raw + "' is not a logical value";
        return false;
    default:
        return true;
    }
}

// The shown text can be longer than the stored bytes: 8 digits become yyyy-mm-dd, and one letter
// becomes "False".
int DisplayWidth(const FieldLayout& field) {
    switch (field.type) {
    case 'D':
        return 10;
    case 'L':
        return 5;
    default:
        return field.width;
    }
}

char SystemDecimalSeparator() {
    const QString point = QLocale::system().decimalPoint();
    // The separator is passed on as a single char, so a decimal point that is longer or not ASCII
    // falls back to ".".
    if (point.size() == 1 && point.at(0).unicode() < 0x80) {
        return static_cast<char>(point.at(0).unicode());
    }
    return '.';
}

} // namespace granolux::dbf
