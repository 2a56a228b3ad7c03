// The table as the file on disk really is while it is held: other programs append to it, copy
// another table over it, rename or remove it, take read locks on it, name it LOG.dbf, or wrote
// a header that does not describe its records.
#include "DbfRead.h"
#include "TableFiles.h"

#include "platform/dbase/DatabaseError.h"
#include "platform/dbase/TableStorage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace granolux;
using namespace granolux::test;

namespace {

// GRANOLUX_SOURCE_DIR must be set by whoever starts the test. Unset, the path begins at /tests,
// python3 cannot open it and exits with 2, so a test fails instead of being skipped.
QString toolScript() {
    return qEnvironmentVariable("GRANOLUX_SOURCE_DIR") + "/tests/platform/dbase/dbf_tool.py";
}

// Runs the helper; exit code 3 means python3-dbf is missing.
int runTool(const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{toolScript()} + args);
    // False both when the program never started and when it ran past 30 seconds; -1 keeps either
    // apart from the helper's own exit codes.
    if (!p.waitForFinished(30000)) {
        return -1;
    }
    if (out) {
        *out = p.readAllStandardOutput();
    }
    return p.exitCode();
}

QByteArray sha256(const QString& path) {
    return QCryptographicHash::hash(readBytes(path), QCryptographicHash::Sha256);
}

// The default weight is seven characters wide, padded on the left. Fixtures with another field
// layout pass their own text.
void logRecord(TTable& table, const std::string& silo, const std::string& weight = "   1234") {
    table.AppendRecord({{"Date", "20261218"}, {"Time", "10:00:00"}, {"Silo", silo}, {"weight", weight}});
}

QStringList silos(TTable& table) {
    QStringList out;
    for (int row = 0; row < table.RecordCount(); ++row) {
        // Column 2 is Silo, counting from zero in the order Date, Time, Silo, weight. The tests
        // give each record its own silo so that this list shows which records exist and in what
        // order.
        out << QString::fromStdString(table.RowTexts(row).at(2));
    }
    return out;
}

// A fresh look at the file, as another program would take it.
QStringList silosOnDisk(const QString& path) {
    // Read-only, and set before Open, because some callers look at the file while their own table
    // still has it open for writing.
    TTable reader;
    reader.setReadOnly(true);
    reader.setTableName(path.toStdString());
    reader.Open();
    return silos(reader);
}

} // namespace

// Each test makes its own temporary directory, so the order of the slots does not matter. Qt Test
// runs a slot ending in _data first and then calls its namesake once per row.
class TestTableOnDisk : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recordsOthersAppendAreKept();
    void pathGivenAnotherFile_data();
    void pathGivenAnotherFile();
    void otherProgramsTablesAreWritten_data();
    void otherProgramsTablesAreWritten();
    void misreadHeadersAreNotWritten_data();
    void misreadHeadersAreNotWritten();
    void readersLocksAreGranted();
    void nameInAnotherCase();
    void fifoIsRefusedAtOnce();
};

void TestTableOnDisk::recordsOthersAppendAreKept() {
    QTemporaryDir dir;
    TTable table;
    openNewLogTable(table, dir);
    const QString path = dir.filePath("LOG.DBF");
    logRecord(table, "1");
    logRecord(table, "2");
    // The table stays open here and last saw two records. Writing by that remembered count would
    // put the next one at 161 + 2 * 25 = 211, on top of the first record the helper added.
    const int appended = runTool({"append", path, "3"});
    if (appended == 3) {
        QSKIP("python3-dbf is not installed");
    }
    QCOMPARE(appended, 0);
    logRecord(table, "3");
    // The helper's three records carry silo 9. The open table has to show them without being
    // reopened.
    QCOMPARE(silos(table), (QStringList{"1", "2", "9", "9", "9", "3"}));
    table.Close();
    QCOMPARE(silosOnDisk(path), (QStringList{"1", "2", "9", "9", "9", "3"}));
    const QByteArray bytes = readBytes(path);
    QCOMPARE(headerCount(bytes), 6u);
    // A dBase header takes 32 bytes, plus 32 for each of the 4 fields, plus 1 terminator: 161. Six
    // records of 25 bytes and the end-of-file mark bring the file to 312.
    QCOMPARE(bytes.size(), 161 + 6 * 25 + 1);
    GRANOLUX_DBFREAD(other, path);
    QVERIFY2(other.readable, qPrintable(other.error));
    QCOMPARE(other.records.size(), std::size_t{6});
    // Record 3 is the second of the helper's three, after two of ours and one of its own; field 3
    // is the weight.
    QVERIFY(other.records[3].at(3).endsWith(QStringLiteral("99991")));
}

void TestTableOnDisk::pathGivenAnotherFile_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("backup copied over it") << "cp";
    QTest::newRow("renamed, a new one made") << "mv";
    QTest::newRow("removed") << "rm";
}

void TestTableOnDisk::pathGivenAnotherFile() {
    QFETCH(QString, how);
    QTemporaryDir dir;
    const QString path = dir.filePath("LOG.DBF");
    TTable table;
    openNewLogTable(table, dir);
    logRecord(table, "1");
    logRecord(table, "2");
    // Taken between the second and third record: the backup is 212 bytes long, the held file 237.
    // Copying it back therefore makes the log shorter under the open table.
    const QByteArray backup = readBytes(path);
    logRecord(table, "3");
    const QByteArray held = readBytes(path);
    // An open descriptor on the held file shows what is written into it after it left the path.
    const int heldFd = ::open(path.toLocal8Bit().constData(), O_RDONLY);
    QVERIFY(heldFd >= 0);
    // Asks the descriptor, not the path: after a rename or removal the path names a new file or
    // none, while the descriptor still reaches the old one.
    auto heldSize = [heldFd] {
        struct stat st {};
        ::fstat(heldFd, &st);
        return static_cast<qint64>(st.st_size);
    };

    if (how == "cp") {
        // cp writes into the same file: the log is the backup now, and goes on after it.
        QVERIFY(writeBytes(path, backup));
        // Record 3 vanished with the copy, so this one must land right after record 2. The path
        // still leads to the same file, hence no notice.
        logRecord(table, "4");
        QVERIFY(table.TakeNotice().empty());
        QCOMPARE(silos(table), (QStringList{"1", "2", "4"}));
        const QByteArray bytes = readBytes(path);
        QCOMPARE(headerCount(bytes), 3u);
        QCOMPARE(bytes.size(), 161 + 3 * 25 + 1);
        // Compares bytes 161 to 210, the two old records. The header is left out because its count
        // has gone from 2 to 3.
        QCOMPARE(bytes.left(161 + 2 * 25).mid(161), backup.left(161 + 2 * 25).mid(161));
    } else if (how == "mv") {
        // A rename moves only the name: a descriptor opened earlier now leads to LOG.old. The
        // table has to notice that the path names a different file before it writes.
        QVERIFY(QFile::rename(path, dir.filePath("LOG.old")));
        dbf::CreateTable(path.toStdString(), dbf::LogTableFields());
        logRecord(table, "4");
        const std::string notice = table.TakeNotice();
        QVERIFY2(notice.find("is another file now") != std::string::npos, notice.c_str());
        QVERIFY(table.TakeNotice().empty()); // told once
        logRecord(table, "5");
        // Byte for byte, so even a header rewritten in the old file would show.
        QCOMPARE(readBytes(dir.filePath("LOG.old")), held);
        QCOMPARE(silosOnDisk(path), (QStringList{"4", "5"}));
        QCOMPARE(silos(table), (QStringList{"4", "5"}));
    } else {
        // A removed file lives on while a descriptor is open, so a write into it would succeed and
        // the record would be lost unseen.
        QVERIFY(QFile::remove(path));
        // Twice, because the first failure must not leave the table in a state where the next
        // record seems to be written.
        for (int tick = 0; tick < 2; ++tick) {
            try {
                logRecord(table, "4");
                QFAIL("a record was written with no log table there");
            } catch (const EDatabaseError& e) {
                QVERIFY2(std::string(e.what()).find("is not there any more") != std::string::npos,
                         e.what());
            }
        }
        QVERIFY(!QFile::exists(path)); // nothing made in its place
        QVERIFY(table.WriteProblem().find("is not there any more") != std::string::npos);
        dbf::CreateTable(path.toStdString(), dbf::LogTableFields());
        // The same table object recovers without being reopened. The two refused records were not
        // kept for later: only silo 5 is on disk.
        logRecord(table, "5");
        const std::string notice = table.TakeNotice();
        QVERIFY2(notice.find("is there again") != std::string::npos, notice.c_str());
        QVERIFY(table.WriteProblem().empty());
        QCOMPARE(silosOnDisk(path), (QStringList{"5"}));
    }
    // With cp the held file is the log itself, and with three records again it is 237 bytes long,
    // as before, so its size would prove nothing.
    if (how != "cp") {
        QCOMPARE(heldSize(), static_cast<qint64>(held.size())); // nothing went into the old file
    }
    ::close(heldFd);
    // Closed first, since a second table on a log that is still held opens without the right to
    // modify it.
    table.Close();
    TTable again;
    again.setTableName(path.toStdString());
    again.Open();
    QVERIFY(again.OpenWarning().empty());
    QVERIFY(again.CanModify());
}

void TestTableOnDisk::otherProgramsTablesAreWritten_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("weight");
    QTest::addColumn<QString>("date"); // as the table reads it back
    QTest::newRow("python3-dbf") << "log-typed-db3.dbf" << "  12345" << "2026-12-18";
    QTest::newRow("LibreOffice") << "log-libreoffice-default.dbf" << "1234" << "2026-12-18";
    // logRecord passes 20261218 in every row. The two tables above read it back with dashes, this
    // one just as it went in.
    QTest::newRow("ogr2ogr") << "log-ogr2ogr.dbf" << "  12345" << "20261218";
}

// Their headers fit their fields: the rule that keeps misread tables read-only lets them be.
void TestTableOnDisk::otherProgramsTablesAreWritten() {
    QFETCH(QString, fixture);
    QFETCH(QString, weight);
    QFETCH(QString, date);
    QTemporaryDir dir;
    const QString path = copyFixture(dir, fixture, "LOG.DBF");
    TTable table;
    table.setTableName(path.toStdString());
    table.Open();
    QVERIFY2(table.CanModify(), table.ReadOnlyReason().c_str());
    const int before = table.RecordCount();
    logRecord(table, "5", weight.toStdString());
    table.Close();
    TTable again;
    again.setTableName(path.toStdString());
    again.Open();
    QVERIFY(again.OpenWarning().empty());
    QCOMPARE(again.RecordCount(), before + 1);
    // Rows count from zero, so the old record count is the index of the new record.
    const std::vector<std::string> last = again.RowTexts(before);
    QCOMPARE(QString::fromStdString(last.at(0)), date);
    QCOMPARE(QString::fromStdString(last.at(2)).trimmed(), QStringLiteral("5"));
}

void TestTableOnDisk::misreadHeadersAreNotWritten_data() {
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("expected");
    // Header length at byte 8, record length at byte 10 (little-endian; both fit one byte).
    QTest::newRow("record length 100, fields need 25")
        << 10 << 100 << "its header gives records of 100 bytes but its fields make 25";
    // Four fields make 32 + 4 * 32 + 1 = 161, so 168 would shift the start of every record by 7
    // bytes.
    QTest::newRow("header length 7 bytes too long")
        << 8 << 161 + 7 << "its header length (168 bytes) does not match its 4 fields";
}

void TestTableOnDisk::misreadHeadersAreNotWritten() {
    QFETCH(int, offset);
    QFETCH(int, value);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = copyFixture(dir, "log-typed-db3.dbf", "LOG.DBF");
    QByteArray bytes = readBytes(path);
    // 168 is beyond a signed char, but the cast keeps the bit pattern, and that is what reaches
    // the file.
    bytes[offset] = static_cast<char>(value);
    QVERIFY(writeBytes(path, bytes));
    // Hashed after the header was altered: the misleading file itself must stay as it is through
    // Open, the refused record and Close.
    const QByteArray before = sha256(path);

    TTable table;
    table.setTableName(path.toStdString());
    table.Open();
    // Open does not throw here: the table can still be opened, only writing is refused.
    QVERIFY(!table.CanModify());
    QVERIFY2(QString::fromStdString(table.ReadOnlyReason()).contains(expected),
             table.ReadOnlyReason().c_str());
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, logRecord(table, "1"));
    table.Close();
    QCOMPARE(sha256(path), before);
}

void TestTableOnDisk::readersLocksAreGranted() {
    QTemporaryDir dir;
    TTable table;
    openNewLogTable(table, dir);
    const QString path = dir.filePath("LOG.DBF");
    QVERIFY(table.CanModify());

    // A dBase reader's whole-file read lock, held while the logger writes.
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"), {toolScript(), "readlock", path});
    QVERIFY(reader.waitForStarted());
    // The helper prints its line once it has the lock. Without waiting for it, the records could
    // be written before there was any lock to get along with.
    QTRY_VERIFY(reader.canReadLine());
    QCOMPARE(reader.readLine().trimmed(), QByteArray("granted"));
    logRecord(table, "1");
    logRecord(table, "2");
    // End of input lets the helper finish. Its exit drops the read lock before the next step asks
    // who holds the file.
    reader.closeWriteChannel();
    QVERIFY(reader.waitForFinished(10000));

    // The second-copy rule stands: another writer is refused and learns who holds the log.
    QByteArray holder;
    QCOMPARE(runTool({"holder", path}, &holder), 0);
    QCOMPARE(holder.trimmed().toLongLong(), static_cast<qint64>(::getpid()));
    // This second table is in the same process, where plain fcntl locks do not conflict with each
    // other, so the refusal cannot rest on those alone.
    TTable second;
    second.setTableName(path.toStdString());
    second.Open();
    QVERIFY(!second.CanModify());
    // rfind from position 0 tests that the text starts with these words.
    QVERIFY2(second.ReadOnlyReason().rfind("LOG.DBF is in use by another Granolux", 0) == 0,
             second.ReadOnlyReason().c_str());
    QCOMPARE(silos(table), (QStringList{"1", "2"}));
}

void TestTableOnDisk::nameInAnotherCase() {
    QTemporaryDir dir;
    const QString made = dir.filePath("LOG.dbf");
    const int created = runTool({"create", made});
    if (created == 3) {
        QSKIP("python3-dbf is not installed");
    }
    QCOMPARE(created, 0);
    TTable table;
    table.setDatabaseName(dir.path().toStdString());
    table.setTableName("LOG.DBF");
    table.Open();
    QCOMPARE(table.FoundName(), std::string("LOG.dbf"));
    QCOMPARE(QString::fromStdString(table.OpenedPath()), made);
    QVERIFY(table.CanModify());
    logRecord(table, "7");
    table.Close();
    // A LOG.DBF made beside LOG.dbf would split the log over two files.
    QVERIFY(!QFile::exists(dir.filePath("LOG.DBF")));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"LOG.dbf"});
    QCOMPARE(silosOnDisk(made), QStringList{"7"});
    // The exact name is taken first when both are there.
    QCOMPARE(dbf::FindTableFile(dir.filePath("LOG.DBF").toStdString()), made.toStdString());
    dbf::CreateTable(dir.filePath("LOG.DBF").toStdString(), dbf::LogTableFields());
    QCOMPARE(QString::fromStdString(dbf::FindTableFile(dir.filePath("LOG.DBF").toStdString())),
             dir.filePath("LOG.DBF"));
}

void TestTableOnDisk::fifoIsRefusedAtOnce() {
    QTemporaryDir dir;
    const QString path = dir.filePath("LOG.DBF");
    QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, so a missing check would
    // show as a hang. Both modes are tried because they may open the file with different flags.
    for (bool readOnly : {false, true}) {
        TTable table;
        table.setReadOnly(readOnly);
        table.setTableName(path.toStdString());
        try {
            table.Open();
            QFAIL("a FIFO was opened as a table");
        } catch (const EDatabaseError& e) {
            QVERIFY2(std::string(e.what()).find("not a regular file") != std::string::npos,
                     e.what());
        }
    }
}

QTEST_GUILESS_MAIN(TestTableOnDisk)
#include "tst_TableOnDisk.moc"
