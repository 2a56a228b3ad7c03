/*
 * Turns weight log records into an hour-by-hour history per silo, and that history into daily
 * figures, forecasts and CSV text. SummaryBuilder checks a record, then adds its reading to one
 * HourSummary and books the change since the reading before as rise, fall or noise. DailyFigures
 * and MakeForecast work from these hours alone and never see the records. Times are wall-clock
 * seconds from 1970-01-01 without a time zone, split into days and hours by floor division. A
 * silo's hours must stay sorted, one entry per hour, because they are searched by bisection.
 */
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
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace granolux::reports {

// --- Calendar ------------------------------------------------------------------------------

int DayNumber(int year, int month, int day) {
    // Days from civil (proleptic Gregorian), after H. Hinnant's algorithm.
    year -= month <= 2 ? 1 : 0;
    // Years run from March here, so the leap day is the last day of its year. 1970-01-01 becomes
    // year 1969 with era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives
    // day 0.
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yoe = year - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of DayNumber, with the same March-based year: mp 0 is March and mp 11 is February,
// so January and February get their calendar year back by the 1 added at the end.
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

// A day the month does not have moves into the next month on the way through DayNumber and back,
// so it no longer matches: 2023-02-30 comes back as 2023-03-02. The range checks come first to
// keep the arithmetic within small numbers.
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

// Rounds down instead of towards zero, so times before 1970 fall into the right day or hour: -1 by
// 86400 gives -1, where plain division gives 0.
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
    // Rounding down keeps second within 0 to 86399 for negative times as well: -1 gives 1969-12-31
    // 23:59:59.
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
    // The final %c matches only when something is left after the day, which makes the count 4
    // instead of 3. That turns down a text of the right length such as "2024-01-5x".
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' ||
        std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || !realDate(y, m, d)) {
        return std::nullopt;
    }
    return DayNumber(y, m, d);
}

// --- Records -------------------------------------------------------------------------------

bool ParseWeight(const char* text, std::size_t size, double& value) {
    return WeightFieldValue(text, size, value);
}

// Names only the reasons that occurred. With 2 deleted and 1 bad time the text is "3 records left
// out: 2 deleted, 1 with an unreadable date or time."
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
        // Capacity, not size, because the memory a vector has reserved is held whether or not it
        // is filled.
        n += s.hours.capacity() * sizeof(HourSummary);
    }
    return n;
}

namespace {

// Returns a reference into layout, so it lasts no longer than layout.fields. A missing field
// throws, which means a SummaryBuilder cannot come into being for a table that lacks one of its
// four fields.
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
    // Exactly eight characters must remain, with the same non-digit in both separator places.
    // "08:15:30" gives 8 * 3600 + 15 * 60 + 30 = 29730.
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
            // A ninth digit ends the parse before it could be written past the end of digits.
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

// Gives the number in the field, or -1 when it is blank or holds anything but one number: " 3 "
// gives 3, "1 2" gives -1. Whether such a silo exists is for the caller to check.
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
        // Stops a wide field full of digits before value can overflow; leading zeros do no harm.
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
    int silo = 0;
    std::int64_t wall = 0;
    double weight = 0;
    if (readingOf(record, silo, wall, weight)) {
        reading(silo, wall, weight);
    }
}

// Counts the record in records and, when it is turned down, in exactly one leftOut counter: the
// first check that fails decides, so a deleted record with a bad silo counts as deleted only. The
// output arguments hold a whole reading only when this returns true, since silo and weight are
// written before the later checks.
bool SummaryBuilder::readingOf(const char* record, int& silo, std::int64_t& wallSeconds,
                               double& weight) {
    ++summary_.records;
    // A dBASE record starts with its deletion mark, '*' for a deleted one.
    if (record[0] == '*') {
        ++summary_.leftOut.deleted;
        return false;
    }
    silo = siloField(record + silo_.offset, silo_.width);
    if (silo < 1 || silo > SiloCount) {
        ++summary_.leftOut.siloOutside;
        return false;
    }
    if (!ParseWeight(record + weight_.offset, static_cast<std::size_t>(weight_.width), weight)) {
        ++summary_.leftOut.notNumber;
        return false;
    }
    const char* date = record + date_.offset;
    const auto dateWidth = static_cast<std::size_t>(date_.width);
    // Neighbouring records mostly share their date, so the bytes of the last good date are kept
    // and a match skips the parsing. A bad date is never stored: it is parsed and counted again
    // each time, and the stored day stays valid.
    if (!lastDateValid_ || lastDateBytes_.size() != dateWidth ||
        std::memcmp(lastDateBytes_.data(), date, dateWidth) != 0) {
        const auto day = dateField(date, date_.width);
        if (!day) {
            ++summary_.leftOut.badTime;
            return false;
        }
        lastDateBytes_.assign(date, dateWidth);
        lastDay_ = *day;
        lastDateValid_ = true;
    }
    const int second = timeOfDay(record + time_.offset, time_.width);
    if (second < 0) {
        ++summary_.leftOut.badTime;
        return false;
    }
    wallSeconds = std::int64_t{lastDay_} * 86400 + second;
    return true;
}

// Rebuilds one silo's history from scratch, so readings must hold all of that silo's readings, not
// just the late ones. The stable sort leaves readings of the same second in the order given, which
// decides the changes between them.
void SummaryBuilder::remake(int silo, std::vector<std::pair<std::int64_t, double>> readings) {
    std::stable_sort(readings.begin(), readings.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The old history has to go first; otherwise the readings would be added to hours that already
    // contain them, and the first one compared with the old last weight. The records and leftOut
    // counts are not touched.
    summary_.silos[static_cast<std::size_t>(silo - 1)] = SiloHistory{};
    for (const auto& [wall, weight] : readings) {
        reading(silo, wall, weight);
    }
    outOfOrder_[static_cast<std::size_t>(silo - 1)] = false;
}

// Adds one reading and books its whole change from the reading before to the hour of the later
// one. With a threshold of 50, going 1000, 990, 1040, 1045 gives a fall of 10, a rise of 50 and
// noise of 5. The first reading has no change.
void SummaryBuilder::reading(int silo, std::int64_t wallSeconds, double weight) {
    SiloHistory& history = summary_.silos[static_cast<std::size_t>(silo - 1)];
    // Changes follow the order of arrival, so a reading older than the last one yields other rises
    // and falls than time order would. The flag marks the silo for that, until remake() has
    // replayed it sorted.
    if (history.seen && wallSeconds < history.lastTime) {
        outOfOrder_[static_cast<std::size_t>(silo - 1)] = true;
    }
    const auto hour = static_cast<std::int32_t>(floorDiv(wallSeconds, 3600));
    double rise = 0;
    double fall = 0;
    double noise = 0;
    if (history.seen) {
        const double change = weight - history.lastWeight;
        // The second condition matters when the threshold is 0 or less: without it a fall would
        // pass as a rise.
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
    // Readings in time order only touch the last entry or append a new one, which keeps hours
    // sorted without a search.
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
    // A count of 0 marks an entry just created. Its hour must be set now, as the sort order rests
    // on it, and min and max need a real weight to start from, or the 0 of a fresh entry could
    // remain as the minimum.
    if (entry->count == 0) {
        entry->hour = hour;
        entry->firstTime = wallSeconds;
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
    // Sorted and without duplicates, so a silo asked for twice gets its rows once and the result
    // is ordered by silo, then day. Numbers outside 1 to SiloCount are skipped.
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
        // Small rises are taken as scatter that also shows up among the falls, so they are taken
        // off the day's use: falls of 100 with noise of 10 leave 90. The use never goes below 0.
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
            // finish() must run before push_back, which may move the rows and leave day dangling,
            // and before noise is cleared for the new day. A day without readings gets no row.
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
            // A change across midnight belongs to the hour of its later reading, so it counts
            // entirely for the later day.
            day->delivered += it->rises;
            day->used += it->falls;
            noise += it->noise;
            day->readings += it->count;
        }
        // The last day has no following day to close it, so its noise is taken off here.
        finish();
    }
    return out;
}

// Puts the local calendar time into the same zone-free seconds as the log's readings, so the two
// can be subtracted. It is not a Unix time.
std::int64_t LocalWallNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    return std::int64_t{DayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday)} * 86400 +
           local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

std::string Figure(double value) {
    // Rounds before printing so that a negative zero can be caught: -0.04 rounds to -0, which
    // would print with its sign.
    double rounded = std::round(value * 10) / 10;
    if (rounded == 0) {
        rounded = 0; // no "-0.0"
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", rounded);
    return text;
}

// Whole weights print without decimals, others with one: 1250 gives "1250", 1250.25 gives
// "1250.3".
std::string WeightFigure(double value) {
    if (std::abs(value - std::round(value)) < 1e-9) {
        char text[64];
        std::snprintf(text, sizeof text, "%.0f", std::round(value) == 0 ? 0.0 : std::round(value));
        return text;
    }
    return Figure(value);
}

std::string DailyCsv(const std::vector<DayFigures>& days,
                     const std::array<std::string, SiloCount>& names) {
    std::string csv = "Silo,Name,Date,First (kg),Minimum (kg),Maximum (kg),Last (kg),"
                      "Delivered (kg),Used (kg),Readings\r\n";
    for (const auto& d : days) {
        std::string line = std::to_string(d.silo) + ",";
        // at() throws for a silo outside 1 to SiloCount; rows made by DailyFigures stay inside
        // that range.
        AppendCsvField(line, names.at(static_cast<std::size_t>(d.silo - 1)));
        line += "," + DateText(d.day) + "," + WeightFigure(d.first) + "," + WeightFigure(d.min) +
                "," + WeightFigure(d.max) + "," + WeightFigure(d.last) + "," +
                WeightFigure(d.delivered) + "," + WeightFigure(d.used) + "," +
                std::to_string(d.readings) + "\r\n";
        csv += line;
    }
    return csv;
}

namespace {

// The use and the time it was observed over. covered is shorter than the window when the log
// begins inside it, which is why a rate divides by covered and not by the window's length.
struct WindowUse {
    double use = 0;
    double covered = 0; // seconds between the readings inside the window
    std::int64_t readings = 0;
};

// The silo's use in the wall-clock window (start, end]: every change between two readings
// counts for the part of its time span inside the window.
WindowUse useIn(const SiloHistory& history, double threshold, std::int64_t start,
                std::int64_t end) {
    const auto& hours = history.hours;
    // Starts at the hour that holds start, as earlier hours end before it. A change reaching in
    // from an earlier hour is still seen, through hours[i - 1] below.
    auto it = std::lower_bound(hours.begin(), hours.end(), floorDiv(start, 3600),
                               [](const HourSummary& h, std::int64_t v) { return h.hour < v; });
    std::size_t i = static_cast<std::size_t>(it - hours.begin());
    double falls = 0;
    double noise = 0;
    WindowUse w;
    auto overlap = [&](std::int64_t from, std::int64_t to) -> double {
        return static_cast<double>(std::max<std::int64_t>(0, std::min(end, to) - std::max(start, from)));
    };
    for (; i < hours.size() && hours[i].firstTime <= end; ++i) {
        const HourSummary& h = hours[i];
        // The change from the reading before, which the builder gave to this hour.
        double entryFall = 0;
        double entryNoise = 0;
        if (i > 0) {
            const HourSummary& prev = hours[i - 1];
            const double change = h.first - prev.last;
            // Must sort changes just as SummaryBuilder::reading does, since the result is taken
            // off the hour's totals further down. A rise of at least the threshold is a delivery
            // and leaves both values at 0.
            if (change > 0 && change < threshold) {
                entryNoise = change;
            } else if (change <= 0) {
                entryFall = -change;
            }
            const double span = static_cast<double>(h.firstTime - prev.lastTime);
            const double in = overlap(prev.lastTime, h.firstTime);
            // Shares the change out evenly over its time: a fall of 20 between 10:00 and 12:00
            // counts as 10 when the window starts at 11:00. Two readings of the same second have
            // no span to divide by, so the change counts whole or not at all.
            const double share = span > 0 ? in / span : (h.firstTime > start ? 1 : 0);
            falls += entryFall * share;
            noise += entryNoise * share;
            w.covered += in;
        }
        const double span = static_cast<double>(h.lastTime - h.firstTime);
        const double in = overlap(h.firstTime, h.lastTime);
        const double share = span > 0 ? in / span : (h.firstTime > start ? 1 : 0);
        // What remains after the entry change happened between the hour's first and last reading
        // and is shared over that span. With falls of 12 and an entry fall of 5, that is 7. The
        // lower limit of 0 absorbs rounding errors of the subtraction.
        falls += std::max(0.0, h.falls - entryFall) * share;
        noise += std::max(0.0, h.noise - entryNoise) * share;
        w.covered += in;
        if (h.lastTime > start) {
            w.readings += h.count;
        }
    }
    w.use = std::max(0.0, falls - noise);
    return w;
}

// Picks the unit by size: 1800 gives "30 min", 5400 gives "1.5 h" and 172800 gives "2.0 days".
std::string span(double seconds) {
    if (seconds < 3600) {
        return std::to_string(static_cast<long long>(std::llround(seconds / 60))) + " min";
    }
    if (seconds < 86400) {
        return Figure(seconds / 3600) + " h";
    }
    return Figure(seconds / 86400) + " days";
}

} // namespace

std::string Forecast::note() const {
    if (!seen) {
        return {};
    }
    const std::string readings =
        std::to_string(basisReadings) + (basisReadings == 1 ? " reading" : " readings");
    std::string text = tooLittle ? "too little data for a forecast: " + readings + " over " +
                                       span(basisDays * 86400)
                                 : "from " + span(basisDays * 86400) + " of readings (" +
                                       readings + ")";
    // Without a known age nothing is said about it. The age is cut to whole days, so 3.9 reads as
    // 3.
    if (ageDays && *ageDays * 86400 >= static_cast<double>(OldReadingSeconds)) {
        text += "; the last reading is " +
                std::to_string(static_cast<long long>(std::floor(*ageDays))) +
                " days old, the dates count from it";
    }
    return text;
}

// Derives the use per day and the days on which the low level and empty are reached. A silo
// without readings returns with seen left unset; one without measurable use returns with the day
// fields unset.
Forecast MakeForecast(const Summary& summary, int silo, std::optional<double> lowLevel,
                      std::optional<std::int64_t> now) {
    Forecast f;
    f.silo = silo;
    const SiloHistory& history = summary.silo(silo);
    if (!history.seen || history.hours.empty()) {
        return f;
    }
    f.seen = true;
    f.lastWeight = history.lastWeight;
    f.lastTime = history.lastTime;
    if (now) {
        f.ageDays = static_cast<double>(*now - history.lastTime) / 86400;
    }
    // Both windows end at the last reading, not at now, so a log that stopped some time ago still
    // gives a rate. now serves only for the age.
    const WindowUse week = useIn(history, summary.threshold, history.lastTime - 7 * 86400,
                                 history.lastTime);
    const WindowUse month = useIn(history, summary.threshold, history.lastTime - 30 * 86400,
                                  history.lastTime);
    // No rate comes from too short a time. Otherwise the use is scaled to a day: 300 kg over
    // 216000 s covered gives 120 kg a day.
    auto rate = [](const WindowUse& w) -> std::optional<double> {
        if (w.covered < static_cast<double>(MinimumForecastSeconds)) {
            return std::nullopt;
        }
        return w.use / w.covered * 86400;
    };
    f.use7 = rate(week);
    f.use30 = rate(month);
    // The week is the basis when it shows use, or when the month has no rate either; a week
    // without use falls back to the month. perDay below follows the same choice and must keep to
    // it, or the note would describe other data than the dates rest on.
    const bool byWeek = f.use7.value_or(0) > 0 || !f.use30;
    const WindowUse& basis = byWeek ? week : month;
    f.basisDays = basis.covered / 86400;
    f.basisReadings = basis.readings;
    f.tooLittle = !f.use7 && !f.use30;
    const double perDay = f.use7.value_or(0) > 0 ? *f.use7 : f.use30.value_or(0);
    if (perDay <= 0) {
        return f;
    }
    // Counts from the last reading, including its time of day: half a day after 18:00 is 06:00 and
    // so falls on the next day.
    auto dayAfter = [&](double days) {
        return static_cast<int>(
            floorDiv(history.lastTime + static_cast<std::int64_t>(std::floor(days * 86400)), 86400));
    };
    // At 5000 kg, a low level of 2000 and 250 kg a day, low comes after 12 days and empty after
    // 20. A weight already at or below the level gives 0 days and the day of the last reading.
    f.daysToEmpty = std::max(0.0, history.lastWeight / perDay);
    f.emptyDay = dayAfter(*f.daysToEmpty);
    if (lowLevel) {
        f.daysToLow = std::max(0.0, (history.lastWeight - *lowLevel) / perDay);
        f.lowDay = dayAfter(*f.daysToLow);
    }
    return f;
}

std::string ForecastCsv(const std::vector<Forecast>& rows,
                        const std::array<std::string, SiloCount>& names) {
    std::string csv = "Silo,Name,Last reading,Weight (kg),Use a day (kg, 7 days),"
                      "Use a day (kg, 30 days),Low level on,Days to low level,Empty on,"
                      "Days to empty,Note\r\n";
    auto opt = [](const std::optional<double>& v) { return v ? Figure(*v) : std::string(); };
    for (const auto& f : rows) {
        std::string line = std::to_string(f.silo) + ",";
        AppendCsvField(line, names.at(static_cast<std::size_t>(f.silo - 1)));
        if (!f.seen) {
            // Nine commas fill the columns from the last reading to the note, so the row keeps the
            // header's eleven columns.
            csv += line + ",,,,,,,,,\r\n";
            continue;
        }
        line += "," + DateTimeText(f.lastTime) + "," + WeightFigure(f.lastWeight) + "," +
                opt(f.use7) + "," + opt(f.use30) + ",";
        // Each branch writes four columns with three commas between them; one more or less would
        // shift the note. Too little data is asked first, because such a silo has no use to show
        // either and would otherwise read as "no use seen".
        if (f.tooLittle) {
            line += ",,,";
        } else if (!f.useSeen()) {
            line += "no use seen,,no use seen,";
        } else {
            line += (f.lowDay ? DateText(*f.lowDay) : std::string()) + "," + opt(f.daysToLow) +
                    "," + DateText(*f.emptyDay) + "," + opt(f.daysToEmpty);
        }
        line += ",";
        AppendCsvField(line, f.note());
        csv += line + "\r\n";
    }
    return csv;
}

std::optional<double> SettingNumber(const std::string& text) {
    // Typed on the Setup screen in the PC's own number format.
    double value = 0;
    // The point is tried first, so a text that both readings accept is taken with the point as
    // decimal separator. Infinities and NaN count as no number.
    if ((TryStrToFloat(text, value, '.') || TryStrToFloat(text, value, ',')) &&
        std::isfinite(value)) {
        return value;
    }
    return std::nullopt;
}

} // namespace granolux::reports
