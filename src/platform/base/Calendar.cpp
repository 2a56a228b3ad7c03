/*
 * Checks dates by the calendar and packs them into one integer: ParseDate reduces both spellings
 * to eight digits, and IsCalendarDate, resting on DaysInMonth, decides whether the day exists.
 */
#include "platform/base/Calendar.h"

#include <string>

namespace granolux {
namespace {

bool digits(std::string_view text) {
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return !text.empty();
}

// Expects text that digits() has accepted; with at most four digits per call here, value cannot
// overflow.
int number(std::string_view text) {
    int value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

int DaysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        return 0;
    }
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool IsCalendarDate(int year, int month, int day) {
    // A month outside 1 to 12 fails here too, as DaysInMonth gives 0 and day must be at least 1.
    return year >= 1 && year <= 9999 && day >= 1 && day <= DaysInMonth(year, month);
}

std::optional<int> ParseDate(std::string_view text, bool compact) {
    std::string ymd;
    if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
        ymd = std::string(text.substr(0, 4)) + std::string(text.substr(5, 2)) +
              std::string(text.substr(8, 2));
    } else if (compact && text.size() == 8) {
        ymd = std::string(text);
    } else {
        return std::nullopt;
    }
    if (!digits(ymd)) {
        return std::nullopt;
    }
    const std::string_view v(ymd);
    const int year = number(v.substr(0, 4));
    const int month = number(v.substr(4, 2));
    const int day = number(v.substr(6, 2));
    if (!IsCalendarDate(year, month, day)) {
        return std::nullopt;
    }
    // 2024-02-29 gives 20240000 + 200 + 29 = 20240229, so results sort by date.
    return year * 10000 + month * 100 + day;
}

} // namespace granolux
