// The status texts of the main window: the log, and the row of each silo with
// its percentage, staleness and alarm state.
#include "monitor/SiteStatus.h"

#include <QTest>

using namespace granolux;

// Lets a LogState travel inside a QVariant, which the test table needs: addColumn<LogState>() in
// log_data() and QFETCH in log() don't compile without it.
Q_DECLARE_METATYPE(LogState)

class tst_SiteStatus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void log_data();
    void log();
    void siloRows();
};

void tst_SiteStatus::log_data() {
    QTest::addColumn<LogState>("state");
    QTest::addColumn<QString>("text");
    LogState open;
    open.open = true;
    open.records = 1234;
    open.lastRecord = "18/12/2026 21:05:00";
    QTest::newRow("open") << open << "1234 records, the last at 18/12/2026 21:05:00";
    // Copies the open state, so the record count and last time stay in the expected text and the
    // reason for being read-only follows them.
    LogState held = open;
    held.readOnly = true;
    held.problem = "another copy of Granolux holds it";
    QTest::newRow("read-only")
        << held
        << "1234 records, the last at 18/12/2026 21:05:00; read-only: another copy of Granolux "
           "holds it";
    // No record and no last time: the text stops after the count, with no dangling "the last at".
    LogState empty;
    empty.open = true;
    QTest::newRow("empty") << empty << "0 records";
    LogState missing;
    missing.problem = "LOG.DBF is not open";
    QTest::newRow("missing") << missing << "not open: LOG.DBF is not open";
    // A write failure takes the front of the text; the usual count and last time move into
    // brackets behind it.
    LogState full = open;
    full.failingSince = "00:57:49";
    full.failure = "No space left on device";
    QTest::newRow("cannot write")
        << full
        << "cannot write since 00:57:49: No space left on device (1234 records, the last at "
           "18/12/2026 21:05:00)";
}

void tst_SiteStatus::log() {
    QFETCH(LogState, state);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(LogStatusText(state)), text);
}

void tst_SiteStatus::siloRows() {
    TAppSettings settings;
    for (int n : {1, 2, 3}) {
        settings.Silo(n).Enabled = true;
        settings.Silo(n).Capacity = "2000";
        settings.Silo(n).LowLevel = "300";
        settings.Silo(n).Name = "Silo " + std::to_string(n);
    }
    settings.Silo(2).AlarmEnabled = true;
    settings.Silo(3).Capacity = "none";
    settings.Silo(4).Name = "Spare";
    // A fixed clock, so the ages below are exact: 10 seconds, 46 seconds and one day.
    const QDateTime now(QDate(2026, 12, 18), QTime(21, 0, 0));
    SiloReadings readings;
    readings.record(1, 500, now.addSecs(-10));
    // 2500 in a silo of 2000 would be 125 %; the row is expected to stop at 100 %.
    readings.record(2, 2500, now.addSecs(-46));
    readings.record(3, 100, now.addDays(-1));
    AlarmList alarms(settings);
    alarms.fired(3, "100", now.addDays(-1));

    const SiloRow one = SiloStatusRow(1, settings, readings, alarms, true, now);
    QCOMPARE(one.weight, std::string("500"));
    // 500 of a capacity of 2000.
    QCOMPARE(one.percent, std::string("25 %"));
    QCOMPARE(one.lastReading, std::string("20:59:50"));
    QCOMPARE(one.stale, std::string("fresh"));
    QCOMPARE(one.alarm, std::string("off"));

    const SiloRow two = SiloStatusRow(2, settings, readings, alarms, false, now);
    QCOMPARE(two.percent, std::string("100 %"));
    QCOMPARE(two.stale, std::string("stale"));
    QCOMPARE(two.alarm, std::string("armed"));

    const SiloRow three = SiloStatusRow(3, settings, readings, alarms, false, now);
    // The capacity "none" is no number, so there is nothing to divide by and the percentage stays
    // blank.
    QCOMPARE(three.percent, std::string());
    // A reading from another day carries its date; one from the same day as now shows the time
    // alone.
    QCOMPARE(three.lastReading, std::string("2026-12-17 21:00:00"));
    // Silo 3 never had AlarmEnabled set here: the entry made by fired() is enough to show ALARM.
    QCOMPARE(three.alarm, std::string("ALARM"));

    const SiloRow four = SiloStatusRow(4, settings, readings, alarms, false, now);
    QCOMPARE(four.name, std::string("Spare"));
    // A silo that isn't enabled keeps its name in the row. Once enabled, the same silo without a
    // reading says so instead.
    QCOMPARE(four.weight, std::string("not in use"));
    settings.Silo(4).Enabled = true;
    QCOMPARE(SiloStatusRow(4, settings, readings, alarms, false, now).weight, std::string("no reading"));
    // The newest by time, not by order of recording: silo 1's reading was recorded first, silo 3's
    // day-old one last.
    QCOMPARE(StatusTime(readings.last(), now), std::string("20:59:50"));
}

QTEST_GUILESS_MAIN(tst_SiteStatus)
#include "tst_site_status.moc"
