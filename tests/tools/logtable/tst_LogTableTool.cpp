// granolux-logtable as a user runs it: create, check and export on real files.
#include "platform/dbase/CreateTable.h"
#include "platform/dbase/Table.h"

#include "platform/dbase/DbfRead.h"
#include "platform/dbase/TableFiles.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace granolux;
using namespace granolux::test;

namespace {

// Runs the granolux-logtable program as a child process on tables in temporary folders and
// compares its exit status, standard output and standard error with what a user should get. The
// helpers prepare the input: sampleTable writes a small log, appendTo adds to it and setByte
// damages it; logtable then starts the program and returns a Run with what came back. The expected
// statuses keep one scheme: 0 for success, 1 when the work fails or the table is damaged, 2 for a
// wrong command line. A test that works on files makes its own folder, so no test needs another to
// have run before it.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// With no registry given the child inherits the test's environment unchanged; with one,
// GRANOLUX_REGISTRY points it at that settings file and the other variables stay.
Run logtable(const QStringList& arguments, const QString& registry = QString()) {
    QProcess process;
    if (!registry.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("GRANOLUX_REGISTRY", registry);
        process.setProcessEnvironment(env);
    }
    process.start(GRANOLUX_LOGTABLE, arguments);
    Run run;
    // A program that cannot start or has not ended after 60 seconds gives the Run as initialised,
    // with exitCode -1 and both outputs empty. No test expects -1, so a hang shows as a failed
    // comparison and not as an endless test.
    if (!process.waitForFinished(60000)) {
        return run;
    }
    // exitCode() means nothing after a crash, so a crash becomes -1 as well and cannot pass for a
    // status the program chose.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// A log table with four records, the third deleted.
QString sampleTable(const QTemporaryDir& dir) {
    TTable table;
    openNewLogTable(table, dir);
    // The texts stand in field order: Date, Time, Silo, weight. The weight is a text field of 7
    // characters, so its blanks are data: '  12345' starts with two, and '-   3.5' has three
    // between sign and digits. The expected CSV rows rely on them.
    appendRecord(table, {"20110307", "14:05:09", "3", "  12345"});
    appendRecord(table, {"20110307", "14:05:10", "4", "-   3.5"});
    appendRecord(table, {"20110308", "00:00:00", "5", "    999"});
    // A record with nothing in it still counts as live. With the third one deleted, that makes the
    // '4 records (3 live, 1 deleted)' which check prints, and the ',,,' row in the export.
    appendRecord(table, {"", "", "", ""});
    // Rows count from 0 here, so 2 is the third record, the one of 2011-03-08. The tool's messages
    // count records from 1.
    table.MoveToRow(2);
    table.Delete();
    return dir.filePath("LOG.DBF");
}

// Appends records to the log table in dir.
void appendTo(const QTemporaryDir& dir, const std::vector<std::vector<std::string>>& records) {
    TTable table;
    table.setDatabaseName(dir.path().toStdString());
    table.setTableName("LOG.DBF");
    table.Open();
    for (const auto& record : records) {
        appendRecord(table, record);
    }
}

// Overwrites one byte and keeps the file's length. The offset counts from the start of the file
// and must lie inside it.
void setByte(const QString& path, int offset, char value) {
    QByteArray bytes = readBytes(path);
    bytes[offset] = value;
    writeBytes(path, bytes);
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the rows for
// the slot of the same name. That one then runs once per row, and its QFETCH names and types must
// match those given to addColumn.
class TestLogTableTool : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void createMakesAnEmptyLogTable();
    void createNeverReplacesAFile();
    void createGivesTheUsualMode_data();
    void createGivesTheUsualMode();
    void checkReportsASoundTable();
    void checkReportsDamage_data();
    void checkReportsDamage();
    void checkRecordsPastTheCount_data();
    void checkRecordsPastTheCount();
    void exportWritesCsv();
    void commandsRefuseAFifo_data();
    void commandsRefuseAFifo();
    void commandsFindTheNameInAnotherCase();
    void summaryTellsWhenTheCacheCannotBeKept();
    void exportReadsOtherWriters();
    void usage();
    void exportOptions_data();
    void exportOptions();
    void exportEncoding_data();
    void exportEncoding();
};

void TestLogTableTool::createMakesAnEmptyLogTable() {
    QTemporaryDir dir;
    const QString path = dir.filePath("LOG.DBF");
    const Run run = logtable({"create", path});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.err.isEmpty());

    TTable table;
    table.setDatabaseName(dir.path().toStdString());
    table.setTableName("LOG.DBF");
    table.Open();
    QCOMPARE(table.FieldCount(), 4);
    const char types[] = {'D', 'C', 'N', 'C'};
    const int widths[] = {8, 8, 1, 7};
    const char* names[] = {"Date", "Time", "Silo", "weight"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(table.Fields(i).FieldName(), std::string(names[i]));
        QCOMPARE(table.Fields(i).DataType(), types[i]);
        QCOMPARE(table.Fields(i).Size(), widths[i]);
    }
    QCOMPARE(table.RecordCount(), 0);

    GRANOLUX_DBFREAD(other, path);
    QVERIFY2(other.readable, qPrintable(other.error));
    QCOMPARE(other.fieldNames, (QStringList{"Date", "Time", "Silo", "weight"}));
    QCOMPARE(other.numrecords, 0);
}

void TestLogTableTool::createNeverReplacesAFile() {
    QTemporaryDir dir;
    const QString path = sampleTable(dir);
    const QByteArray before = readBytes(path);
    const Run run = logtable({"create", path});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.err.contains("the file exists already"));
    QCOMPARE(readBytes(path), before);
    QCOMPARE(logtable({"create", dir.filePath("no/such/folder/LOG.DBF")}).exitCode, 1);
}

void TestLogTableTool::createGivesTheUsualMode_data() {
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("mode");
    // The mode is 0666 with the bits of the mask taken off: 0666 & ~022 is 0644, and 0666 & ~077
    // is 0600.
    QTest::newRow("umask 022") << 022 << 0644;
    QTest::newRow("umask 002") << 002 << 0664;
    QTest::newRow("umask 077") << 077 << 0600;
}

// Other accounts and their dBase tools may read the table, as the umask allows.
void TestLogTableTool::createGivesTheUsualMode() {
    QFETCH(int, mask);
    QFETCH(int, mode);
    QTemporaryDir dir;
    const QString path = dir.filePath("LOG.DBF");
    // The mask belongs to the whole process and the child inherits it, so it is changed just
    // around the run. It is put back before the first QCOMPARE, since a failing QCOMPARE returns
    // from the function at once and would leave the mask to later tests.
    const mode_t previous = ::umask(static_cast<mode_t>(mask));
    const Run run = logtable({"create", path});
    ::umask(previous);
    QCOMPARE(run.exitCode, 0);
    struct stat info {};
    QCOMPARE(::stat(path.toLocal8Bit().constData(), &info), 0);
    QCOMPARE(static_cast<int>(info.st_mode & 0777), mode);
}

void TestLogTableTool::checkReportsASoundTable() {
    QTemporaryDir dir;
    const QString path = sampleTable(dir);
    const Run run = logtable({"check", path});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QString::fromLocal8Bit(run.out),
             QString("%1: dBase III table, 4 fields, 4 records (3 live, 1 deleted)\n").arg(path));
}

void TestLogTableTool::checkReportsDamage_data() {
    QTest::addColumn<int>("offset"); // byte changed; -1: cut the last 10 bytes
    QTest::addColumn<char>("value");
    QTest::addColumn<QString>("expected"); // on standard error
    QTest::addColumn<bool>("counted"); // the summary line still comes, marked damaged

    // Offset of the first record: 32 bytes of header, 4 field descriptors of 32 bytes and 1
    // terminator byte, 32 + 128 + 1 = 161. A record takes 25 bytes: the deletion flag and fields
    // of 8, 8, 1 and 7.
    const int record = 161;
    // Byte 0 is the version byte, and 'X' is 0x58. A file refused here has no records to count, so
    // this is the one row without a summary line.
    QTest::newRow("not a dBase table")
        << 0 << 'X' << "is not a dBase table: version byte 0x58" << false;
    // Cutting 10 bytes from the end leaves the fourth record of 25 bytes incomplete, with or
    // without an end mark behind it, while the header still says 4.
    QTest::newRow("torn last record")
        << -1 << ' '
        << "granolux-logtable: damage: the header counts 4 records but the file holds "
           "only 3 whole records: 1 record is missing"
        << true;
    // 161 + 25 is the start of record 2; 17 more bytes pass the deletion flag (1), Date (8) and
    // Time (8) and reach the single digit of Silo.
    QTest::newRow("letters in a number")
        << record + 25 + 17 << 'x'
        << "granolux-logtable: damage: record 2, field 'Silo': 'x' is not a number" << true;
    // The flag is at position 0 of the record, so position 5 is the fifth character of Date:
    // '20110307' becomes '20119307', which has the month 93.
    QTest::newRow("impossible date")
        << record + 5 << '9'
        << "granolux-logtable: damage: record 1, field 'Date': '20119307' is not a date" << true;
    QTest::newRow("unknown deletion flag")
        << record << 'Q' << "granolux-logtable: damage: record 1 has the deletion flag 0x51"
        << true;
}

void TestLogTableTool::checkReportsDamage() {
    QFETCH(int, offset);
    QFETCH(char, value);
    QFETCH(QString, expected);
    QFETCH(bool, counted);

    QTemporaryDir dir;
    const QString path = sampleTable(dir);
    if (offset < 0) {
        QByteArray bytes = readBytes(path);
        bytes.chop(10);
        writeBytes(path, bytes);
    } else {
        setByte(path, offset, value);
    }
    const Run run = logtable({"check", path});
    QCOMPARE(run.exitCode, 1);
    const QString text = QString::fromLocal8Bit(run.err);
    QVERIFY2(text.contains(expected), qPrintable(text));
    if (counted) {
        QVERIFY2(run.out.startsWith(path.toLocal8Bit()) && run.out.endsWith(", damaged\n") &&
                     run.out.count('\n') == 1,
                 run.out.constData());
    } else {
        QVERIFY(text.contains(path));
        QVERIFY(run.out.isEmpty());
    }
    // Export writes what it can read and tells the same damage, with the same status.
    const Run exported = logtable({"export", path});
    QCOMPARE(exported.exitCode, 1);
    QVERIFY2(QString::fromLocal8Bit(exported.err).contains(expected), exported.err.constData());
    if (counted) {
        QVERIFY(exported.out.startsWith("Date,Time,Silo,weight\r\n"));
    }
}

void TestLogTableTool::checkRecordsPastTheCount_data() {
    QTest::addColumn<int>("count"); // the header's record count; the file holds 4
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected");
    // Posts cut off after syncing the record and before syncing the count, in one run or in
    // several runs one after the other.
    QTest::newRow("one past the count")
        << 3 << 0 << "note: 1 whole record(s) after the 3 that the header counts";
    QTest::newRow("two past the count")
        << 2 << 0 << "note: 2 whole record(s) after the 2 that the header counts";
    // Records counted that the file does not hold are lost.
    QTest::newRow("count above the records")
        << 5 << 1
        << "damage: the header counts 5 records but the file holds only 4 whole records: 1 "
           "record is missing";
}

void TestLogTableTool::checkRecordsPastTheCount() {
    QFETCH(int, count);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = sampleTable(dir);
    // Byte 4 is the lowest byte of the header's 32-bit record count, stored low byte first. The
    // counts used here fit in it and the three bytes above it are 0, so one byte sets the whole
    // count.
    setByte(path, 4, static_cast<char>(count));
    const Run run = logtable({"check", path});
    QCOMPARE(run.exitCode, exitCode);
    const QString text = QString::fromLocal8Bit(run.err);
    QVERIFY2(text.contains("granolux-logtable: " + expected), qPrintable(text));
    // The summary gives what the file holds and not what the header says: 4 records in all three
    // rows, also for the count of 5 where the status is 1.
    QVERIFY2(run.out.contains("4 records (3 live, 1 deleted)"), run.out.constData());
    // Export takes the records past the count as check does.
    const Run exported = logtable({"export", path});
    QCOMPARE(exported.exitCode, exitCode);
    QVERIFY2(QString::fromLocal8Bit(exported.err).contains(expected), exported.err.constData());
}

void TestLogTableTool::exportWritesCsv() {
    QTemporaryDir dir;
    const QString path = sampleTable(dir);
    appendTo(dir, {{"20110309", "01:02:03", "6", "a,\"b\""}});

    const Run run = logtable({"export", path});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.err.isEmpty());
    // Dates turn from yyyymmdd into yyyy-mm-dd, and lines end in CR LF. Leading blanks, a comma or
    // a quote put a text in quotes, with inner quotes doubled; blanks inside, as in '-   3.5', do
    // not. The deleted record of 2011-03-08 leaves no row.
    QCOMPARE(run.out, QByteArray("Date,Time,Silo,weight\r\n"
                                 "2011-03-07,14:05:09,3,\"  12345\"\r\n"
                                 "2011-03-07,14:05:10,4,-   3.5\r\n"
                                 ",,,\r\n"
                                 "2011-03-09,01:02:03,6,\"a,\"\"b\"\"\"\r\n"));
    QCOMPARE(logtable({"export", dir.filePath("missing.dbf")}).exitCode, 1);
}

void TestLogTableTool::exportReadsOtherWriters() {
    QTemporaryDir dir;
    const QString path = copyFixture(dir, "log-typed-db3.dbf");
    const Run run = logtable({"export", path});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray("DATE,TIME,SILO,WEIGHT\r\n"
                                 "2011-03-07,14:05:09,3,1234\r\n"
                                 "2011-03-08,00:00:01,8,-   3\r\n"));
}

void TestLogTableTool::usage() {
    // No command, a command without its path, an unknown command, and one path too many. Standard
    // output stays empty in each case, so a redirected export never holds the usage text.
    for (const QStringList& args : {QStringList{}, QStringList{"check"},
                                    QStringList{"drop", "x.dbf"}, QStringList{"check", "a", "b"}}) {
        const Run run = logtable(args);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.startsWith("granolux-logtable: "), run.err.constData());
        QVERIFY2(run.err.contains("\nusage: granolux-logtable create PATH\n"), run.err.constData());
        QVERIFY(run.out.isEmpty());
    }
}

// The options for spreadsheets; without them the export is as stored (exportWritesCsv).
void TestLogTableTool::exportOptions_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("rows"); // after the header row
    QTest::addColumn<QByteArray>("key");  // where the settings file holds the names
    const QByteArray ours = "HKEY_CLASSES_ROOT\\Granolux";
    // r1 and r2 come from sampleTable, r4 to r6 from the records that exportOptions appends; r6
    // covers two of them. The weight in r5 is stored as '   7   ' and loses its trailing blanks,
    // while the leading ones stay.
    const QByteArray r1 = "2011-03-07,14:05:09,3,\"  12345\"\r\n";
    const QByteArray r2 = "2011-03-07,14:05:10,4,-   3.5\r\n";
    const QByteArray r4 = "2011-03-09,23:59:59,8,\"    120\"\r\n";
    const QByteArray r5 = "2012-02-29,00:00:00,1,\"   7\"\r\n";
    const QByteArray r6 = "2013-01-01,00:00:00,2,\"  12,5\"\r\n2013-01-01,00:00:01,2,+   12\r\n";
    QTest::newRow("none") << QStringList{} << r1 + r2 + ",,,\r\n" + r4 + r5 + r6 << ours;
    // A record without a date lies in no range, so the ',,,' row is gone as soon as a limit is
    // given.
    QTest::newRow("from, the day included")
        << QStringList{"--from", "2011-03-09"} << r4 + r5 + r6 << ours;
    QTest::newRow("to, the day included") << QStringList{"--to", "2011-03-07"} << r1 + r2 << ours;
    QTest::newRow("from and to") << QStringList{"--from", "2011-03-08", "--to", "2011-12-31"}
                                 << r4 << ours;
    QTest::newRow("a range without records")
        << QStringList{"--from", "2010-01-01", "--to", "2010-12-31"} << QByteArray() << ours;
    QTest::newRow("names; a silo without one keeps its number")
        << QStringList{"--names"}
        << "2011-03-07,14:05:09,North Wheat,\"  12345\"\r\n"
           "2011-03-07,14:05:10,4,-   3.5\r\n,,,\r\n"
           "2011-03-09,23:59:59,\"Oats, rolled\",\"    120\"\r\n" + r5 + r6 << ours;
    // The option takes out the blanks, also those after the sign: '-   3.5' gives -3.5, and '+
    // 12' keeps its plus. '  12,5' does not count as a number, so its field is left empty, but the
    // record still gets its row.
    QTest::newRow("numbers")
        << QStringList{"--numbers"}
        << QByteArray("2011-03-07,14:05:09,3,12345\r\n2011-03-07,14:05:10,4,-3.5\r\n,,,\r\n"
                      "2011-03-09,23:59:59,8,120\r\n2012-02-29,00:00:00,1,7\r\n"
                      "2013-01-01,00:00:00,2,\r\n2013-01-01,00:00:01,2,+12\r\n") << ours;
    QTest::newRow("numbers: a decimal comma is none")
        << QStringList{"--numbers", "--from", "2013-01-01"}
        << QByteArray("2013-01-01,00:00:00,2,\r\n2013-01-01,00:00:01,2,+12\r\n") << ours;
    QTest::newRow("all together")
        << QStringList{"--numbers", "--to", "2011-03-07", "--names"}
        << QByteArray("2011-03-07,14:05:09,North Wheat,12345\r\n2011-03-07,14:05:10,4,-3.5\r\n") << ours;
    // A whole-hive export of HKEY_CLASSES_ROOT puts the key below HKEY_LOCAL_MACHINE.
    QTest::newRow("names from a whole-hive export")
        << QStringList{"--names", "--to", "2011-03-07"}
        << QByteArray("2011-03-07,14:05:09,North Wheat,\"  12345\"\r\n2011-03-07,14:05:10,4,-   3.5\r\n")
        << QByteArray("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Granolux");
}

void TestLogTableTool::exportOptions() {
    QFETCH(QStringList, options);
    QFETCH(QByteArray, rows);
    QFETCH(QByteArray, key);
    QTemporaryDir dir;
    const QString path = sampleTable(dir);
    appendTo(dir, {{"20110309", "23:59:59", "8", "    120"},
                   {"20120229", "00:00:00", "1", "   7   "},
                   {"20130101", "00:00:00", "2", "  12,5"},
                   {"20130101", "00:00:01", "2", "+   12"}});
    const QString registry = dir.filePath("registry.reg");
    QFile reg(registry);
    QVERIFY(reg.open(QIODevice::WriteOnly));
    reg.write("REGEDIT4\r\n\r\n[" + key + "]\r\n\"Silo3Name\"=\"North Wheat\"\r\n"
              "\"Silo8Name\"=\"Oats, rolled\"\r\n\"Silo4Name\"=\"\"\r\n");
    reg.close();
    const Run run = logtable(QStringList{"export"} + options + QStringList{path}, registry);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, "Date,Time,Silo,weight\r\n" + rows);
}

// UTF-8 unless asked for the table's own Windows-1252, names and stored texts alike, so that
// one line is never in two encodings. The settings are a regedit export made by Wine.
void TestLogTableTool::exportEncoding_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("rows"); // after the header row
    QTest::newRow("UTF-8") << QStringList{} << 0
                           << QByteArray("2011-03-07,14:05:09,1,\"  caf\xC3\xA9\"\r\n"
                                         "2011-03-07,14:05:10,6,\"    120\"\r\n");
    // The literal is split after \xB3 because a hex escape takes in every hex digit that follows,
    // and the letter d is one. The stored byte E9 comes out as C3 A9, its UTF-8 form.
    QTest::newRow("UTF-8 with names")
        << QStringList{"--names"} << 0
        << QByteArray("2011-03-07,14:05:09,Caf\xC3\xA9 Nord,\"  caf\xC3\xA9\"\r\n"
                      "2011-03-07,14:05:10,\xC5\x81\xC3\xB3" "d\xC5\xBA,\"    120\"\r\n");
    QTest::newRow("UTF-8 asked for") << QStringList{"--encoding", "utf-8"} << 0
                                     << QByteArray("2011-03-07,14:05:09,1,\"  caf\xC3\xA9\"\r\n"
                                                   "2011-03-07,14:05:10,6,\"    120\"\r\n");
    QTest::newRow("Windows-1252") << QStringList{"--encoding", "windows-1252"} << 0
                                  << QByteArray("2011-03-07,14:05:09,1,\"  caf\xE9\"\r\n"
                                                "2011-03-07,14:05:10,6,\"    120\"\r\n");
    // The name of silo 6 has letters that Windows-1252 lacks. The first record alone would fit,
    // yet nothing is written at all: the status is 1 and standard output is empty, not cut off
    // halfway.
    QTest::newRow("Windows-1252 with a name it cannot hold")
        << QStringList{"--encoding", "windows-1252", "--names"} << 1 << QByteArray();
    QTest::newRow("unknown encoding") << QStringList{"--encoding", "latin-9"} << 2
                                      << QByteArray();
}

void TestLogTableTool::exportEncoding() {
    QFETCH(QStringList, options);
    QFETCH(int, code);
    QFETCH(QByteArray, rows);
    QTemporaryDir dir;
    TTable table;
    openNewLogTable(table, dir);
    appendRecord(table, {"20110307", "14:05:09", "1", "  caf\xE9"});
    appendRecord(table, {"20110307", "14:05:10", "6", "    120"});
    // Closed by hand because the table object is still alive while the tool reads the file.
    table.Close();
    const QString registry = qEnvironmentVariable("GRANOLUX_SOURCE_DIR") +
                             "/tests/platform/registry/fixtures/wine-regedit-export-v5.reg";
    QVERIFY(QFile::exists(registry));
    const Run run = logtable(QStringList{"export"} + options + QStringList{dir.filePath("LOG.DBF")},
                             registry);
    QCOMPARE(run.exitCode, code);
    if (code == 0) {
        QVERIFY2(run.err.isEmpty(), run.err.constData());
        QCOMPARE(run.out, "Date,Time,Silo,weight\r\n" + rows);
    } else {
        QVERIFY2(run.err.startsWith("granolux-logtable: "), run.err.constData());
        QVERIFY(run.out.isEmpty());
    }
}

void TestLogTableTool::commandsRefuseAFifo_data() {
    QTest::addColumn<QString>("command");
    for (const char* c : {"check", "export", "summary", "forecast"}) {
        QTest::newRow(c) << c;
    }
}

void TestLogTableTool::commandsRefuseAFifo() {
    QFETCH(QString, command);
    QTemporaryDir dir;
    const QString path = dir.filePath("LOG.DBF");
    QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    // Nothing ever writes to the FIFO: a command that opened it blocking would never return.
    const Run run = logtable({command, path}, dir.filePath("registry.reg"));
    // A command that hung would come back from logtable after 60 seconds with -1 and fail here.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("not a regular file"), run.err.constData());
}

void TestLogTableTool::commandsFindTheNameInAnotherCase() {
    QTemporaryDir dir;
    const QString made = sampleTable(dir);
    const QString lower = dir.filePath("LOG.dbf");
    // After this only LOG.dbf exists, while the command below asks for LOG.DBF. The tool takes the
    // file it finds and names it on standard error, still with status 0.
    QVERIFY(QFile::rename(made, lower));
    const Run run = logtable({"check", dir.filePath("LOG.DBF")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.contains("reading '" + lower.toLocal8Bit() + "'"), run.err.constData());
    QVERIFY2(run.out.contains("4 records (3 live, 1 deleted)"), run.out.constData());
}

void TestLogTableTool::summaryTellsWhenTheCacheCannotBeKept() {
    QTemporaryDir dir;
    const QString path = sampleTable(dir);
    // A regular file stands where the cache folder should be, so no folder can be made below it.
    // Unlike a folder without write permission, this stops root as well.
    QFile blocker(dir.filePath("not-a-folder"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Started here and not through logtable, which sets GRANOLUX_REGISTRY alone; this test needs
    // XDG_CACHE_HOME too.
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("GRANOLUX_REGISTRY", dir.filePath("registry.reg"));
    env.insert("XDG_CACHE_HOME", dir.filePath("not-a-folder"));
    process.setProcessEnvironment(env);
    process.start(GRANOLUX_LOGTABLE, {"summary", path});
    QVERIFY(process.waitForFinished(60000));
    // A cache that cannot be kept costs the user no result: the status is 0, the summary is
    // printed, and the message comes exactly once.
    QCOMPARE(process.exitCode(), 0);
    const QByteArray err = process.readAllStandardError();
    QCOMPARE(err.count("could not be kept"), 1);
    QVERIFY(process.readAllStandardOutput().contains("2011-03-07"));
}

QTEST_GUILESS_MAIN(TestLogTableTool)
#include "tst_LogTableTool.moc"
