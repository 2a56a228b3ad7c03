#pragma once
// Texts in and out of the fields of a record. A text set into a field is converted to the
// field's own type here, and refused with a message naming the field and the text, before
// shapelib's typed writers see it: shapelib's string writer stores 0 for a numeric or date
// field it cannot read and still reports success.
#include "platform/dbase/DbfLayout.h"

#include <string>

namespace granolux::dbf {

// A value ready for the writer of its field type.
struct FieldValue {
    enum class Kind { Blank, Text, Number, Date, Logical };
    Kind kind = Kind::Blank;
    std::string text; // the text the field shows once the value is stored
    double number = 0;
    int date = 0; // yyyymmdd
    char logical = 'F';
};

// Whether this layer can write fields of the type (C, N, F, D, L).
bool IsWritableType(char type);

// Converts a text for the field. C: at most width bytes, kept as given. N and F: a decimal
// number (the "." or the locale's separator, optional exponent) that the field's width and
// decimals hold exactly. D: "yyyymmdd" or "yyyy-mm-dd", a real calendar date. L: T, F, Y, N,
// True, False, Yes, No (any case). Blanks alone make an empty value. Raises EDatabaseError.
FieldValue ConvertText(const FieldLayout& field, const std::string& text,
                       char localeDecimalSeparator);

// The text of a stored field (field.width bytes): C without trailing blanks (leading ones
// kept), N and F trimmed, D as "yyyy-mm-dd", L as "True"/"False", empty values as "".
std::string DecodeField(const FieldLayout& field, const char* bytes);

// Whether stored bytes are a value the field's type allows; why says what is wrong.
bool StoredValueValid(const FieldLayout& field, const char* bytes, std::string* why);

// Characters a grid column needs for the field's texts.
int DisplayWidth(const FieldLayout& field);

// The locale's decimal separator as the program's number conversions use it.
char SystemDecimalSeparator();

} // namespace granolux::dbf
