// The daily figures, the forecast and the left-out count from log tables of a known shape.
#include "reports/ReportData.h"

#include "LogFiles.h"

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <QTest>

using namespace granolux;
using namespace granolux::reports;
using namespace granolux::test;

// Records has to be a Qt metatype to travel through the test data columns, as addColumn and QFETCH
// pass values in a QVariant. The macro specialises a Qt template and so must stand outside every
// namespace; the using directives above it let it find the alias.
Q_DECLARE_METATYPE(Records)

namespace {

// Writes the records to a new table in a folder of its own and summarises that. The folder goes
// when the function returns, so the caller gets the summary by value and no table is left to read
// again.
Summary summarise(const Records& records, double threshold) {
    QTemporaryDir dir;
    const QString path = dir.filePath("LOG.DBF");
    if (!appendLog(path, records)) {
        // The QtTest macros leave a function with a bare return, which one that returns a Summary
        // cannot do; so a failed write ends the whole run here.
        qFatal("cannot write the log");
    }
    BuildOptions options;
    options.threshold = threshold;
    // With the cache off the figures come from the records just written, whatever an earlier call
    // worked out.
    options.useCache = false;
    return BuildSummary(path.toStdString(), options).summary;
}

// Hourly readings of silo 1 on a day, from a weight falling by step each reading.
Records hourly(const std::string& date, const std::vector<std::string>& times, double start,
               double step) {
    // The cast cuts the weight to a whole number, so a fractional step would log uneven falls; the
    // callers step by 10. Readings follow the order of times, repeated ones included.
    Records out;
    double w = start;
    for (const auto& t : times) {
        out.push_back({date, t, "1", std::to_string(static_cast<int>(w))});
        w -= step;
    }
    return out;
}

// Keeps order and repeats: {1, 2, 2, 3} gives 02:00:00 twice, which the case for the end of
// daylight saving needs.
std::vector<std::string> hoursOfDay(const std::vector<int>& hours) {
    std::vector<std::string> out;
    for (int h : hours) {
        char t[16];
        std::snprintf(t, sizeof t, "%02d:00:00", h);
        out.push_back(t);
    }
    return out;
}

// Gives the data rows of the daily CSV. SkipEmptyParts drops the empty piece that a closing line
// break leaves, and the first row taken off is the header, so the text must hold at least that.
QStringList csvRows(const std::vector<DayFigures>& days) {
    QStringList rows = QString::fromStdString(DailyCsv(days)).split("\r\n", Qt::SkipEmptyParts);
    rows.removeFirst();
    return rows;
}

} // namespace

// Most cases go the same way: records are written to a real table, summarised, and the result is
// compared as CSV text, so that reading, summing and formatting are checked together. The _data
// slots fill the rows for the slot of the same name, which QtTest runs once a row.
class TestReportData : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dailyFigures_data();
    void dailyFigures();
    void leftOutRecordsAreCountedByReason();
    void recordsOfOtherToolsAreRead();
    void forecast_data();
    void forecast();
    void forecastRates_data();
    void forecastRates();
    void recordsOutOfTimeOrder();
    void oneRounding_data();
    void oneRounding();
    void rangeKeepsTheChosenSilosAndDays();
};

// The rule behind the expected rows: a fall counts as used, a rise of at least the threshold as
// delivered, and a smaller rise is taken off the use. The change between two readings belongs to
// the day of the later one.
void TestReportData::dailyFigures_data() {
    QTest::addColumn<Records>("records");
    QTest::addColumn<double>("threshold");
    // silo,name,date,first,min,max,last,delivered,used,readings
    QTest::addColumn<QStringList>("expected");

    // The fall from 90 to 50 over midnight goes to 2 March: used 40 there, while 1 March keeps its
    // own 10. The rise from 50 to 150 is the delivery of 100.
    QTest::newRow("across a day boundary")
        << Records{{"20210301", "23:00:00", "1", "100"},
                   {"20210301", "23:30:00", "1", "90"},
                   {"20210302", "00:30:00", "1", "50"},
                   {"20210302", "01:00:00", "1", "150"}}
        << 10.0
        << QStringList{"1,,2021-03-01,100,90,100,90,0,10,2", "1,,2021-03-02,50,50,150,150,100,40,2"};
    // Days without records give no row. The fall of 40 across the gap lands whole on 6 March, the
    // day of the next reading.
    QTest::newRow("a day without records and a gap of days")
        << Records{{"20210301", "12:00:00", "1", "100"},
                   {"20210306", "12:00:00", "1", "60"},
                   {"20210306", "13:00:00", "1", "260"}}
        << 10.0
        << QStringList{"1,,2021-03-01,100,100,100,100,0,0,1",
                       "1,,2021-03-06,60,60,260,260,200,40,2"};
    // Falls of 5 and 8 less the small rise of 3 make 10 used. The last rise, 90 to 100, equals the
    // threshold of 10 and already counts as a delivery.
    QTest::newRow("noise rise below the threshold")
        << Records{{"20210301", "08:00:00", "1", "100"},
                   {"20210301", "08:10:00", "1", "95"},
                   {"20210301", "08:20:00", "1", "98"},
                   {"20210301", "08:30:00", "1", "90"},
                   {"20210301", "08:40:00", "1", "100"}}
        << 10.0 << QStringList{"1,,2021-03-01,100,90,100,100,10,10,5"};
    // Zero is a weight like any other: used is 50 down to empty plus 10 after the refill, and the
    // second zero reading adds nothing but a count.
    QTest::newRow("emptied to zero and refilled")
        << Records{{"20210301", "06:00:00", "1", "50"},
                   {"20210301", "07:00:00", "1", "0"},
                   {"20210301", "08:00:00", "1", "0"},
                   {"20210301", "09:00:00", "1", "1000"},
                   {"20210301", "10:00:00", "1", "990"}}
        << 10.0 << QStringList{"1,,2021-03-01,50,0,1000,990,1000,60,5"};
    // One second apart but on two days and in two years: the step from 290 to 280 belongs to 1
    // January, which makes its use 20 against 10 the day before.
    QTest::newRow("23:59:59 and 00:00:00")
        << Records{{"20211231", "23:59:58", "2", "300"},
                   {"20211231", "23:59:59", "2", "290"},
                   {"20220101", "00:00:00", "2", "280"},
                   {"20220101", "00:00:01", "2", "270"}}
        << 10.0
        << QStringList{"2,,2021-12-31,300,290,300,290,0,10,2",
                       "2,,2022-01-01,280,270,280,270,0,20,2"};
    // Spring forward: 02:00 to 02:59 does not happen; 23 hours of readings.
    std::vector<int> spring;
    // Leaves 23 readings, so the last is 1000 - 22 * 10 = 780 and the use 220. The reading of 700
    // at midnight puts the other 80 on the next day.
    for (int h = 0; h < 24; ++h) {
        if (h != 2) {
            spring.push_back(h);
        }
    }
    Records springDay = hourly("20210328", hoursOfDay(spring), 1000, 10);
    springDay.push_back({"20210329", "00:00:00", "1", "700"});
    QTest::newRow("daylight saving begins")
        << springDay << 5.0
        << QStringList{"1,,2021-03-28,1000,780,1000,780,0,220,23",
                       "1,,2021-03-29,700,700,700,700,0,80,1"};
    // Fall back: 02:00 to 02:59 happens twice, in record order.
    std::vector<int> autumn;
    // Hour 2 goes in twice, which gives 25 readings and a last weight of 1000 - 24 * 10 = 760. Two
    // readings with the same time must both count, in the order they were logged.
    for (int h = 0; h < 24; ++h) {
        autumn.push_back(h);
        if (h == 2) {
            autumn.push_back(2);
        }
    }
    QTest::newRow("daylight saving ends")
        << hourly("20211031", hoursOfDay(autumn), 1000, 10) << 5.0
        << QStringList{"1,,2021-10-31,1000,760,1000,760,0,240,25"};
    // The readings alternate between two silos. Compared across silos, 100 to 500 would pass for a
    // delivery of 400; silo 1 has in fact used 20 and silo 2 received 50.
    QTest::newRow("silos kept apart")
        << Records{{"20210301", "10:00:00", "1", "100"},
                   {"20210301", "10:00:00", "2", "500"},
                   {"20210301", "11:00:00", "1", "80"},
                   {"20210301", "11:00:00", "2", "550"}}
        << 10.0
        << QStringList{"1,,2021-03-01,100,80,100,80,0,20,2", "2,,2021-03-01,500,500,550,550,50,0,2"};
}

void TestReportData::dailyFigures() {
    QFETCH(Records, records);
    QFETCH(double, threshold);
    QFETCH(QStringList, expected);
    const Summary summary = summarise(records, threshold);
    // The last two arguments are day numbers, as ParseDate gives them; 0 to 100000 is wide enough
    // to take in the dates of the test rows.
    QCOMPARE(csvRows(DailyFigures(summary, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 100000)), expected);
}

// Twelve records, nine of them left out, each with one fault, so that the counts do not depend on
// which reason is looked at first.
void TestReportData::leftOutRecordsAreCountedByReason() {
    const Summary summary = summarise({{"20210301", "10:00:00", "1", "100"},
                                       {"20210301", "10:01:00", "1", "100", true},
                                       {"20210301", "10:02:00", "1", "12a"},
                                       {"20210301", "10:03:00", "1", ""},
                                       {"20210301", "10:04:00", "9", "100"},
                                       {"20210301", "10:05:00", "0", "100"},
                                       {"20210301", "10:06:00", "", "100"},
                                       {"20210231", "10:07:00", "1", "100"},
                                       {"20210301", "25:00:00", "1", "100"},
                                       {"20210301", "10:09:00", "1", " 80.5 "},
                                       // The scale's own blanks between sign and digits; a
                                       // decimal comma is no number, as for every tool.
                                       {"20210301", "10:10:00", "1", "-   3.5"},
                                       {"20210301", "10:11:00", "1", "  12,5"}},
                                      10);
    QCOMPARE(summary.leftOut.deleted, 1);
    // These are "12a", the empty weight and "12,5". The blanks around 80.5 and those inside "-
    // 3.5" do no harm.
    QCOMPARE(summary.leftOut.notNumber, 3);
    // Silos 9, 0 and a blank field: the blank is counted as outside the range, not as a reading of
    // some silo.
    QCOMPARE(summary.leftOut.siloOutside, 3);
    // 31 February and hour 25: both have the right shape and fail on their value.
    QCOMPARE(summary.leftOut.badTime, 2);
    QCOMPARE(QString::fromStdString(summary.leftOut.text()),
             "9 records left out: 1 deleted, 3 with a weight that is not a number, 3 of a silo "
             "outside 1 to 8, 2 with an unreadable date or time.");
    // The three readings kept are 100, 80.5 and -3.5, so the use is 19.5 + 84 = 103.5. A negative
    // weight is a reading and can be the minimum.
    QCOMPARE(csvRows(DailyFigures(summary, {1}, 0, 100000)),
             QStringList{"1,,2021-03-01,100,-3.5,100,-3.5,0,103.5,3"});
    // With nothing left out the text is empty, not a sentence about 0 records.
    QCOMPARE(summarise({{"20210301", "10:00:00", "1", "1"}}, 10).leftOut.text(), std::string());
}

void TestReportData::recordsOfOtherToolsAreRead() {
    // Upper-case field names, character date and silo fields, a fifth field.
    BuildOptions options;
    // The fixture lies in the source tree and is shared, so the run is kept off the cache.
    options.useCache = false;
    const QString path =
        qEnvironmentVariable("GRANOLUX_SOURCE_DIR") + "/tests/platform/dbase/fixtures/log-char-db3.dbf";
    // If GRANOLUX_SOURCE_DIR is not set the path starts at /tests and this check fails, showing
    // the path that was tried.
    QVERIFY2(QFile::exists(path), qPrintable(path));
    const Summary summary = BuildSummary(path.toStdString(), options).summary;
    QCOMPARE(summary.leftOut.total(), 0);
    QStringList rows = csvRows(DailyFigures(summary, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 100000));
    QCOMPARE(rows.size(), 5);
    QCOMPARE(rows.first(), "1,,2011-03-01,100,100,100,100,0,0,1");
}

// The columns after the weight are the two rates and, for the low level and for empty, a date and
// a number of days. What cannot be worked out stays blank, so the commas in the expected rows
// matter.
void TestReportData::forecast_data() {
    QTest::addColumn<Records>("records");
    QTest::addColumn<QString>("lowLevel");
    // Silo,Name,Last reading,Weight,7 d,30 d,Low level on,Days to low,Empty on,Days to empty
    QTest::addColumn<QString>("expected");

    // Ten readings at noon, 190 down to 100, 10 a day. With a low level of 40 that leaves (100 -
    // 40) / 10 = 6 days, to 16 March, and 10 days until empty on 20 March.
    Records falling;
    for (int d = 1; d <= 10; ++d) {
        char date[16];
        std::snprintf(date, sizeof date, "202103%02d", d);
        falling.push_back({date, "12:00:00", "1", std::to_string(200 - 10 * d)});
    }
    QTest::newRow("steady use")
        << falling << "40"
        << "1,,2021-03-10 12:00:00,100,10.0,10.0,2021-03-16,6.0,2021-03-20,10.0,"
           "from 7.0 days of readings (7 readings)";
    // A setting that does not parse blanks the two low level columns; the rates and the date of
    // empty are still given.
    QTest::newRow("low level not a number")
        << falling << "abc"
        << "1,,2021-03-10 12:00:00,100,10.0,10.0,,,2021-03-20,10.0,"
           "from 7.0 days of readings (7 readings)";
    // At 100 the silo is already under 150, so the date is that of the last reading with 0.0 days,
    // not a day in the past.
    QTest::newRow("already below the low level")
        << falling << "150"
        << "1,,2021-03-10 12:00:00,100,10.0,10.0,2021-03-10,0.0,2021-03-20,10.0,"
           "from 7.0 days of readings (7 readings)";
    // The one change is a delivery of 200. The rates are 0.0, and the row says so in words where a
    // division by zero would otherwise be needed.
    QTest::newRow("no use seen")
        << Records{{"20210301", "12:00:00", "1", "100"}, {"20210302", "12:00:00", "1", "300"}}
        << "40"
        << "1,,2021-03-02 12:00:00,300,0.0,0.0,no use seen,,no use seen,,"
           "from 1.0 days of readings (2 readings)";
    // There is a fall of 1, but over ten minutes it would make a rate of 144 a day; the rates and
    // dates stay blank and the reason takes their place.
    QTest::newRow("two readings ten minutes apart: no forecast")
        << Records{{"20210301", "12:00:00", "1", "300"}, {"20210301", "12:10:00", "1", "299"}}
        << "40"
        << "1,,2021-03-01 12:10:00,299,,,,,,,too little data for a forecast: 2 readings over "
           "10 min";
    // The log has a reading of silo 2 while the forecast is for silo 1: a row with the silo number
    // and nothing else, which is no error.
    QTest::newRow("no readings") << Records{{"20210301", "12:00:00", "2", "100"}} << "40"
                                 << "1,,,,,,,,,,";
}

void TestReportData::forecast() {
    QFETCH(Records, records);
    QFETCH(QString, lowLevel);
    QFETCH(QString, expected);
    const Summary summary = summarise(records, 5);
    const std::string csv =
        ForecastCsv({MakeForecast(summary, 1, SettingNumber(lowLevel.toStdString()))});
    // Part 0 is the header line, part 1 the row of the single forecast.
    QCOMPARE(QString::fromStdString(csv).split("\r\n").at(1), expected);
}

namespace {

// Silo 1 read every hour from start, using perHour kg an hour; hours listed in gaps have no
// readings (the weight still falls).
Records steady(int startDay, int hours, double perHour, const std::vector<std::pair<int, int>>& gaps = {},
               int lastMinutes = 0) {
    Records out;
    auto at = [&](double hour) {
        // Rounded to whole seconds before it is split: 16 / 60 of an hour is not exact in binary,
        // and cutting it off could log 15:59 for 16:00.
        const auto wall = static_cast<std::int64_t>(std::llround(
            (static_cast<double>(DayNumber(2021, 3, startDay)) * 24 + hour) * 3600));
        std::string date = DateText(static_cast<int>(wall / 86400));
        date.erase(std::remove(date.begin(), date.end(), '-'), date.end());
        const int second = static_cast<int>(wall % 86400);
        char time[16];
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", second / 3600, second / 60 % 60,
                      second % 60);
        char weight[16];
        // The weight field is 7 bytes wide and "40000.0" fills it; a higher start would lose its
        // last character when the record is written.
        std::snprintf(weight, sizeof weight, "%.1f", 40000 - perHour * hour);
        out.push_back({date, time, "1", weight});
    };
    for (int h = 0; h <= hours; ++h) {
        bool inGap = false;
        for (const auto& [from, to] : gaps) {
            // Both ends of a gap keep their reading, as the comparisons are strict. The gap {240,
            // 648} is thus one change over 408 hours, or 17 days.
            inGap = inGap || (h > from && h < to);
        }
        if (!inGap) {
            at(h);
        }
    }
    if (lastMinutes > 0) {
        at(hours + lastMinutes / 60.0);
    }
    return out;
}

} // namespace

// Rates over the exact time the readings cover: a partial last day is not a whole one, and a
// change across a gap in the log counts over the time it spans.
void TestReportData::forecastRates_data() {
    QTest::addColumn<Records>("records");
    QTest::addColumn<double>("use7");
    QTest::addColumn<double>("use30");
    QTest::addColumn<double>("basisDays");
    // 23 an hour is 552 a day. If the 16 minutes counted as a whole day, the same fall would be
    // spread over too many days and the rate would come out low.
    QTest::newRow("the last reading 16 minutes into the day")
        << steady(1, 24 * 20, 23, {}, 16) << 552.0 << 552.0 << 7.0;
    // The last seven days hold 3 days of readings and 4 of the 17 gap days. The gap's fall of 6120
    // counts by 4/17, or 1440; with the 1080 after it that is 2520 / 7 = 360. Taken whole, it
    // would give about 1029.
    QTest::newRow("a 17-day gap ending 3 days ago")
        << steady(1, 24 * 30, 15, {{24 * 10, 24 * 27}}) << 360.0 << 360.0 << 7.0;
    // The log is shorter than both windows, so both rates are over the 3 days there are: 720 / 3 =
    // 240.
    QTest::newRow("a log of three days") << steady(1, 24 * 3, 10) << 240.0 << 240.0 << 3.0;
}

void TestReportData::forecastRates() {
    QFETCH(Records, records);
    QFETCH(double, use7);
    QFETCH(double, use30);
    QFETCH(double, basisDays);
    const Forecast f = MakeForecast(summarise(records, 5), 1, std::nullopt);
    QVERIFY(f.use7 && f.use30);
    // The logged weights are rounded to a tenth, hence a tolerance and not an exact match.
    QVERIFY2(std::abs(*f.use7 - use7) < 0.5, qPrintable(QString::number(*f.use7)));
    QVERIFY2(std::abs(*f.use30 - use30) < 0.5, qPrintable(QString::number(*f.use30)));
    QVERIFY2(std::abs(f.basisDays - basisDays) < 0.01, qPrintable(QString::number(f.basisDays)));
    QVERIFY(!f.tooLittle);
    // The days to empty follow from the rate.
    QVERIFY(std::abs(*f.daysToEmpty - f.lastWeight / *f.use7) < 1e-9);
}

// Sorted by time, the silo loses 100 on each of two days. In file order 1000 to 800 would be a use
// of 200 and 800 to 900, above the threshold of 10, a delivery.
void TestReportData::recordsOutOfTimeOrder() {
    // The clock was set back: the record of 2 March comes last in the file.
    const Records records{{"20210301", "12:00:00", "1", "1000"},
                          {"20210303", "12:00:00", "1", "800"},
                          {"20210302", "12:00:00", "1", "900"}};
    const Summary summary = summarise(records, 10);
    // The list stands in parentheses because the preprocessor would take the commas between its
    // braces for further macro arguments.
    QCOMPARE(csvRows(DailyFigures(summary, {1}, 0, 100000)),
             (QStringList{"1,,2021-03-01,1000,1000,1000,1000,0,0,1",
                          "1,,2021-03-02,900,900,900,900,0,100,1",
                          "1,,2021-03-03,800,800,800,800,0,100,1"}));
    const Forecast f = MakeForecast(summary, 1, std::nullopt);
    // The last weight is the one latest in time, 800, though the record at the end of the file
    // says 900.
    QCOMPARE(f.lastWeight, 800.0);
    QCOMPARE(QString::fromStdString(DateTimeText(f.lastTime)), QString("2021-03-03 12:00:00"));
    QVERIFY(std::abs(*f.use7 - 100.0) < 1e-9);
    // And the same with the cache: the summary kept is the sorted one.
    QTemporaryDir dir;
    const QString path = dir.filePath("LOG.DBF");
    QVERIFY(appendLog(path, records));
    BuildOptions options;
    options.threshold = 10;
    options.cacheDirectory = dir.filePath("cache").toStdString();
    // The first build fills the cache, so that the second can take its summary from there.
    BuildSummary(path.toStdString(), options);
    const BuildResult again = BuildSummary(path.toStdString(), options);
    QCOMPARE(again.kind, BuildKind::Reused);
    QCOMPARE(csvRows(DailyFigures(again.summary, {1}, 0, 100000)),
             csvRows(DailyFigures(summary, {1}, 0, 100000)));
    // An older record appended later makes the silo's history again.
    QVERIFY(appendLog(path, {{"20210301", "18:00:00", "1", "950"}}));
    // The reading of 950 falls between 1000 and 900 and splits that change: 50 used on 1 March and
    // 50, no longer 100, on 2 March. Adding it after the last reading would get both days wrong.
    const BuildResult extended = BuildSummary(path.toStdString(), options);
    QCOMPARE(csvRows(DailyFigures(extended.summary, {1}, 0, 100000)),
             (QStringList{"1,,2021-03-01,1000,950,1000,950,0,50,2",
                          "1,,2021-03-02,900,900,900,900,0,50,1",
                          "1,,2021-03-03,800,800,800,800,0,100,1"}));
}

// Figure keeps one decimal for every row here, WeightFigure drops it for a whole value. 2151.25 is
// exact in binary and so a true tie, which printf would round to the even 2151.2. A value that
// rounds to zero loses its sign.
void TestReportData::oneRounding_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("figure");
    QTest::addColumn<QString>("weight");
    QTest::newRow("a half up") << 2151.25 << "2151.3" << "2151.3";
    QTest::newRow("a half down, away from zero") << -2151.25 << "-2151.3" << "-2151.3";
    QTest::newRow("below a half") << 2151.24 << "2151.2" << "2151.2";
    QTest::newRow("whole") << 12.0 << "12.0" << "12";
    QTest::newRow("no minus zero") << -0.04 << "0.0" << "0.0";
}

void TestReportData::oneRounding() {
    QFETCH(double, value);
    QFETCH(QString, figure);
    QFETCH(QString, weight);
    QCOMPARE(QString::fromStdString(Figure(value)), figure);
    QCOMPARE(QString::fromStdString(WeightFigure(value)), weight);
}

void TestReportData::rangeKeepsTheChosenSilosAndDays() {
    const Summary summary = summarise({{"20210301", "10:00:00", "1", "100"},
                                       {"20210302", "10:00:00", "2", "200"},
                                       {"20210303", "10:00:00", "1", "90"},
                                       {"20210304", "10:00:00", "3", "300"}},
                                      10);
    // Of the four readings one passes both filters: silo 2 is not chosen, and 1 and 4 March lie
    // outside the range. The end day, 3 March, is included.
    const int from = *ParseDate("2021-03-02");
    const int to = *ParseDate("2021-03-03");
    // The use of 10 comes from the 100 read on 1 March: a reading before the range gives no row
    // but still serves as the start of the first change within it.
    QCOMPARE(csvRows(DailyFigures(summary, {3, 1}, from, to)),
             QStringList{"1,,2021-03-03,90,90,90,90,0,10,1"});
    // 2021 is no leap year, so the date is refused and not moved on to 1 March. A month of one
    // digit is refused as well.
    QVERIFY(!ParseDate("2021-02-29"));
    QVERIFY(!ParseDate("2021-3-01"));
}

// Runs without a GUI application, so no display is needed. The moc file is included below because
// the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestReportData)
#include "tst_ReportData.moc"
