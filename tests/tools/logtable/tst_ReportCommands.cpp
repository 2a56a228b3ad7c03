// granolux-logtable summary and forecast on a log of known shape, with the site's silo names
// and low levels from its settings file.
#include "LogTableTool.h"

#include "reports/LogFiles.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <cmath>
#include <QTest>

#include <cstdio>

using namespace granolux;
using namespace granolux::test;

namespace {

// Checks the summary and forecast commands by calling logtable::Main inside the test process.
// initTestCase runs first: it writes the settings file and the log table that the rows share, and
// sets the environment variables that the command reads. commands_data lists command lines with
// the status, output lines and message expected, and commands passes each one to run, which
// collects both streams through temporary files.
struct Output {
    int code = -1;
    QString out;
    QString err;
};

// Takes over f and closes it, which also deletes a file made by tmpfile. The rewind is needed
// because writing left the position at the end.
QString readAll(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    QByteArray bytes;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        bytes.append(buffer, static_cast<qsizetype>(n));
    }
    std::fclose(f);
    return QString::fromUtf8(bytes);
}

Output run(const QStringList& arguments) {
    std::vector<std::string> args{"granolux-logtable"};
    for (const auto& a : arguments) {
        args.push_back(a.toStdString());
    }
    std::vector<char*> argv;
    // The pointers are taken only once args is complete: a later push_back could move the strings
    // and leave argv pointing at freed memory.
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Output o;
    o.code = logtable::Main(static_cast<int>(argv.size()), argv.data(), out, err);
    o.out = readAll(out);
    o.err = readAll(err);
    return o;
}

} // namespace

class TestReportCommands : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;
    QString log_;

private Q_SLOTS:
    void initTestCase();
    void commands_data();
    void commands();
};

void TestReportCommands::initTestCase() {
    QVERIFY(dir_.isValid());
    // Set in the test's own environment, since Main runs in this process. The cache goes below
    // dir_ and so vanishes with it.
    qputenv("XDG_CACHE_HOME", dir_.filePath("cache").toUtf8());
    const QString reg = dir_.filePath("registry.reg");
    QFile f(reg);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\Granolux]\r\n\"Silo1Name\"=\"Wheat, north\"\r\n"
            "\"Silo1LowLevel\"=\"40\"\r\n\"Silo2Name\"=\"Barley\"\r\n\"Silo2LowLevel\"=\"x\"\r\n");
    f.close();
    qputenv("GRANOLUX_REGISTRY", reg.toUtf8());
    log_ = dir_.filePath("LOG.DBF");
    Records records;
    for (int d = 1; d <= 10; ++d) {
        char date[16];
        std::snprintf(date, sizeof date, "202103%02d", d);
        // Silo 1 falls by 10 a day, from 190 on 1 March to 100 on 10 March; silo 2 rises by 1 a
        // day, from 501 to 510.
        records.push_back({date, "12:00:00", "1", std::to_string(200 - 10 * d)});
        records.push_back({date, "13:00:00", "2", std::to_string(500 + d)});
    }
    records.push_back({"20210310", "14:00:00", "9", "1"});
    QVERIFY(appendLog(log_, records));
}

void TestReportCommands::commands_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("lines"); // stdout lines expected, in order (a subset)
    QTest::addColumn<QString>("error");     // expected in stderr

    const QString log = "@LOG";
    // Used is 10 on 2 March although that day has a single reading: it is the fall from 190 on 1
    // March, so readings before --from still count. The record of silo 9 is reported too, though
    // neither --silo nor the dates take it in.
    QTest::newRow("summary of one silo and two days")
        << QStringList{"summary", log, "--silo", "1", "--from", "2021-03-02", "--to", "2021-03-03"}
        << 0
        << QStringList{"Silo,Name,Date,First (kg),Minimum (kg),Maximum (kg),Last (kg),"
                       "Delivered (kg),Used (kg),Readings",
                       "1,\"Wheat, north\",2021-03-02,180,180,180,180,0,10,1",
                       "1,\"Wheat, north\",2021-03-03,170,170,170,170,0,10,1"}
        << "1 record left out: 1 of a silo outside 1 to 8.";
    QTest::newRow("summary of every silo")
        << QStringList{"summary", log, "--from", "2021-03-10"} << 0
        << QStringList{"1,\"Wheat, north\",2021-03-10,100,100,100,100,0,10,1",
                       "2,Barley,2021-03-10,510,510,510,510,0,0,1"}
        << "";
    // Silo 2 rises from 509 to 510. With threshold 0 that 1 kg is a delivery; the row above,
    // without the option, gives 0 for the same day.
    QTest::newRow("threshold 0: every rise is a delivery")
        << QStringList{"summary", log, "--silo", "2", "--from", "2021-03-10", "--threshold", "0"}
        << 0 << QStringList{"2,Barley,2021-03-10,510,510,510,510,1,0,1"} << "";
    // Silo 1 has 100 kg and a low level of 40: at 10 a day, 60 / 10 gives 6 days, 16 March, and
    // 100 / 10 gives 10 days, 20 March. Silo 2 only rises, so its use is 0.0 and no date follows.
    QTest::newRow("forecast")
        << QStringList{"forecast", log} << 0
        << QStringList{"Silo,Name,Last reading,Weight (kg),Use a day (kg, 7 days),"
                       "Use a day (kg, 30 days),Low level on,Days to low level,Empty on,"
                       "Days to empty,Note",
                       "1,\"Wheat, north\",2021-03-10 12:00:00,100,10.0,10.0,2021-03-16,6.0,"
                       "2021-03-20,10.0,\"from 7.0 days of readings (7 readings); the last "
                       "reading is @AGE days old, the dates count from it\"",
                       "2,Barley,2021-03-10 13:00:00,510,0.0,0.0,no use seen,,no use seen,,"
                       "\"from 9.0 days of readings (10 readings); the last reading is @AGE2 days "
                       "old, the dates count from it\""}
        << "";
    QTest::newRow("not a date") << QStringList{"summary", log, "--from", "2021-02-30"} << 2
                                << QStringList{}
                                << "granolux-logtable: --from takes a date yyyy-mm-dd, not '2021-02-30'";
    QTest::newRow("from after to, as export refuses it")
        << QStringList{"summary", log, "--from", "2021-03-03", "--to", "2021-03-02"} << 2
        << QStringList{} << "granolux-logtable: --from 2021-03-03 is after --to 2021-03-02";
    QTest::newRow("not a silo") << QStringList{"summary", log, "--silo", "9"} << 2
                                << QStringList{} << "--silo takes a silo number 1 to 8, not '9'";
    QTest::newRow("no table") << QStringList{"forecast"} << 2 << QStringList{}
                              << "forecast needs the path of the log table";
    QTest::newRow("missing table")
        << QStringList{"summary", "@DIR/NONE.DBF"} << 1 << QStringList{}
        << "granolux-logtable: Cannot open table";
}

void TestReportCommands::commands() {
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QStringList, lines);
    QFETCH(QString, error);
    for (auto& a : arguments) {
        a.replace("@LOG", log_).replace("@DIR", dir_.path());
    }
    const Output o = run(arguments);
    QCOMPARE(o.code, code);
    QVERIFY2(o.err.contains(error), qPrintable(o.err));
    if (code != 0) {
        QVERIFY(o.out.isEmpty());
    }
    const QStringList got = o.out.split("\r\n");
    qsizetype at = 0;
    // The age of the log's last readings on the day the test runs.
    const QDateTime now = QDateTime::currentDateTime();
    // Counts whole days by the wall clock. secsTo gives real seconds, which are an hour short from
    // winter to summer time; the difference of the UTC offsets, then 3600, puts it back.
    const auto age = [&now](const QDateTime& last) {
        return QString::number(static_cast<qint64>(
            std::floor(static_cast<double>(last.secsTo(now) + now.offsetFromUtc() -
                                           last.offsetFromUtc()) / 86400)));
    };
    for (QString line : lines) {
        // @AGE2 goes first because it begins with @AGE; the other way round it would become the
        // age with a 2 behind it.
        line.replace("@AGE2", age(QDateTime(QDate(2021, 3, 10), QTime(13, 0))))
            .replace("@AGE", age(QDateTime(QDate(2021, 3, 10), QTime(12, 0))));
        // indexOf compares whole lines and starts at the last match, so the expected lines must
        // come in order while others may lie between them.
        at = got.indexOf(line, at);
        QVERIFY2(at >= 0, qPrintable(line + "\nnot in\n" + o.out));
    }
}

QTEST_GUILESS_MAIN(TestReportCommands)
#include "tst_ReportCommands.moc"
