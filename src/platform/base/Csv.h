#pragma once
// CSV as spreadsheets read it: a field is quoted when it holds a comma, a quote or a line
// break, or begins or ends with a blank (which would otherwise be trimmed); quotes doubled.
#include <string>

namespace granolux {

inline void AppendCsvField(std::string& line, const std::string& value) {
    bool quote = !value.empty() && (value.front() == ' ' || value.back() == ' ');
    for (char c : value) {
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            quote = true;
        }
    }
    if (!quote) {
        line += value;
        return;
    }
    line += '"';
    for (char c : value) {
        if (c == '"') {
            line += '"';
        }
        line += c;
    }
    line += '"';
}

} // namespace granolux
