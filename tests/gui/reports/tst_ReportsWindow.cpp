// The Reports window over a log of known shape: what it reads in the background, what the
// silo and range choices show, Cancel, and the exports.
#include "gui/reports/ReportsWindow.h"

#include "reports/LogFiles.h"
#include "support/RecordingDialogs.h"

#include <QChart>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>
#include <QToolTip>
#include <QValueAxis>

#include <cmath>

#include <sys/stat.h>

using namespace granolux;
using namespace granolux::reports;
using namespace granolux::test;

namespace {

// Three silos over April 2021, a reading an hour, silo 3 silent from the 10th to the 20th.
Records shapedLog() {
    // Hour t runs from 0 to 719, so silo 1 falls in a straight line from 9000 to 9000 - 5 * 719 =
    // 5405. Silo 2 stands at 2000 and jumps to 5000 for one reading every 48 hours, at midnight of
    // the odd days. Tests below compare against numbers worked out from these formulas, so a
    // change here changes their expected values.
    Records out;
    for (int day = 1; day <= 30; ++day) {
        for (int hour = 0; hour < 24; ++hour) {
            char date[16];
            char time[16];
            std::snprintf(date, sizeof date, "202104%02d", day);
            std::snprintf(time, sizeof time, "%02d:00:00", hour);
            const int t = (day - 1) * 24 + hour;
            out.push_back({date, time, "1", std::to_string(9000 - 5 * t)});
            out.push_back({date, time, "2", std::to_string(2000 + (t % 48 == 0 ? 3000 : 0))});
            // Leaves out days 10 to 20, eleven in all, so silo 3 has 30 - 11 = 19 days with
            // readings and one long silence in the middle.
            if (day < 10 || day > 20) {
                out.push_back({date, time, "3", std::to_string(4000)});
            }
        }
    }
    // The one record whose weight does not parse. It is also the sole record of silo 7, so it must
    // add to the left-out count without adding a fourth silo to the list.
    out.push_back({"20210430", "23:30:00", "7", "oops"});
    return out;
}

// Lines of the chart that stand for silos (not capacity or low level), by legend name.
QStringList siloLines(QChart* chart) {
    QStringList names;
    for (QAbstractSeries* s : chart->series()) {
        auto* line = qobject_cast<QLineSeries*>(s);
        // Capacity and low level are told apart by their point count, at most two, so a silo needs
        // three or more points to be listed. A silo broken by a gap has several series of one
        // name, which are listed once.
        if (line != nullptr && line->count() > 2 && !names.contains(line->name())) {
            names << line->name();
        }
    }
    // Sorted so that the result does not depend on drawing order; lists compared with it must be
    // in alphabetical order too.
    names.sort();
    return names;
}

// Counts the series that bear exactly this name, whatever their number of points: 0 means not
// drawn, 2 means a line broken once by a gap.
int segments(QChart* chart, const QString& name) {
    int n = 0;
    for (QAbstractSeries* s : chart->series()) {
        n += s->name() == name ? 1 : 0;
    }
    return n;
}

// Sets the state of all items, not just the named ones, so the outcome does not depend on what was
// ticked before. A name that is not in the list is passed over silently.
void check(QListWidget* list, const QStringList& names) {
    for (int i = 0; i < list->count(); ++i) {
        list->item(i)->setCheckState(names.contains(list->item(i)->text()) ? Qt::Checked
                                                                            : Qt::Unchecked);
    }
}

} // namespace

// Qt Test runs the slots in the order of their declaration, on one object. The log, the settings,
// the kept summary and the recorded dialogs are therefore shared, and a test that provokes an
// error box has to empty the recorded list before it ends.
class TestReportsWindow : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;
    ReportSettings settings_;
    // Must stay declared before box_, which is initialised with a reference to it.
    RecordingDialogs dialogs_;
    const ExceptionBox box_{dialogs_, "granolux"};

    // Returns while the log may still be being read, so callers wait for Building() to turn false
    // before they look at lists, tables or chart.
    std::unique_ptr<TfmReports> open() {
        auto w = std::make_unique<TfmReports>(box_, settings_);
        w->show();
        return w;
    }

private Q_SLOTS:
    void initTestCase();
    void readsTheLogInTheBackground();
    void chartHasALinePerChosenSilo_data();
    void chartHasALinePerChosenSilo();
    void rangeOfDates();
    void doubleClickUndoesTheZoom();
    void hoverTellsTimeAndWeight();
    void cancelKeepsTheWindowUsable();
    void exportsTheDailyTable();
    void unreadableLogIsShownOnce();
    void shortRangeDrawsTheReadings();
    void legendNamesEachSiloOnce();
    void forecastRowsOfEightSilosInView();
    void reportSaysWhenAndWhatTheForecastIs();
    void fifoInPlaceOfTheLogLetsTheWindowClose();
};

void TestReportsWindow::initTestCase() {
    QVERIFY(dir_.isValid());
    // The cache folder lies beside the log in the temporary directory, so a run starts without a
    // summary, and windows opened later on these same settings can reuse the one built first.
    settings_.tablePath = dir_.filePath("LOG.DBF").toStdString();
    settings_.cacheDirectory = dir_.filePath("cache").toStdString();
    settings_.labels.names = {"Wheat", "Barley", "Oats", "", "", "", "", ""};
    // The "x" is a capacity that is not a number and must give no capacity line for Oats. Barley
    // has a capacity but no low level, and Wheat has both, which makes it the silo whose days left
    // can be forecast.
    settings_.labels.capacities = {"10000", "6000", "x", "", "", "", "", ""};
    settings_.labels.lowLevels = {"1000", "", "", "", "", "", "", ""};
    QVERIFY(appendLog(dir_.filePath("LOG.DBF"), shapedLog()));
}

void TestReportsWindow::readsTheLogInTheBackground() {
    auto w = open();
    QCOMPARE(w->windowTitle(), "Granolux - Reports");
    QTRY_VERIFY(!w->Building());
    QCOMPARE(w->lsSilos->count(), 3);
    QCOMPARE(w->lsSilos->item(2)->text(), "Oats");
    QCOMPARE(w->laLeftOut->text(), "1 record left out: 1 with a weight that is not a number.");
    // All: every day of each silo (silo 3 silent for 11 days).
    QCOMPARE(w->grDaily->model()->rowCount(), 30 + 30 + 19);
    // One forecast row for each silo in the list; silo 7, with its single unreadable weight, gets
    // none.
    QCOMPARE(w->grForecast->rowCount(), 3);
    // Silo 1 falls 5 an hour: 120 a day; from 5405 at the last reading, 1000 is 36.7 days on.
    QCOMPARE(w->grForecast->item(0, 3)->text(), "120.0");
    // (5405 - 1000) / 120 = 36.708, shown with one decimal.
    QCOMPARE(w->grForecast->item(0, 6)->text(), "36.7");
    // Oats stays at 4000 throughout, so there is no daily use to divide by and the cell holds
    // words instead of a number.
    QCOMPARE(w->grForecast->item(2, 5)->text(), "no use seen");
    // Opened again: the summary kept from the first build is used as it is.
    auto again = open();
    // The first window is still open here, so the summary has to be on disk once its build is
    // over, not just when the window closes.
    QTRY_VERIFY(!again->Building());
    QCOMPARE(again->LastBuild(), BuildKind::Reused);
    QCOMPARE(again->grDaily->model()->rowCount(), 30 + 30 + 19);
}

void TestReportsWindow::chartHasALinePerChosenSilo_data() {
    QTest::addColumn<QStringList>("chosen");
    QTest::newRow("one") << QStringList{"Barley"};
    QTest::newRow("two") << QStringList{"Oats", "Wheat"};
    // Names in a row stand in alphabetical order, because the test compares them directly with the
    // sorted result of siloLines().
    QTest::newRow("all") << QStringList{"Barley", "Oats", "Wheat"};
}

void TestReportsWindow::chartHasALinePerChosenSilo() {
    QFETCH(QStringList, chosen);
    auto w = open();
    QTRY_VERIFY(!w->Building());
    check(w->lsSilos, chosen);
    // Read straight after the ticks with no wait: the chart has to be redrawn within the change of
    // a check state.
    QCOMPARE(siloLines(w->chHistory->chart()), chosen);
    // Silo 3's silence is a gap: two lines; capacity drawn where it is a number.
    QCOMPARE(segments(w->chHistory->chart(), "Oats"), chosen.contains("Oats") ? 2 : 0);
    QCOMPARE(segments(w->chHistory->chart(), "Wheat capacity"), chosen.contains("Wheat") ? 1 : 0);
    QCOMPARE(segments(w->chHistory->chart(), "Wheat low level"), chosen.contains("Wheat") ? 1 : 0);
    // Zero for all rows, even where Oats is chosen, because its capacity does not parse.
    QCOMPARE(segments(w->chHistory->chart(), "Oats capacity"), 0);
}

void TestReportsWindow::rangeOfDates() {
    auto w = open();
    QTRY_VERIFY(!w->Building());
    // Entry 5 is the range with dates of one's own, the one here that enables the two date fields.
    w->cbRange->setCurrentIndex(5);
    QVERIFY(w->deFrom->isEnabled());
    w->deFrom->setDate(QDate(2021, 4, 9));
    w->deTo->setDate(QDate(2021, 4, 11));
    // Both end dates count. Silos 1 and 2 have readings on the 9th, 10th and 11th; silo 3 has them
    // on the 9th alone, as its silence starts on the 10th. That makes 7 rows.
    QCOMPARE(w->grDaily->model()->rowCount(), 3 + 3 + 1);
    QCOMPARE(w->grDaily->model()->index(0, 1).data().toString(), "2021-04-09");
    w->cbRange->setCurrentIndex(0); // today: nothing in a log of 2021
    QCOMPARE(w->grDaily->model()->rowCount(), 0);
    QVERIFY(!w->deFrom->isEnabled());
}

void TestReportsWindow::doubleClickUndoesTheZoom() {
    auto w = open();
    QTRY_VERIFY(!w->Building());
    QChart* chart = w->chHistory->chart();
    // Mouse events go to the viewport, since a graphics view receives them there and not on its
    // frame. The drag from (200, 60) to (400, 160) spans a rectangle with both width and height,
    // which the release turns into a zoom.
    QTest::mouseMove(w->chHistory->viewport(), QPoint(200, 60));
    QTest::mousePress(w->chHistory->viewport(), Qt::LeftButton, {}, QPoint(200, 60));
    QTest::mouseMove(w->chHistory->viewport(), QPoint(400, 160));
    QTest::mouseRelease(w->chHistory->viewport(), Qt::LeftButton, {}, QPoint(400, 160));
    QVERIFY(chart->isZoomed());
    QTest::mouseDClick(w->chHistory->viewport(), Qt::LeftButton, {}, QPoint(300, 100));
    QVERIFY(!chart->isZoomed());
}

void TestReportsWindow::hoverTellsTimeAndWeight() {
    auto w = open();
    QTRY_VERIFY(!w->Building());
    check(w->lsSilos, {"Wheat"});
    // Wheat has readings in all hours and so a single series; with a gap the loop would end up
    // holding the last segment.
    QLineSeries* wheat = nullptr;
    for (QAbstractSeries* s : w->chHistory->chart()->series()) {
        if (s->name() == "Wheat") {
            wheat = qobject_cast<QLineSeries*>(s);
        }
    }
    QVERIFY(wheat != nullptr);
    const QPointF point = wheat->at(10);
    // The signal is emitted by hand, so the test depends neither on where the point lies on screen
    // nor on a real pointer.
    Q_EMIT wheat->hovered(point, true);
    const QString expected =
        "Wheat\n" +
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(point.x())).toString("yyyy-MM-dd hh:mm") +
        "\n" + QString::number(point.y(), 'f', 1) + " kg";
    QTRY_COMPARE(QToolTip::text(), expected);
    // Point 10 is the reading at 10:00 on the first day, 8950 kg, which shows that the line
    // carries single readings or hours and not daily values.
    QCOMPARE(point.y(), 9000.0 - 5 * 10);
    Q_EMIT wheat->hovered(point, false);
    // Qt takes a tooltip down a moment after it is told to hide, hence the wait.
    QTRY_VERIFY(QToolTip::text().isEmpty());
}

void TestReportsWindow::cancelKeepsTheWindowUsable() {
    // Declared before the window, so the folder is removed after the window has been destroyed and
    // no longer uses the log in it.
    QTemporaryDir big;
    Records records;
    // The number of records is there to make the build last: with a short log it could be over
    // before the click on Cancel. i % 8 + 1 spreads them over silos 1 to 8, which the list must
    // show after the second build.
    for (int i = 0; i < 1500000; ++i) {
        records.push_back({"20210401", "10:00:00", std::to_string(i % 8 + 1), "100"});
    }
    QVERIFY(appendLog(big.filePath("LOG.DBF"), records));
    ReportSettings settings = settings_;
    settings.tablePath = big.filePath("LOG.DBF").toStdString();
    settings.cacheDirectory = big.filePath("cache").toStdString();
    TfmReports w(box_, settings);
    w.show();
    QVERIFY(w.Building());
    QVERIFY(w.btCancel->isVisible());
    w.btCancel->click();
    QTRY_VERIFY(!w.Building());
    QCOMPARE(w.LastBuild(), BuildKind::Cancelled);
    QCOMPARE(w.laStatus->text(), "Cancelled.");
    QVERIFY(!w.btCancel->isVisible());
    // A cancelled build must leave no summary behind, or the next opening could take a partial one
    // for complete.
    QVERIFY(!QFile::exists(QString::fromStdString(
        CacheFilePath(settings.tablePath, settings.cacheDirectory))));
    w.btRefresh->click();
    QTRY_VERIFY(!w.Building());
    // Built, not Reused: the refresh has to read the log anew, and an earlier cancel must not stop
    // it.
    QCOMPARE(w.LastBuild(), BuildKind::Built);
    QCOMPARE(w.lsSilos->count(), 8);
}

void TestReportsWindow::exportsTheDailyTable() {
    auto w = open();
    QTRY_VERIFY(!w->Building());
    check(w->lsSilos, {"Wheat"});
    w->cbRange->setCurrentIndex(5);
    w->deFrom->setDate(QDate(2021, 4, 2));
    w->deTo->setDate(QDate(2021, 4, 3));
    const QString csv = dir_.filePath("daily.csv");
    const QString pdf = dir_.filePath("report.pdf");
    // Takes the place of the file dialog, which would otherwise wait for a user. The two exports
    // are told apart by the filter they ask with.
    w->saveFileName = [&](const QString&, const QString& filter, const QString&) {
        return filter.contains("csv") ? csv : pdf;
    };
    w->btExportCsv->click();
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // On 2 April t runs from 24 to 47, so the weight goes from 8880 to 8765. Used is 120 and not
    // 115 because the step from the last reading of 1 April, 8885, counts as well, though that day
    // is outside the range. The file is opened without text mode, so the CRLF line ends are
    // compared too.
    QCOMPARE(QString::fromUtf8(f.readAll()),
             "Silo,Name,Date,First (kg),Minimum (kg),Maximum (kg),Last (kg),Delivered (kg),"
             "Used (kg),Readings\r\n"
             "1,Wheat,2021-04-02,8880,8765,8880,8765,0,120,24\r\n"
             "1,Wheat,2021-04-03,8760,8645,8760,8645,0,120,24\r\n");
    w->btExportPdf->click();
    QFile p(pdf);
    QVERIFY(p.open(QIODevice::ReadOnly));
    QVERIFY(p.read(5) == "%PDF-");
    // Holds because earlier tests leave the shared list empty.
    QVERIFY(dialogs_.shown.empty());
    // A folder that cannot be written is told in the error box, the window goes on.
    w->saveFileName = [&](const QString&, const QString&, const QString&) {
        // The folder "missing" is never created, so opening the file for writing fails.
        return dir_.filePath("missing/daily.csv");
    };
    w->btExportCsv->click();
    QCOMPARE(dialogs_.shown.size(), std::size_t{1});
    QVERIFY(dialogs_.shown[0].text.find("missing/daily.csv") != std::string::npos);
    dialogs_.shown.clear();
}

void TestReportsWindow::unreadableLogIsShownOnce() {
    ReportSettings settings = settings_;
    settings.tablePath = dir_.filePath("NONE.DBF").toStdString();
    // Never shown: the build starts with the construction, and its failure is told all the same.
    TfmReports w(box_, settings);
    QTRY_VERIFY(!w.Building());
    QCOMPARE(dialogs_.shown.size(), std::size_t{1});
    QVERIFY(dialogs_.shown[0].text.find("NONE.DBF") != std::string::npos);
    QCOMPARE(w.laStatus->text(), "The log could not be read.");
    dialogs_.shown.clear();
}

namespace {

// A log of eight silos in dir, with capacities and low levels, and readings of today from
// midnight on, one a minute for the first 16 minutes.
ReportSettings eightSilos(const QTemporaryDir& dir) {
    ReportSettings settings;
    settings.tablePath = dir.filePath("LOG.DBF").toStdString();
    settings.cacheDirectory = dir.filePath("cache").toStdString();
    for (std::size_t i = 0; i < 8; ++i) {
        // Index i belongs to silo i + 1, so names run from "Wheat 1" to "Wheat 8".
        settings.labels.names[i] = "Wheat " + std::to_string(i + 1);
        settings.labels.capacities[i] = "30000";
        settings.labels.lowLevels[i] = "3000";
    }
    Records records;
    const QString today = QDate::currentDate().toString("yyyyMMdd");
    // Both ends are included, which gives 17 readings a silo. Silo 1 goes from 30300 down to 30284
    // and silo 8 from 23300 to 23284, so the eight lines lie 1000 kg apart and do not cross.
    for (int minute = 0; minute <= 16; ++minute) {
        for (int silo = 1; silo <= 8; ++silo) {
            records.push_back({today.toStdString(),
                               QTime(0, minute).toString("hh:mm:ss").toStdString(),
                               std::to_string(silo), std::to_string(31300 - silo * 1000 - minute)});
        }
    }
    appendLog(dir.filePath("LOG.DBF"), records);
    return settings;
}

} // namespace

void TestReportsWindow::shortRangeDrawsTheReadings() {
    // At 00:16 the day has one hour: "Today" still draws its 17 readings, not one point.
    QTemporaryDir dir;
    TfmReports w(box_, eightSilos(dir));
    w.show();
    QTRY_VERIFY(!w.Building());
    w.cbRange->setCurrentIndex(0);
    int points = 0;
    for (QAbstractSeries* s : w.chHistory->chart()->series()) {
        // The whole name is compared, so "Wheat 1 capacity" and its low level add no points.
        // Summing over series keeps the count right if the line were drawn in pieces.
        if (s->name() == "Wheat 1") {
            points += static_cast<int>(qobject_cast<QLineSeries*>(s)->count());
        }
    }
    QCOMPARE(points, 17);
}

void TestReportsWindow::legendNamesEachSiloOnce() {
    QTemporaryDir dir;
    TfmReports w(box_, eightSilos(dir));
    w.show();
    QTRY_VERIFY(!w.Building());
    QChart* chart = w.chHistory->chart();
    // The legend's markers are laid out from the event loop: wait for them on a loaded machine.
    const auto visibleMarkers = [chart] {
        int n = 0;
        for (QLegendMarker* m : chart->legend()->markers()) {
            n += m->isVisible() ? 1 : 0;
        }
        return n;
    };
    // Ten is eight silos plus one shared entry each for capacity and low level. The wait ends at
    // ten or more; the comparison of names further down is what catches a surplus.
    QTRY_VERIFY_WITH_TIMEOUT(visibleMarkers() >= 10, 15000);
    QStringList legend;
    std::map<QString, QColor> colours;
    for (QAbstractSeries* s : chart->series()) {
        for (QLegendMarker* m : chart->legend()->markers(s)) {
            if (m->isVisible()) {
                legend << m->label();
            }
        }
        // Series without points are passed over, so the map holds colours of lines that are really
        // drawn.
        if (auto* line = qobject_cast<QLineSeries*>(s); line != nullptr && line->count() > 0) {
            colours[s->name()] = line->pen().color();
        }
    }
    QStringList expected{"Capacity (dashed)", "Low level (dotted)"};
    for (int n = 1; n <= 8; ++n) {
        expected << QString("Wheat %1").arg(n);
        // Its capacity and low level in its own colour.
        QCOMPARE(colours[QString("Wheat %1 capacity").arg(n)], colours[QString("Wheat %1").arg(n)]);
        QCOMPARE(colours[QString("Wheat %1 low level").arg(n)], colours[QString("Wheat %1").arg(n)]);
    }
    legend.sort();
    expected.sort();
    QCOMPARE(legend, expected);
    // The weight axis: in kg, from 0 (no reading is below it), ticks on round values.
    auto* axis = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0));
    QVERIFY(axis != nullptr);
    QCOMPARE(axis->titleText(), "Weight (kg)");
    QVERIFY(axis->min() >= 0);
    // The tick count includes both ends of the axis, so there is one step fewer than there are
    // ticks.
    const double step = (axis->max() - axis->min()) / (axis->tickCount() - 1);
    const double magnitude = std::pow(10.0, std::floor(std::log10(step)));
    const double mantissa = step / magnitude;
    // A step of 5000 gives magnitude 1000 and mantissa 5. Ten is accepted as well because log10 of
    // an exact power of ten may come out a hair low, which makes the magnitude ten times too
    // small.
    QVERIFY2(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 ||
                 std::abs(mantissa - 5) < 1e-9 || std::abs(mantissa - 10) < 1e-9,
             qPrintable(QString::number(step)));
    // remainder() measures to the nearest multiple, so a minimum a hair below a multiple of the
    // step still gives nearly 0, where fmod() would give nearly a whole step.
    QVERIFY(std::abs(std::remainder(axis->min(), step)) < 1e-6);
}

void TestReportsWindow::forecastRowsOfEightSilosInView() {
    QTemporaryDir dir;
    TfmReports w(box_, eightSilos(dir));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_VERIFY(!w.Building());
    QCOMPARE(w.grForecast->rowCount(), 8);
    // The bottom edge of the last row must lie within the viewport, so all eight rows are seen
    // without scrolling. Row heights and the layout may settle after the build, hence the wait.
    QTRY_VERIFY(w.grForecast->rowViewportPosition(7) + w.grForecast->rowHeight(7) <=
                w.grForecast->viewport()->height());
    QCOMPARE(w.grForecast->horizontalHeaderItem(2)->text(), "Weight (kg)");
}

void TestReportsWindow::reportSaysWhenAndWhatTheForecastIs() {
    // Two fixed zones, so the result does not depend on the machine: one east of UTC in winter
    // time, one west of it in summer time with a half-hour offset, where sign and minutes could go
    // wrong.
    QCOMPARE(MadeText(QDateTime(QDate(2026, 12, 18), QTime(14, 5, 9), QTimeZone("Europe/Berlin"))),
             "2026-12-18 14:05:09 CET (UTC+01:00)");
    QCOMPARE(MadeText(QDateTime(QDate(2026, 7, 1), QTime(8, 0), QTimeZone("America/St_Johns"))),
             "2026-07-01 08:00:00 NDT (UTC-02:30)");
    auto w = open();
    QTRY_VERIFY(!w->Building());
    // The zone's short name is left open as any run without spaces, because here it comes from the
    // machine that runs the test.
    const QRegularExpression made(
        "^Made \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\S+ \\(UTC[+-]\\d\\d:\\d\\d\\)$");
    QVERIFY2(made.match(w->content().made).hasMatch(), qPrintable(w->content().made));
    QCOMPARE(w->content().forecastNote, QString()); // All reaches today
    // A past range: its PDF carries today's forecast and says so.
    w->cbRange->setCurrentIndex(5);
    w->deFrom->setDate(QDate(2021, 4, 1));
    w->deTo->setDate(QDate(2021, 4, 10));
    QVERIFY2(w->content().forecastNote.contains(QDate::currentDate().toString("yyyy-MM-dd")),
             qPrintable(w->content().forecastNote));
    // Figures in kg, in the one rounding; the last reading of 2021 is old and says so.
    QCOMPARE(w->content().forecastHeader.value(3), "Use a day (kg, 7 d)");
    // value() gives an empty default when a row or cell is absent, so a short table fails the
    // check instead of stopping the program.
    QVERIFY2(w->content().forecastRows.value(0).value(9).contains("days old"),
             qPrintable(w->content().forecastRows.value(0).join('|')));
}

// A FIFO named like the log: nothing ever writes to it, so a read that opened it blocking
// would hold the building thread, and closing the window (which waits for it) for ever.
void TestReportsWindow::fifoInPlaceOfTheLogLetsTheWindowClose() {
    QTemporaryDir dir;
    const QString path = dir.filePath("LOG.DBF");
    // Readable and writable by the owner, so the log is turned down for being a FIFO and not for
    // its permissions.
    QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    ReportSettings settings = settings_;
    settings.tablePath = path.toStdString();
    settings.cacheDirectory = dir.filePath("cache").toStdString();
    {
        TfmReports w(box_, settings);
        w.show();
        QTRY_VERIFY(!w.Building());
        QCOMPARE(dialogs_.shown.size(), std::size_t{1});
        QVERIFY2(dialogs_.shown[0].text.find("not a regular file") != std::string::npos,
                 dialogs_.shown[0].text.c_str());
        // The window is destroyed at the end of this block. If the building thread still hung on
        // the FIFO, the test would not get past the brace.
        w.close();
    }
    dialogs_.shown.clear();
}

QTEST_MAIN(TestReportsWindow)
#include "tst_ReportsWindow.moc"
