#pragma once
// The proleptic Gregorian calendar of the log's dates and the tools' date options.
#include <optional>
#include <string_view>

namespace granolux {

constexpr bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}
// 28 to 31; 0 for a month outside 1 to 12.
int DaysInMonth(int year, int month);
// A real day of years 1 to 9999.
bool IsCalendarDate(int year, int month, int day);
// "yyyy-mm-dd" (or, with compact, also "yyyymmdd") of a real day as yyyymmdd; none otherwise.
std::optional<int> ParseDate(std::string_view text, bool compact = false);

} // namespace granolux
