#include "reports/ReportData.h"

#include "platform/base/Ascii.h"
#include "core/UDF.h"
#include "platform/base/Csv.h"
#include "platform/dbase/CreateTable.h"
#include "platform/dbase/DatabaseError.h"
#include "platform/dbase/FileIO.h"
#include "platform/dbase/RecordScanner.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace granolux::reports {

// --- Calendar ------------------------------------------------------------------------------

int DayNumber(int year, int month, int day) {
    // Days from civil (proleptic Gregorian), after H. Hinnant's algorithm.
    year -= month <= 2 ? 1 : 0;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yoe = year - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilDate(int dayNumber, int& year, int& month, int& day) {
    const int z = dayNumber + 719468;
    const int era = (z >= 0 ? z : z - 146096) / 146097;
    const int doe = z - era * 146097;
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

namespace {

bool realDate(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) {
        return false;
    }
    int y = 0;
    int m = 0;
    int d = 0;
    CivilDate(DayNumber(year, month, day), y, m, d);
    return y == year && m == month && d == day;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

} // namespace

std::string DateText(int dayNumber) {
    int y = 0;
    int m = 0;
    int d = 0;
    CivilDate(dayNumber, y, m, d);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    return text;
}

std::string DateTimeText(std::int64_t wallSeconds) {
    const auto day = static_cast<int>(floorDiv(wallSeconds, 86400));
    const auto second = static_cast<int>(wallSeconds - std::int64_t{day} * 86400);
    char text[48];
    std::snprintf(text, sizeof text, " %02d:%02d:%02d", second / 3600, second / 60 % 60,
                  second % 60);
    return DateText(day) + text;
}

std::optional<int> ParseDate(const std::string& text) {
    int y = 0;
    int m = 0;
    int d = 0;
    char tail = 0;
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' ||
        std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || !realDate(y, m, d)) {
        return std::nullopt;
    }
    return DayNumber(y, m, d);
}

// --- Records -------------------------------------------------------------------------------

bool ParseWeight(const char* text, std::size_t size, double& value) {
    std::size_t begin = 0;
    std::size_t end = size;
    while (begin < end && text[begin] == ' ') {
        ++begin;
    }
    while (end > begin && text[end - 1] == ' ') {
        --end;
    }
    // The common case, digits with an optional sign and fraction, without a library call.
    std::size_t i = begin;
    bool negative = false;
    if (i < end && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t whole = 0;
    std::int64_t scale = 1;
    int digits = 0;
    bool point = false;
    bool simple = true;
    for (; i < end; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            if (digits < 17) {
                whole = whole * 10 + (c - '0');
                if (point) {
                    scale *= 10;
                }
            } else {
                simple = false;
            }
            ++digits;
        } else if ((c == '.' || c == ',') && !point) {
            point = true;
        } else {
            simple = false;
            break;
        }
    }
    if (simple) {
        if (digits == 0) {
            return false;
        }
        value = static_cast<double>(whole) / static_cast<double>(scale);
        if (negative) {
            value = -value;
        }
        return true;
    }
    const std::string rest(text + begin, end - begin);
    return TryStrToFloat(rest, value, '.') ||
           (rest.find(',') != std::string::npos && TryStrToFloat(rest, value, ','));
}

std::string LeftOut::text() const {
    if (total() == 0) {
        return {};
    }
    std::string parts;
    auto part = [&parts](std::int64_t n, const char* what) {
        if (n > 0) {
            parts += (parts.empty() ? "" : ", ") + std::to_string(n) + " " + what;
        }
    };
    part(deleted, "deleted");
    part(notNumber, "with a weight that is not a number");
    part(siloOutside, "of a silo outside 1 to 8");
    part(badTime, "with an unreadable date or time");
    return std::to_string(total()) + (total() == 1 ? " record" : " records") +
           " left out: " + parts + ".";
}

std::size_t Summary::bytes() const {
    std::size_t n = sizeof(Summary);
    for (const auto& s : silos) {
        n += s.hours.capacity() * sizeof(HourSummary);
    }
    return n;
}

namespace {

const dbf::FieldLayout& findField(const dbf::Layout& layout, const char* name,
                                  const std::string& path) {
    for (const auto& f : layout.fields) {
        if (EqualsNoCase(f.name, name)) {
            return f;
        }
    }
    throw EDatabaseError("'" + path + "' is not a weight log: it has no field '" + name + "'");
}

// Two-digit number at p, or -1.
int twoDigits(const char* p) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') {
        return -1;
    }
    return (p[0] - '0') * 10 + (p[1] - '0');
}

// Seconds of the day from "hh:mm:ss" (any one-character separator, blanks around), or -1.
int timeOfDay(const char* p, int width) {
    int b = 0;
    while (b < width && p[b] == ' ') {
        ++b;
    }
    int e = width;
    while (e > b && p[e - 1] == ' ') {
        --e;
    }
    if (e - b != 8 || p[b + 2] != p[b + 5] || (p[b + 2] >= '0' && p[b + 2] <= '9')) {
        return -1;
    }
    const int h = twoDigits(p + b);
    const int m = twoDigits(p + b + 3);
    const int s = twoDigits(p + b + 6);
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) {
        return -1;
    }
    return h * 3600 + m * 60 + s;
}

// Day number of "yyyymmdd" or "yyyy-mm-dd" (blanks around), or nullopt.
std::optional<int> dateField(const char* p, int width) {
    char digits[8];
    int n = 0;
    int other = 0;
    for (int i = 0; i < width; ++i) {
        const char c = p[i];
        if (c >= '0' && c <= '9') {
            if (n == 8) {
                return std::nullopt;
            }
            digits[n++] = c;
        } else if (c != ' ') {
            if (c != '-' || ++other > 2) {
                return std::nullopt;
            }
        }
    }
    if (n != 8) {
        return std::nullopt;
    }
    const int y = twoDigits(digits) * 100 + twoDigits(digits + 2);
    const int m = twoDigits(digits + 4);
    const int d = twoDigits(digits + 6);
    if (!realDate(y, m, d)) {
        return std::nullopt;
    }
    return DayNumber(y, m, d);
}

int siloField(const char* p, int width) {
    int value = -1;
    for (int i = 0; i < width; ++i) {
        const char c = p[i];
        if (c == ' ') {
            if (value >= 0) {
                // blanks after the number are allowed, nothing else
                for (int j = i; j < width; ++j) {
                    if (p[j] != ' ') {
                        return -1;
                    }
                }
                break;
            }
            continue;
        }
        if (c < '0' || c > '9') {
            return -1;
        }
        value = (value < 0 ? 0 : value) * 10 + (c - '0');
        if (value > 1000) {
            return -1;
        }
    }
    return value;
}

} // namespace

SummaryBuilder::SummaryBuilder(const dbf::Layout& layout, const std::string& path,
                               Summary& summary)
    : summary_(summary), date_(findField(layout, dbf::LogDateField, path)),
      time_(findField(layout, dbf::LogTimeField, path)),
      silo_(findField(layout, dbf::LogSiloField, path)),
      weight_(findField(layout, dbf::LogWeightField, path)) {}

void SummaryBuilder::add(const char* record) {
    ++summary_.records;
    if (record[0] == '*') {
        ++summary_.leftOut.deleted;
        return;
    }
    const int silo = siloField(record + silo_.offset, silo_.width);
    if (silo < 1 || silo > SiloCount) {
        ++summary_.leftOut.siloOutside;
        return;
    }
    double weight = 0;
    if (!ParseWeight(record + weight_.offset, static_cast<std::size_t>(weight_.width), weight)) {
        ++summary_.leftOut.notNumber;
        return;
    }
    const char* date = record + date_.offset;
    const auto dateWidth = static_cast<std::size_t>(date_.width);
    if (!lastDateValid_ || lastDateBytes_.size() != dateWidth ||
        std::memcmp(lastDateBytes_.data(), date, dateWidth) != 0) {
        const auto day = dateField(date, date_.width);
        if (!day) {
            ++summary_.leftOut.badTime;
            return;
        }
        lastDateBytes_.assign(date, dateWidth);
        lastDay_ = *day;
        lastDateValid_ = true;
    }
    const int second = timeOfDay(record + time_.offset, time_.width);
    if (second < 0) {
        ++summary_.leftOut.badTime;
        return;
    }
    reading(silo, std::int64_t{lastDay_} * 86400 + second, weight);
}

void SummaryBuilder::reading(int silo, std::int64_t wallSeconds, double weight) {
    SiloHistory& history = summary_.silos[static_cast<std::size_t>(silo - 1)];
    const auto hour = static_cast<std::int32_t>(floorDiv(wallSeconds, 3600));
    double rise = 0;
    double fall = 0;
    double noise = 0;
    if (history.seen) {
        const double change = weight - history.lastWeight;
        if (change >= summary_.threshold && change > 0) {
            rise = change;
        } else if (change > 0) {
            noise = change;
        } else {
            fall = -change;
        }
    }
    history.seen = true;
    history.lastWeight = weight;
    history.lastTime = wallSeconds;

    auto& hours = history.hours;
    HourSummary* entry = nullptr;
    if (hours.empty() || hours.back().hour < hour) {
        hours.push_back(HourSummary{});
        entry = &hours.back();
    } else if (hours.back().hour == hour) {
        entry = &hours.back();
    } else {
        // The clock went back (a correction, or a day entered by hand): rare, so a search.
        auto at = std::lower_bound(hours.begin(), hours.end(), hour,
                                   [](const HourSummary& h, std::int32_t v) { return h.hour < v; });
        if (at == hours.end() || at->hour != hour) {
            at = hours.insert(at, HourSummary{});
        }
        entry = &*at;
    }
    if (entry->count == 0) {
        entry->hour = hour;
        entry->first = weight;
        entry->min = weight;
        entry->max = weight;
    }
    ++entry->count;
    entry->min = std::min(entry->min, weight);
    entry->max = std::max(entry->max, weight);
    entry->last = weight;
    entry->lastTime = wallSeconds;
    entry->rises += rise;
    entry->falls += fall;
    entry->noise += noise;
}

// --- Daily table and forecast --------------------------------------------------------------

std::vector<DayFigures> DailyFigures(const Summary& summary, const std::vector<int>& silos,
                                     int fromDay, int toDay) {
    std::vector<int> chosen = silos;
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    std::vector<DayFigures> out;
    for (int n : chosen) {
        if (n < 1 || n > SiloCount) {
            continue;
        }
        const auto& hours = summary.silo(n).hours;
        auto it = std::lower_bound(hours.begin(), hours.end(), std::int64_t{fromDay} * 24,
                                   [](const HourSummary& h, std::int64_t v) { return h.hour < v; });
        DayFigures* day = nullptr;
        double noise = 0;
        auto finish = [&] {
            if (day != nullptr) {
                day->used = std::max(0.0, day->used - noise);
            }
        };
        for (; it != hours.end(); ++it) {
            const auto d = static_cast<int>(floorDiv(it->hour, 24));
            if (d > toDay) {
                break;
            }
            if (day == nullptr || day->day != d) {
                finish();
                out.push_back(DayFigures{});
                day = &out.back();
                day->silo = n;
                day->day = d;
                day->first = it->first;
                day->min = it->min;
                day->max = it->max;
                noise = 0;
            }
            day->min = std::min(day->min, it->min);
            day->max = std::max(day->max, it->max);
            day->last = it->last;
            day->delivered += it->rises;
            day->used += it->falls;
            noise += it->noise;
            day->readings += it->count;
        }
        finish();
    }
    return out;
}

namespace {

std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::string fixed1(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace

std::string DailyCsv(const std::vector<DayFigures>& days,
                     const std::array<std::string, SiloCount>& names) {
    std::string csv = "Silo,Name,Date,First,Minimum,Maximum,Last,Delivered,Used,Readings\r\n";
    for (const auto& d : days) {
        std::string line = std::to_string(d.silo) + ",";
        AppendCsvField(line, names.at(static_cast<std::size_t>(d.silo - 1)));
        line += "," + DateText(d.day) + "," + number(d.first) + "," + number(d.min) + "," +
                number(d.max) + "," + number(d.last) + "," + number(d.delivered) + "," +
                number(d.used) + "," + std::to_string(d.readings) + "\r\n";
        csv += line;
    }
    return csv;
}

Forecast MakeForecast(const Summary& summary, int silo, std::optional<double> lowLevel) {
    Forecast f;
    f.silo = silo;
    const SiloHistory& history = summary.silo(silo);
    if (!history.seen || history.hours.empty()) {
        return f;
    }
    f.seen = true;
    f.lastWeight = history.lastWeight;
    f.lastTime = history.lastTime;
    const auto lastDay = static_cast<int>(floorDiv(history.lastTime, 86400));
    const auto firstDay = static_cast<int>(floorDiv(history.hours.front().hour, 24));
    auto average = [&](int days) -> std::optional<double> {
        const int from = lastDay - days + 1;
        const int covered = std::min(days, lastDay - std::max(from, firstDay) + 1);
        if (covered <= 0) {
            return std::nullopt;
        }
        double used = 0;
        for (const auto& d : DailyFigures(summary, {silo}, from, lastDay)) {
            used += d.used;
        }
        return used / covered;
    };
    f.use7 = average(7);
    f.use30 = average(30);
    const double rate = f.use7.value_or(0) > 0 ? *f.use7 : f.use30.value_or(0);
    if (rate <= 0) {
        return f;
    }
    auto dayAfter = [&](double days) {
        return static_cast<int>(
            floorDiv(history.lastTime + static_cast<std::int64_t>(std::floor(days * 86400)), 86400));
    };
    f.daysToEmpty = std::max(0.0, history.lastWeight / rate);
    f.emptyDay = dayAfter(*f.daysToEmpty);
    if (lowLevel) {
        f.daysToLow = std::max(0.0, (history.lastWeight - *lowLevel) / rate);
        f.lowDay = dayAfter(*f.daysToLow);
    }
    return f;
}

std::string ForecastCsv(const std::vector<Forecast>& rows,
                        const std::array<std::string, SiloCount>& names) {
    std::string csv = "Silo,Name,Last reading,Weight,Use a day (7 days),Use a day (30 days),"
                      "Low level on,Days to low level,Empty on,Days to empty\r\n";
    auto opt = [](const std::optional<double>& v) { return v ? fixed1(*v) : std::string(); };
    for (const auto& f : rows) {
        std::string line = std::to_string(f.silo) + ",";
        AppendCsvField(line, names.at(static_cast<std::size_t>(f.silo - 1)));
        if (!f.seen) {
            csv += line + ",,,,,,,,\r\n";
            continue;
        }
        line += "," + DateTimeText(f.lastTime) + "," + number(f.lastWeight) + "," + opt(f.use7) +
                "," + opt(f.use30) + ",";
        if (!f.useSeen()) {
            line += "no use seen,,no use seen,";
        } else {
            line += (f.lowDay ? DateText(*f.lowDay) : std::string()) + "," + opt(f.daysToLow) +
                    "," + DateText(*f.emptyDay) + "," + opt(f.daysToEmpty);
        }
        csv += line + "\r\n";
    }
    return csv;
}

std::optional<double> SettingNumber(const std::string& text) {
    double value = 0;
    if (ParseWeight(text.data(), text.size(), value) && std::isfinite(value)) {
        return value;
    }
    return std::nullopt;
}

} // namespace granolux::reports
