// What a table looks like after a write the disk refused, and after the writer was killed.
#include "platform/dbase/CreateTable.h"
#include "platform/dbase/DbfLayout.h"
#include "platform/dbase/Table.h"

#include "platform/dbase/DbfRead.h"
#include "platform/dbase/TableFiles.h"
#include "support/RecordingFileOps.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace granolux;
using namespace granolux::test;

namespace {

// Tests the table layer's write order and what broken writes leave behind, from three sides: the
// file operations it issues, a size limit that cuts a record short, and child processes killed at
// random moments. The log table's layout is fixed, so these constants turn a record number into a
// file offset and a file size into a number of whole records. The last two tests compare the raw
// bytes with what TTable reports and with what dbfread reads.
constexpr int LogHeader = 161;
// One deletion flag, then date 8, time 8, silo 1 and weight 7: 1 + 8 + 8 + 1 + 7 = 25. The header
// is 32 bytes, four field descriptors of 32 and a terminator: 161.
constexpr int LogRecord = 25;

// Every whole record of a log table as written below: valid date, time, silo and weight.
bool recordsWhole(const QByteArray& bytes, int records, QString* why) {
    // The leading blank is the flag of a live record, and the whole pattern spans exactly 25
    // characters, so a record shifted by even one byte fails.
    static const QRegularExpression pattern(R"(^ 20\d\d[01]\d[0-3]\d\d\d:\d\d:\d\d[1-8]  \d{5}$)");
    for (int i = 0; i < records; ++i) {
        const QByteArray record = bytes.mid(LogHeader + i * LogRecord, LogRecord);
        if (!pattern.match(QString::fromLatin1(record)).hasMatch()) {
            *why = QString("record %1 is '%2'").arg(i).arg(QString::fromLatin1(record));
            return false;
        }
    }
    return true;
}

} // namespace

class TestDurability : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recordIsSyncedBeforeTheHeaderCountsIt_data();
    void recordIsSyncedBeforeTheHeaderCountsIt();
    void failedPostLeavesNoHalfRecord();
    void killedWriterLeavesAReadableTable();
};

void TestDurability::recordIsSyncedBeforeTheHeaderCountsIt_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("append") << "append";
    QTest::newRow("edit") << "edit";
    QTest::newRow("delete") << "delete";
}

// Whatever the change, the record's bytes reach the disk before the header that counts or
// dates them is written, and the header itself is synced before the post returns.
void TestDurability::recordIsSyncedBeforeTheHeaderCountsIt() {
    QFETCH(QString, change);
    QTemporaryDir dir;
    dbf::CreateTable(dir.filePath("LOG.DBF").toStdString(), dbf::LogTableFields());
    RecordingFileOps ops;
    TTable table;
    // Set before Open, so the recorder is in place for the file's operations. It is declared
    // before the table and so outlives the table that holds its address.
    table.setFileOps(&ops);
    table.setDatabaseName(dir.path().toStdString());
    table.setTableName("LOG.DBF");
    table.Open();
    appendRecord(table, {"20110307", "14:05:09", "1", "  12345"});
    // Drops the events of opening and of the first record; the positions found below then belong
    // to the change under test alone.
    ops.events.clear();

    if (change == "append") {
        appendRecord(table, {"20110307", "14:05:10", "2", "  22222"});
    } else if (change == "edit") {
        table.First();
        table.Edit();
        table.FieldByName("weight").SetAsString("  54321");
        table.Post();
    } else {
        table.First();
        table.Delete();
    }

    // The last write to the record area is set against the first write to the header, the
    // strictest pairing: one record byte written after the header fails the test.
    const int recordWrite = ops.findLast(
        [](const FileEvent& e) { return e.op == "write" && e.offset >= LogHeader; });
    const int headerWrite =
        ops.find([](const FileEvent& e) { return e.op == "write" && e.offset < 32; });
    QVERIFY2(recordWrite >= 0 && headerWrite >= 0, "the record and the header are written");
    QVERIFY2(recordWrite < headerWrite, "the header is written after the record");
    const int recordSync = ops.find([](const FileEvent& e) { return e.op == "datasync"; },
                                    recordWrite);
    QVERIFY2(recordSync >= 0 && recordSync < headerWrite,
             "the record is synced before the header is written");
    QVERIFY2(ops.find([](const FileEvent& e) { return e.op == "datasync"; }, headerWrite) >= 0,
             "the header is synced before the post returns");
    // A sync of some other file must not pass for a sync of the table.
    for (const FileEvent& e : ops.events) {
        QCOMPARE(QString::fromStdString(e.file), QString("LOG.DBF"));
    }
}

void TestDurability::failedPostLeavesNoHalfRecord() {
    QTemporaryDir dir;
    TTable table;
    openNewLogTable(table, dir);
    for (int i = 1; i <= 5; ++i) {
        appendRecord(table, {"20110307", "14:05:09", std::to_string(i), "  12345"});
    }
    const QString path = dir.filePath("LOG.DBF");
    const QByteArray before = readBytes(path);

    // The file may grow by 10 bytes only: the record is cut part-way by the disk.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    // The file is 161 + 5 * 25 + 1 = 287 bytes, so the limit is 297. The sixth record starts at
    // 286, over the end marker, and 11 of its 25 bytes fit. Only the soft limit is lowered, so it
    // can be raised again without privileges.
    limited.rlim_cur = static_cast<rlim_t>(before.size() + 10);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    table.Append();
    table.FieldByName("Silo").SetAsString("6");
    table.FieldByName("weight").SetAsString("  66666");
    QString message;
    // The message is kept and checked later, because a failing check returns from the test at once
    // and would leave the lowered limit in force for the whole process.
    try {
        table.Post();
    } catch (const std::exception& e) {
        message = e.what();
    }
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);

    QVERIFY2(message.startsWith(QString("Cannot write a record to '%1': ").arg(path)),
             qPrintable(message));
    QVERIFY(message.contains("File too large"));
    // The record stays in editing, and the file holds nothing of it.
    QCOMPARE(table.State(), TDataSetState::dsInsert);
    QCOMPARE(table.FieldByName("weight").AsString(), std::string("  66666"));
    const QByteArray after = readBytes(path);
    QCOMPARE(after.size(), before.size());
    QCOMPARE(headerCount(after), 5u);
    // The first 32 bytes are left out because they also hold the date of the last update; the
    // count in them is checked on its own.
    QCOMPARE(after.mid(32), before.mid(32));
    QCOMPARE(table.PhysicalRecordCount(), std::int64_t{5});

    // Once the disk takes it, the same post goes through.
    table.Post();
    QCOMPARE(headerCount(readBytes(path)), 6u);
    QCOMPARE(table.RecordCount(), 6);
    GRANOLUX_DBFREAD(other, path);
    QVERIFY2(other.readable, qPrintable(other.error));
    QCOMPARE(other.records.size(), std::size_t{6});
    QCOMPARE(other.records[5], (QStringList{"", "", "6", "  66666"}));
}

void TestDurability::killedWriterLeavesAReadableTable() {
    QTemporaryDir dir;
    const QString path = dir.filePath("LOG.DBF");
    dbf::CreateTable(path.toStdString(), dbf::LogTableFields());
    // The fixed seed repeats the same delays in each run, though how far a writer gets in that
    // time still varies.
    QRandomGenerator random(20110307);
    int lastCount = 0;
    int lastLag = 0;
    int uncounted = 0;
    for (int round = 0; round < 25; ++round) {
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            try {
                TTable table;
                table.setDatabaseName(dir.path().toStdString());
                table.setTableName("LOG.DBF");
                table.Open();
                // Runs until killed. Silo stays within 1 to 8 and the weight within 10000 to
                // 99999, which is what recordsWhole accepts.
                for (int i = 0;; ++i) {
                    appendRecord(table, {"20110307", "14:05:09", std::to_string(i % 8 + 1),
                                         "  " + std::to_string(10000 + i % 90000)});
                }
            } catch (...) {
                // Leaves without running the exit handlers inherited from the parent, and keeps
                // the child from going on into the test's own checks.
                _exit(2);
            }
        }
        QTest::qSleep(static_cast<int>(random.bounded(5, 60)));
        QCOMPARE(kill(child, SIGKILL), 0);
        int status = 0;
        // Waiting for the child's end also makes sure that no write is under way when the file is
        // read below.
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY2(WIFSIGNALED(status), "the writer stopped on its own");

        const QByteArray bytes = readBytes(path);
        const int count = static_cast<int>(headerCount(bytes));
        // The division drops a torn record and the end marker: 237 bytes give 76 / 25 = 3.
        const int whole = static_cast<int>((bytes.size() - LogHeader) / LogRecord);
        // The count never takes in a record that is not whole; at most the last record
        // written is not counted yet, besides what a writer killed before it left uncounted
        // (a writer killed within its first post counts from where the last one stopped).
        QVERIFY2(count <= whole, qPrintable(QString("count %1, whole %2").arg(count).arg(whole)));
        QVERIFY2(whole - count <= lastLag + 1,
                 qPrintable(QString("count %1, whole %2").arg(count).arg(whole)));
        lastLag = whole - count;
        uncounted += whole - count;
        QVERIFY(whole >= lastCount);
        QString why;
        QVERIFY2(recordsWhole(bytes, whole, &why), qPrintable(why));
        // Holds the whole records, not the header's count, so the next round notices if a
        // restarted writer loses one.
        lastCount = whole;

        TTable reader;
        reader.setDatabaseName(dir.path().toStdString());
        reader.setTableName("LOG.DBF");
        reader.setReadOnly(true);
        reader.Open();
        // Records beyond the header's count are read as well, and the warning appears exactly when
        // the count lags behind.
        QCOMPARE(reader.RecordCount(), whole);
        QCOMPARE(reader.OpenWarning().empty(), count == whole);
    }
    QVERIFY(lastCount > 25);
    qInfo("%d records written, %d kills between a record and its count", lastCount, uncounted);

    GRANOLUX_DBFREAD(other, path);
    QVERIFY2(other.readable, qPrintable(other.error));
    QVERIFY(other.numrecords >= lastCount - 1);
}

QTEST_GUILESS_MAIN(TestDurability)
#include "tst_Durability.moc"
