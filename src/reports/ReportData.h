#pragma once
// The figures behind the Reports window and granolux-logtable's summary and forecast: one pass
// over LOG.DBF makes a summary per silo and hour, from which the daily table, the chart and the
// forecast are taken. Times are the records' local wall-clock Date and Time, so a day is the
// records of one calendar date, 23 or 25 hours long on a daylight-saving change.
//
// The change between two readings of a silo belongs to the hour (and day) of the later
// reading, so nothing is lost at an hour or day boundary or across a gap in the log. A rise
// of at least the noise threshold is a delivery; a smaller rise is scale noise and cancels use
// instead; every fall is use.
//
// No Qt Widgets; safe to run on a worker thread (one builder per thread).
#include "platform/dbase/DbfLayout.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace granolux::reports {

constexpr int SiloCount = 8;

// Days since 1970-01-01 of a calendar date, and back.
int DayNumber(int year, int month, int day);
void CivilDate(int dayNumber, int& year, int& month, int& day);
// "yyyy-mm-dd"
std::string DateText(int dayNumber);
// "yyyy-mm-dd hh:mm:ss" of local wall-clock seconds since 1970-01-01 00:00.
std::string DateTimeText(std::int64_t wallSeconds);
// A "yyyy-mm-dd" text as a day number; nullopt when it is not a real date.
std::optional<int> ParseDate(const std::string& text);

struct HourSummary {
    std::int32_t hour = 0; // wall-clock hours since 1970-01-01 00:00
    std::uint32_t count = 0;
    double first = 0;
    double min = 0;
    double max = 0;
    double last = 0;
    double rises = 0; // deliveries: rises of at least the threshold
    double falls = 0;
    double noise = 0; // rises below the threshold
    std::int64_t firstTime = 0; // wall-clock seconds of the hour's first reading
    std::int64_t lastTime = 0;  // and of its last
};

struct SiloHistory {
    std::vector<HourSummary> hours; // ascending hour
    bool seen = false;
    double lastWeight = 0;        // the silo's latest reading in time
    std::int64_t lastTime = 0;    // and its wall-clock seconds
};

// Records that are not readings of a silo, by reason.
struct LeftOut {
    std::int64_t deleted = 0;
    std::int64_t notNumber = 0;   // weight text not a number
    std::int64_t siloOutside = 0; // silo not 1 to 8
    std::int64_t badTime = 0;     // date or time not readable
    std::int64_t total() const { return deleted + notNumber + siloOutside + badTime; }
    // One line for the window: "" when nothing was left out.
    std::string text() const;
};

struct Summary {
    double threshold = 0;
    std::int64_t records = 0; // records of the table read into it
    std::array<SiloHistory, SiloCount> silos;
    LeftOut leftOut;

    const SiloHistory& silo(int n) const { return silos.at(static_cast<std::size_t>(n - 1)); }
    std::size_t bytes() const;
};

// Adds records one at a time, in record order. The changes are those between readings in
// time order: a silo whose records come out of time order (a clock set back, records entered
// by hand) is marked, and its history is made again from its readings sorted by time.
class SummaryBuilder {
public:
    // Raises EDatabaseError when the layout lacks the Date, Time, Silo or weight field.
    SummaryBuilder(const dbf::Layout& layout, const std::string& path, Summary& summary);
    void add(const char* record);

    // Silos that got a reading earlier than one before it.
    const std::array<bool, SiloCount>& outOfOrder() const { return outOfOrder_; }
    // The silo's time and weight of a record, when it is a reading (for the second pass).
    bool readingOf(const char* record, int& silo, std::int64_t& wallSeconds, double& weight);
    // The silo's history made again from all its readings, in time order (file order within
    // one second).
    void remake(int silo, std::vector<std::pair<std::int64_t, double>> readings);

private:
    void reading(int silo, std::int64_t wallSeconds, double weight);
    std::array<bool, SiloCount> outOfOrder_{};

    Summary& summary_;
    dbf::FieldLayout date_;
    dbf::FieldLayout time_;
    dbf::FieldLayout silo_;
    dbf::FieldLayout weight_;
    std::string lastDateBytes_;
    int lastDay_ = 0;
    bool lastDateValid_ = false;
};

// A weight text as the scale sends it, by the one rule of every reader of weights
// (WeightFieldValue): blanks, an optional sign, blanks, digits with at most one ".".
bool ParseWeight(const char* text, std::size_t size, double& value);

struct DayFigures {
    int silo = 0;
    int day = 0; // day number
    double first = 0;
    double min = 0;
    double max = 0;
    double last = 0;
    double delivered = 0;
    double used = 0;
    std::int64_t readings = 0;
};

// Per chosen silo (ascending) and day in [fromDay, toDay], days without readings left out.
std::vector<DayFigures> DailyFigures(const Summary& summary, const std::vector<int>& silos,
                                     int fromDay, int toDay);
// The daily table as CSV (header row; names beside the numbers when given).
std::string DailyCsv(const std::vector<DayFigures>& days,
                     const std::array<std::string, SiloCount>& names = {});

// The local wall-clock seconds of now, as the records' Date and Time count.
std::int64_t LocalWallNow();

// The one rounding of every figure shown or written: one decimal, halves away from zero.
std::string Figure(double value);
// A weight: whole numbers without a decimal, others as Figure.
std::string WeightFigure(double value);

// A forecast rests on at least this much of the log (its readings' span in the window).
inline constexpr std::int64_t MinimumForecastSeconds = 86400;
// A last reading older than this is told beside the forecast.
inline constexpr std::int64_t OldReadingSeconds = 2 * 86400;

struct Forecast {
    int silo = 0;
    bool seen = false;
    double lastWeight = 0;
    std::int64_t lastTime = 0;
    // Average use a day over the last 7 and 30 days before the last reading, over the exact
    // time the readings cover in each (a change across a gap in the log spread over the time
    // it spans); none when they cover less than MinimumForecastSeconds.
    std::optional<double> use7;
    std::optional<double> use30;
    // From the last reading at the 7-day rate (the 30-day one when the week saw no use).
    std::optional<double> daysToLow;
    std::optional<int> lowDay;
    std::optional<double> daysToEmpty;
    std::optional<int> emptyDay;
    // What the rate rests on: the time its readings cover and how many there are.
    double basisDays = 0;
    std::int64_t basisReadings = 0;
    bool tooLittle = false; // less than MinimumForecastSeconds of readings: no forecast
    std::optional<double> ageDays; // from the last reading to now, when now was given
    bool useSeen() const { return use7.value_or(0) > 0 || use30.value_or(0) > 0; }
    // "from 6.9 days of readings (1003)", "too little data ...", with the age of an old
    // last reading.
    std::string note() const;
};

// now: local wall-clock seconds (for the age of the last reading).
Forecast MakeForecast(const Summary& summary, int silo, std::optional<double> lowLevel,
                      std::optional<std::int64_t> now = std::nullopt);
std::string ForecastCsv(const std::vector<Forecast>& rows,
                        const std::array<std::string, SiloCount>& names = {});

// A capacity or low-level text of the settings as a number, when it is one.
std::optional<double> SettingNumber(const std::string& text);

// --- Reading the table, with the summary kept in a cache -----------------------------------

struct BuildOptions {
    double threshold = 10;
    // Folder of the cache files; empty: $XDG_CACHE_HOME/granolux (~/.cache/granolux). A
    // folder that cannot be written only costs the cache.
    std::string cacheDirectory;
    bool useCache = true;
    // Called now and then with records done and records in all; false cancels.
    std::function<bool(std::int64_t done, std::int64_t total)> progress;
};

enum class BuildKind {
    Built,    // read the whole table
    Extended, // the cached summary plus the records appended since
    Reused,   // the cached summary matched the table as it is
    Cancelled
};

struct BuildResult {
    BuildKind kind = BuildKind::Built;
    Summary summary;
    std::string cacheWarning; // why the cache could not be written, if it could not
};

// Raises EDatabaseError when the table cannot be opened or read.
BuildResult BuildSummary(const std::string& tablePath, const BuildOptions& options);

// The readings themselves of the days [fromDay, toDay], per silo (index silo - 1), in time
// order: what a chart of a short range draws. Read from the end of the table back, block by
// block, until a block holds nothing as late as those days. Raises EDatabaseError as
// BuildSummary does.
struct ReadingPoint {
    std::int64_t time = 0; // wall-clock seconds
    double weight = 0;
};
std::array<std::vector<ReadingPoint>, SiloCount> ReadingsOfDays(const std::string& tablePath,
                                                                int fromDay, int toDay);

// The cache file for a table path (absolute path of the table, hashed).
std::string CacheFilePath(const std::string& tablePath, const std::string& cacheDirectory);
std::string DefaultCacheDirectory();

} // namespace granolux::reports
