// The dBase table layer: reading other writers' tables, refusing damaged ones, writing records
// that an independent reader reads back, field conversions, editing, deleting, rows.
#include "platform/dbase/CreateTable.h"
#include "platform/dbase/DataSource.h"
#include "platform/dbase/DatabaseError.h"
#include "platform/dbase/FieldCodec.h"
#include "platform/dbase/Table.h"

#include "platform/dbase/DbfRead.h"
#include "platform/dbase/TableFiles.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cstdlib>
#include <functional>

using namespace granolux;
using namespace granolux::test;

namespace {

// Runs TTable on real files in temporary folders and compares up to three views of them: the raw
// bytes, the table's own rows and fields, and what dbfread reads. A typical test makes or copies a
// file, opens it, changes it, closes it and reads it back through a second TTable, so that a value
// held only in memory cannot pass. The helpers turn rows into string lists and an exception into
// its message, so expectations can be plain literals; errorOf gives a null string when nothing is
// thrown.
QString errorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    }
    return {};
}

// The row number counts from 0 over the rows the table shows; deleted records have none. During an
// edit the row gives the edit buffer's texts, not those on disk.
QStringList rowTexts(TTable& table, int row) {
    QStringList out;
    for (const auto& t : table.RowTexts(row)) {
        out << QString::fromStdString(t);
    }
    return out;
}

std::vector<QStringList> allRows(TTable& table) {
    std::vector<QStringList> rows;
    for (int r = 0; r < table.RowCount(); ++r) {
        rows.push_back(rowTexts(table, r));
    }
    return rows;
}

// Folder and file name go in separately. The folder is absolute and has no trailing slash, while
// openNewLogTable passes one with a slash, so both forms are in use. An exception from Open passes
// through to the caller, which the tests of damaged files rely on.
void openFile(TTable& table, const QString& path) {
    const QFileInfo info(path);
    table.setDatabaseName(info.absolutePath().toStdString());
    table.setTableName(info.fileName().toStdString());
    table.Open();
}

// A table with one field of each writable type.
const std::vector<dbf::FieldSpec> mixedFields = {{"Name", 'C', 5, 0},
                                                 {"Count", 'N', 3, 0},
                                                 {"Amount", 'F', 8, 2},
                                                 {"Day", 'D', 8, 0},
                                                 {"Flag", 'L', 1, 0}};

} // namespace

// Each test makes its own folder and tables, so it can run alone or in another order. The
// exception to watch is numbersIgnoreTheProcessLocale, which changes the locale and an environment
// variable of the whole process and has to put them back.
class TestTable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsOtherWriters_data();
    void readsOtherWriters();
    void refusesDamagedFiles_data();
    void refusesDamagedFiles();
    void randomDamageIsRefusedOrRead();
    void recordCountDisagreeingWithFile_data();
    void recordCountDisagreeingWithFile();
    void writesRecordsOthersRead();
    void fieldConversions_data();
    void fieldConversions();
    void numbersIgnoreTheProcessLocale();
    void fieldByNameIgnoresCase();
    void editPostAndDelete();
    void insertShowsAtCurrentRowAndStoresAtEnd();
    void endingAnEditPostsOnlyWhatChanged();
    void notifiesObservers();
    void openAndAppendDoNotScan();
    void closedAndReadOnlyTables();
    void createRefusesAnExistingFile();
};

// Two fixtures stand for many writers: a row patches the version byte, the language driver or the
// end marker of one of them. The records stay untouched, so the variants of a fixture share their
// expected rows.
void TestTable::readsOtherWriters_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("version");        // -1: as written
    QTest::addColumn<bool>("dropEndMarker"); // remove the trailing 0x1A
    QTest::addColumn<int>("languageDriver"); // -1: as written
    QTest::addColumn<int>("rows");
    QTest::addColumn<QStringList>("firstRow");
    QTest::addColumn<QStringList>("lastRow");

    // A date field shows its value with dashes. The character fixture below holds its date as
    // plain text, which comes back as stored: "20110301".
    const QStringList typedFirst{"2011-03-07", "14:05:09", "3", "1234"};
    const QStringList typedLast{"2011-03-08", "00:00:01", "8", "-   3"};
    const QStringList charFirst{"20110301", "10:00:01", "1", "100", "r1"};
    const QStringList charLast{"20110305", "10:00:05", "5", "500", "r5"};
    QTest::newRow("dBase III typed")
        << "log-typed-db3.dbf" << -1 << false << -1 << 2 << typedFirst << typedLast;
    QTest::newRow("dBase IV header")
        << "log-typed-db3.dbf" << 0x04 << false << -1 << 2 << typedFirst << typedLast;
    QTest::newRow("dBase IV with memo")
        << "log-typed-db3.dbf" << 0x8B << false << -1 << 2 << typedFirst << typedLast;
    QTest::newRow("dBase III with memo")
        << "log-typed-db3.dbf" << 0x83 << false << -1 << 2 << typedFirst << typedLast;
    QTest::newRow("no end marker")
        << "log-typed-db3.dbf" << -1 << true << -1 << 2 << typedFirst << typedLast;
    QTest::newRow("no language driver")
        << "log-typed-db3.dbf" << -1 << false << 0x00 << 2 << typedFirst << typedLast;
    QTest::newRow("other language driver")
        << "log-typed-db3.dbf" << -1 << true << 0xC8 << 2 << typedFirst << typedLast;
    QTest::newRow("all character fields")
        << "log-char-db3.dbf" << -1 << false << -1 << 5 << charFirst << charLast;
    QTest::newRow("character, no marker")
        << "log-char-db3.dbf" << 0x04 << true << 0x57 << 5 << charFirst << charLast;
}

void TestTable::readsOtherWriters() {
    QFETCH(QString, fixture);
    QFETCH(int, version);
    QFETCH(bool, dropEndMarker);
    QFETCH(int, languageDriver);
    QFETCH(int, rows);
    QFETCH(QStringList, firstRow);
    QFETCH(QStringList, lastRow);

    QTemporaryDir dir;
    const QString path = copyFixture(dir, fixture);
    QByteArray bytes = readBytes(path);
    // Makes sure of the marker first; without it, chopping one byte below would tear the last
    // record instead.
    QCOMPARE(bytes.back(), '\x1A');
    if (version >= 0) {
        bytes[0] = static_cast<char>(version);
    }
    if (dropEndMarker) {
        bytes.chop(1);
    }
    if (languageDriver >= 0) {
        bytes[29] = static_cast<char>(languageDriver);
    }
    QVERIFY(writeBytes(path, bytes));

    TTable table;
    openFile(table, path);
    QVERIFY(table.Active());
    QVERIFY(table.OpenWarning().empty());
    // The look-up ignores case, but FieldName gives the name as the file spells it.
    QCOMPARE(table.FieldByName("date").FieldName(), std::string("DATE"));
    QCOMPARE(table.RecordCount(), rows);
    QCOMPARE(rowTexts(table, 0), firstRow);
    QCOMPARE(rowTexts(table, rows - 1), lastRow);
    // The cursor starts on the first live record.
    QCOMPARE(table.CurrentRow(), 0);
    QCOMPARE(QString::fromStdString(table.FieldByName("Time").AsString()), firstRow.at(1));
    if (fixture.startsWith("log-typed")) {
        QCOMPARE(table.FieldByName("Date").DataType(), 'D');
        QCOMPARE(table.FieldByName("Silo").DataType(), 'N');
        QCOMPARE(table.PhysicalRecordCount(), std::int64_t{3}); // one of them deleted
    }
}

void TestTable::refusesDamagedFiles_data() {
    QTest::addColumn<QByteArray>("bytes"); // empty: no file at all
    QTest::addColumn<QString>("expected");

    const QByteArray good = readBytes(fixturePath("log-typed-db3.dbf"));
    // Changes single bytes of a good file, given as offset and value. Two-byte lengths are stored
    // low byte first: 0x60 at 8 and 0xEA at 9 make a header length of 0xEA60 = 60000. The record
    // length is at 10 and 11, and field descriptors follow from 32 in steps of 32.
    auto patched = [&](std::initializer_list<std::pair<int, int>> changes) {
        QByteArray b = good;
        for (auto [offset, value] : changes) {
            b[offset] = static_cast<char>(value);
        }
        return b;
    };
    // A null array means that no file is written. The next row's array is empty but not null, so
    // it does create a file, of 0 bytes.
    QTest::newRow("missing") << QByteArray() << "Cannot open table '%1': No such file";
    QTest::newRow("empty file") << QByteArray("", 0)
                                << "'%1' is not a dBase table: the file is shorter than a dBase "
                                   "header (0 bytes)";
    QTest::newRow("ten bytes") << good.left(10)
                               << "is not a dBase table: the file is shorter than a dBase header";
    QTest::newRow("text file") << QByteArray("REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\Granolux]\r\n")
                               << "'%1' is not a dBase table: version byte 0x52 is not a dBase "
                                  "version";
    QTest::newRow("bad version") << patched({{0, 0x41}}) << "version byte 0x41";
    QTest::newRow("header too short")
        << patched({{8, 20}, {9, 0}}) << "header length 20 is shorter than the smallest header";
    QTest::newRow("header past the end")
        << patched({{8, 0x60}, {9, 0xEA}}) << "header length 60000 runs past the end of the file";
    QTest::newRow("record length too short")
        << patched({{10, 10}, {11, 0}})
        << "the fields need 25 bytes per record but the record "
           "length is 10";
    QTest::newRow("record length zero") << patched({{10, 0}, {11, 0}}) << "record length 0";
    // The first descriptor takes bytes 32 to 63; the second would end at 96, past a header of 80
    // bytes.
    QTest::newRow("descriptor overruns")
        << patched({{8, 80}, {9, 0}}) << "field descriptor 2 overruns the header (80 bytes)";
    // Within a descriptor the name starts at 0, the type is at 11, the width at 16 and the
    // decimals at 17. The rows below use the same offsets.
    QTest::newRow("width zero") << patched({{32 + 16, 0}}) << "field 'DATE' has width 0";
    // 0x0D ends the list of descriptors; placed where the first one should start, it leaves an
    // empty list.
    QTest::newRow("no fields") << patched({{32, 0x0D}}) << "the table has no fields";
    QTest::newRow("nameless field") << patched({{64, 0}}) << "field 2 has no name";
    QTest::newRow("type byte") << patched({{32 + 11, 0x01}})
                               << "field 'DATE' has the invalid type byte 0x01";
    // The third descriptor starts at 96. Its field is 1 character wide, so 3 decimals cannot fit.
    QTest::newRow("decimals over width")
        << patched({{96 + 17, 3}}) << "field 'SILO' has more decimals (3)";
}

void TestTable::refusesDamagedFiles() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    const QString path = dir.filePath("LOG.DBF");
    if (!bytes.isNull()) {
        QVERIFY(writeBytes(path, bytes));
    }
    TTable table;
    table.setName("tbLog");
    const QString message = errorOf([&] { openFile(table, path); });
    // Rows without a %1 pass through arg unchanged; Qt merely logs a warning. The path is
    // therefore checked separately below, for each row.
    QVERIFY2(message.contains(expected.arg(path)), qPrintable(message));
    QVERIFY(message.contains(path));
    // A refused open must leave the table closed and without rows, not half open on the damaged
    // file.
    QVERIFY(!table.Active());
    QCOMPARE(table.RowCount(), 0);
}

void TestTable::randomDamageIsRefusedOrRead() {
    // Whatever the header holds, opening and reading either works or raises the layer's error.
    const QByteArray good = readBytes(fixturePath("log-typed-db3.dbf"));
    // With a fixed seed the same 1500 files come up in each run, so a failing round can be
    // repeated.
    QRandomGenerator random(1650);
    QTemporaryDir dir;
    const QString path = dir.filePath("LOG.DBF");
    int refused = 0;
    for (int round = 0; round < 1500; ++round) {
        QByteArray bytes = good;
        const int changes = 1 + static_cast<int>(random.bounded(4));
        for (int c = 0; c < changes; ++c) {
            // Every third round hits only the first 32 bytes, where version, count and lengths
            // are; the others spread over the whole header of 161 bytes, descriptors included.
            const auto at = static_cast<int>(random.bounded(round % 3 == 0 ? 32 : 161));
            bytes[at] = static_cast<char>(random.bounded(256));
        }
        // Takes off 0 to 39 bytes: at most the end marker, one whole record and 13 bytes of the
        // record before it.
        bytes.chop(static_cast<int>(random.bounded(40)));
        QVERIFY(writeBytes(path, bytes));
        TTable table;
        try {
            openFile(table, path);
            for (int r = 0; r < table.RowCount(); ++r) {
                table.RowTexts(r);
            }
        } catch (const EDatabaseError& e) {
            // Only the layer's own error is caught. Any other exception escapes and fails the
            // test, which is the point of these rounds.
            QVERIFY(QString::fromLocal8Bit(e.what()).contains(path));
            ++refused;
        }
    }
    // Guards the test itself: if the damage stopped reaching the checks, each round would open
    // fine and prove nothing.
    QVERIFY(refused > 100);
}

void TestTable::recordCountDisagreeingWithFile_data() {
    QTest::addColumn<int>("cutBytes");    // bytes taken off the end of the file
    QTest::addColumn<qint64>("storedCount"); // -1: as written
    QTest::addColumn<int>("wholeRecords");
    QTest::addColumn<int>("liveRows");

    // Three records of 25 bytes, the second deleted, then the end marker. A count behind the
    // records (a write cut off before its count) is corrected; one beyond them is damage that
    // a write must not hide: the table is read-only and the file stays as it is.
    QTest::newRow("count matches") << 0 << qint64{-1} << 3 << 2;
    QTest::newRow("count too low") << 0 << qint64{1} << 3 << 2;
    QTest::newRow("count zero") << 0 << qint64{0} << 3 << 2;
    // The 11 bytes are the end marker and 10 bytes of the third record. Two whole records stay,
    // one of them deleted, so one row is live.
    QTest::newRow("last record torn") << 11 << qint64{-1} << 2 << 1;
    // 27 bytes take the marker, the third record and one byte of the second. Only the first record
    // is whole, and it is live.
    QTest::newRow("two records gone") << 27 << qint64{-1} << 1 << 1;
    QTest::newRow("count far too high") << 0 << qint64{1000000} << 3 << 2;
    // As a signed 32-bit number this count would be negative, and the one below would be -1;
    // either could then pass for a count that lags behind.
    QTest::newRow("count 2^31") << 0 << qint64{0x80000000} << 3 << 2;
    QTest::newRow("count 2^32-1") << 0 << qint64{0xFFFFFFFF} << 3 << 2;
}

void TestTable::recordCountDisagreeingWithFile() {
    QFETCH(int, cutBytes);
    QFETCH(qint64, storedCount);
    QFETCH(int, wholeRecords);
    QFETCH(int, liveRows);

    QTemporaryDir dir;
    const QString path = copyFixture(dir, "log-typed-db3.dbf", "LOG.DBF");
    QByteArray bytes = readBytes(path);
    bytes.chop(cutBytes);
    if (storedCount >= 0) {
        // Bytes 4 to 7 hold the count, lowest byte first: 1000000 = 0x0F4240 is stored as 40 42 0F
        // 00.
        for (int i = 0; i < 4; ++i) {
            bytes[4 + i] = static_cast<char>((storedCount >> (8 * i)) & 0xFF);
        }
    }
    QVERIFY(writeBytes(path, bytes));
    const qint64 count = storedCount >= 0 ? storedCount : 3;
    // Compared with the whole records in the file, deleted ones included. A stored 1 against 3 is
    // behind; the untouched 3 against a file cut to 2 is beyond.
    const bool behind = count < wholeRecords;
    const bool beyond = count > wholeRecords;

    TTable table;
    table.setName("tbLog");
    openFile(table, path);
    // Only a lagging count gives a warning. A count beyond the records shows up in CanModify and
    // ReadOnlyReason instead.
    QCOMPARE(table.OpenWarning().empty(), !behind);
    QCOMPARE(table.CanModify(), !beyond);
    if (behind) {
        QVERIFY(QString::fromStdString(table.OpenWarning()).contains(path));
        QVERIFY(QString::fromStdString(table.OpenWarning())
                    .contains(QString("holds %1 whole records").arg(wholeRecords)));
    }
    if (beyond) {
        const QString reason = QString::fromStdString(table.ReadOnlyReason());
        // Covers both wordings: the torn record gives 3 - 2 = 1, "1 record is missing", and the
        // longer cut 3 - 1 = 2, "2 records are missing".
        QVERIFY2(reason.contains(QString("%1 %2 missing")
                                     .arg(count - wholeRecords)
                                     .arg(count - wholeRecords == 1 ? "record is" : "records are")),
                 qPrintable(reason));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError,
                                 appendRecord(table, {"20240101", "12:00:00", "4", "   4444"}));
        table.Close();
        // Compared after Close, so that a write made while closing would be noticed too.
        QCOMPARE(readBytes(path), bytes);
        return;
    }
    // The table already works with the corrected number here, before anything has been written.
    QCOMPARE(table.PhysicalRecordCount(), std::int64_t{wholeRecords});
    QCOMPARE(table.RecordCount(), liveRows);

    // The next post writes a count that matches the file.
    appendRecord(table, {"20240101", "12:00:00", "4", "   4444"});
    table.Close();
    const QByteArray after = readBytes(path);
    QCOMPARE(headerCount(after), static_cast<std::uint32_t>(wholeRecords + 1));
    // With 3 records before, 161 + 25 * 4 + 1 = 262 bytes. The new record takes the place of the
    // old end marker, and a single new marker follows it.
    QCOMPARE(after.size(), 161 + 25 * (wholeRecords + 1) + 1);
    QCOMPARE(after.back(), '\x1A');

    TTable again;
    openFile(again, path);
    QVERIFY(again.OpenWarning().empty());
    QCOMPARE(again.RecordCount(), liveRows + 1);
    // Rows count from 0, so row liveRows is the one just added.
    QCOMPARE(rowTexts(again, liveRows), (QStringList{"2024-01-01", "12:00:00", "4", "   4444"}));

    GRANOLUX_DBFREAD(other, path);
    QVERIFY2(other.readable, qPrintable(other.error));
    QCOMPARE(other.numrecords, wholeRecords + 1);
    QCOMPARE(static_cast<int>(other.records.size()), liveRows + 1);
    QCOMPARE(other.records.back(), (QStringList{"2024-01-01", "12:00:00", "4", "   4444"}));
}

void TestTable::writesRecordsOthersRead() {
    QTemporaryDir dir;
    TTable table;
    openNewLogTable(table, dir);
    QCOMPARE(table.FieldCount(), 4);
    QCOMPARE(table.RecordCount(), 0);
    appendRecord(table, {"20110307", "14:05:09", "3", "  12345"});
    appendRecord(table, {"20111231", "23:59:59", "8", "-   3.5"});
    // A record with nothing filled in is stored as well; it must stay a live record of blanks, not
    // be dropped.
    appendRecord(table, {"", "", "", ""});
    QCOMPARE(table.RecordCount(), 3);

    // On disk at once, header count included, before the table is closed.
    const QString path = dir.filePath("LOG.DBF");
    const QByteArray bytes = readBytes(path);
    QCOMPARE(headerCount(bytes), 3u);
    QCOMPARE(bytes[0], '\x03');
    QCOMPARE(bytes[29], '\x57');
    const int header = 32 + 4 * 32 + 1;
    // 161 + 3 * 25 + 1 = 237: three records and the end marker, with nothing between them.
    QCOMPARE(bytes.size(), header + 3 * 25 + 1);
    // The numeric and date fields hold the numbers, not what shapelib's string writer makes
    // of a text (0).
    QCOMPARE(bytes.mid(header, 25), QByteArray(" 2011030714:05:093  12345"));
    QCOMPARE(bytes.mid(header + 25, 25), QByteArray(" 2011123123:59:598-   3.5"));
    // 25 blanks: one for the flag, which marks the record as live, and 24 for the empty fields.
    QCOMPARE(bytes.mid(header + 50, 25), QByteArray(25, ' '));
    QCOMPARE(bytes.back(), '\x1A');

    GRANOLUX_DBFREAD(other, path);
    QVERIFY2(other.readable, qPrintable(other.error));
    QCOMPARE(other.fieldNames, (QStringList{"Date", "Time", "Silo", "weight"}));
    QCOMPARE(other.numrecords, 3);
    QCOMPARE(other.records.size(), std::size_t{3});
    QCOMPARE(other.records[0], (QStringList{"2011-03-07", "14:05:09", "3", "  12345"}));
    QCOMPARE(other.records[1], (QStringList{"2011-12-31", "23:59:59", "8", "-   3.5"}));
    QCOMPARE(other.records[2], (QStringList{"", "", "", ""}));

    table.Close();
    TTable again;
    openFile(again, path);
    QCOMPARE(rowTexts(again, 0), (QStringList{"2011-03-07", "14:05:09", "3", "  12345"}));
    QCOMPARE(rowTexts(again, 2), (QStringList{"", "", "", ""}));
}

// Each row sets one field of a new record. "stored" and "other" can differ for the same bytes:
// 12.5 in a field with two decimals shows as "12.50" here, while dbfread gives the number 12.5.
// For rows with an error these two columns are not looked at, as the test returns before using
// them.
void TestTable::fieldConversions_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored"); // what the field shows afterwards
    QTest::addColumn<QString>("other");  // what dbfread reads
    QTest::addColumn<QString>("error");  // non-empty: the field refuses the text

    QTest::newRow("C as given") << "Name"
                                << "ab"
                                << "ab"
                                << "ab"
                                << "";
    QTest::newRow("C leading blanks kept") << "Name"
                                           << "  ab"
                                           << "  ab"
                                           << "  ab"
                                           << "";
    QTest::newRow("C full width") << "Name"
                                  << "abcde"
                                  << "abcde"
                                  << "abcde"
                                  << "";
    QTest::newRow("C too long") << "Name"
                                << "abcdef"
                                << ""
                                << ""
                                << "'abcdef' is too long for field 'Name' (5 characters at most)";
    QTest::newRow("N integer") << "Count"
                               << "7"
                               << "7"
                               << "7"
                               << "";
    QTest::newRow("N blanks around") << "Count"
                                     << " 42 "
                                     << "42"
                                     << "42"
                                     << "";
    QTest::newRow("N negative") << "Count"
                                << "-12"
                                << "-12"
                                << "-12"
                                << "";
    // The decimals are zero, so nothing is lost by storing 3. The text 3.7 further down is refused
    // rather than rounded.
    QTest::newRow("N zero decimals") << "Count"
                                     << "3.00"
                                     << "3"
                                     << "3"
                                     << "";
    QTest::newRow("N exponent") << "Count"
                                << "1e2"
                                << "100"
                                << "100"
                                << "";
    QTest::newRow("N letters") << "Count"
                               << "abc"
                               << ""
                               << ""
                               << "'abc' is not a valid number for field 'Count'";
    QTest::newRow("N trailing junk") << "Count"
                                     << "12x"
                                     << ""
                                     << ""
                                     << "'12x' is not a valid number for field 'Count'";
    QTest::newRow("N too wide") << "Count"
                                << "1234"
                                << ""
                                << ""
                                << "'1234' does not fit in field 'Count' (3 characters)";
    QTest::newRow("N fraction") << "Count"
                                << "3.7"
                                << ""
                                << ""
                                << "'3.7' has more decimals than field 'Count' holds (0)";
    // Blanks clear a number field; they are neither an error nor a 0.
    QTest::newRow("N blank") << "Count"
                             << "   "
                             << ""
                             << ""
                             << "";
    QTest::newRow("F two decimals") << "Amount"
                                    << "12.5"
                                    << "12.50"
                                    << "12.5"
                                    << "";
    // Exactly 8 characters, the full width of the field.
    QTest::newRow("F largest") << "Amount"
                               << "99999.99"
                               << "99999.99"
                               << "99999.99"
                               << "";
    // Only 6 characters as typed, but the two decimals make it 123456.00, which needs 9.
    QTest::newRow("F too wide") << "Amount"
                                << "123456"
                                << ""
                                << ""
                                << "'123456' does not fit in field 'Amount' (8 characters)";
    QTest::newRow("F comma in a dot locale") << "Amount"
                                             << "12,5"
                                             << ""
                                             << ""
                                             << "'12,5' is not a valid number for field 'Amount'";
    QTest::newRow("F too many digits") << "Amount"
                                       << "0.001"
                                       << ""
                                       << ""
                                       << "'0.001' has more decimals than field 'Amount' holds";
    QTest::newRow("D compact") << "Day"
                               << "20110307"
                               << "2011-03-07"
                               << "2011-03-07"
                               << "";
    QTest::newRow("D with dashes") << "Day"
                                   << "2011-03-07"
                                   << "2011-03-07"
                                   << "2011-03-07"
                                   << "";
    QTest::newRow("D leap day") << "Day"
                                << "20120229"
                                << "2012-02-29"
                                << "2012-02-29"
                                << "";
    QTest::newRow("D month 13") << "Day"
                                << "2011-13-45"
                                << ""
                                << ""
                                << "'2011-13-45' is not a valid date for field 'Day'";
    QTest::newRow("D no leap day") << "Day"
                                   << "20110229"
                                   << ""
                                   << ""
                                   << "'20110229' is not a valid date for field 'Day'";
    QTest::newRow("D a time") << "Day"
                              << "14:05:09"
                              << ""
                              << ""
                              << "'14:05:09' is not a valid date for field 'Day'";
    QTest::newRow("L true") << "Flag"
                            << "T"
                            << "True"
                            << "True"
                            << "";
    QTest::newRow("L no") << "Flag"
                          << "no"
                          << "False"
                          << "False"
                          << "";
    QTest::newRow("L other") << "Flag"
                             << "maybe"
                             << ""
                             << ""
                             << "'maybe' is not a valid logical value for field 'Flag'";
}

void TestTable::fieldConversions() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, stored);
    QFETCH(QString, other);
    QFETCH(QString, error);
    if (text.contains(',') && dbf::SystemDecimalSeparator() == ',') {
        QSKIP("the locale takes a comma as decimal separator");
    }

    QTemporaryDir dir;
    const QString path = dir.filePath("MIXED.DBF");
    dbf::CreateTable(path.toStdString(), mixedFields);
    TTable table;
    openFile(table, path);
    table.Append();
    // Gives the record an earlier value, so a refusal has something it could wrongly destroy. In
    // rows for Name itself, this is the value that must survive.
    table.FieldByName("Name").SetAsString("x");
    TField& f = table.FieldByName(field.toStdString());
    const QString message = errorOf([&] { f.SetAsString(text.toStdString()); });
    // Only the start of the message is compared, so a row may leave off its end, as "F too many
    // digits" does with the number in brackets.
    QCOMPARE(message.left(error.size()), error);
    if (!error.isEmpty()) {
        // Refused: the record stays in editing with its earlier values, and can be posted.
        QCOMPARE(table.State(), TDataSetState::dsInsert);
        QVERIFY(table.Modified());
        QCOMPARE(table.FieldByName("Name").AsString(), std::string("x"));
        table.Post();
        // A refused text leaves the field as it was: "x" for Name, blank for the others, which had
        // not been set.
        QCOMPARE(QString::fromStdString(table.FieldByName(field.toStdString()).AsString()),
                 field == "Name" ? QString("x") : QString());
        return;
    }
    QCOMPARE(QString::fromStdString(f.AsString()), stored);
    table.Post();
    table.Close();

    TTable again;
    openFile(again, path);
    // Read from the file by a second table, so the value has gone through the field's stored form
    // and not just the edit buffer.
    QCOMPARE(QString::fromStdString(again.FieldByName(field.toStdString()).AsString()), stored);
    GRANOLUX_DBFREAD(reader, path);
    QVERIFY2(reader.readable, qPrintable(reader.error));
    QCOMPARE(reader.records.size(), std::size_t{1});
    QCOMPARE(reader.records[0].at(reader.fieldNames.indexOf(field)), other);
}

void TestTable::numbersIgnoreTheProcessLocale() {
    // shapelib formats numbers with snprintf, which follows the process locale: a German
    // locale would store "12,50". Build one, as the machine may have none installed.
    QTemporaryDir locales;
    QProcess localedef;
    localedef.start("localedef", {"-i", "de_DE", "-f", "UTF-8", locales.filePath("de_DE.UTF-8")});
    if (!localedef.waitForFinished(60000) || localedef.exitCode() != 0) {
        QSKIP("localedef cannot build a de_DE locale here");
    }
    // Tells the C library where to look for locales, so it has to be set before setlocale asks for
    // the one just built.
    qputenv("LOCPATH", locales.path().toLocal8Bit());
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        QSKIP("the de_DE locale cannot be loaded");
    }
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    QCOMPARE(QByteArray(probe), QByteArray("1,5")); // the trap is real in this locale

    QTemporaryDir dir;
    const QString path = dir.filePath("MIXED.DBF");
    dbf::CreateTable(path.toStdString(), mixedFields);
    TTable table;
    openFile(table, path);
    table.Append();
    table.FieldByName("Amount").SetAsString("12.5");
    table.FieldByName("Count").SetAsString("42");
    table.Post();
    // Put back before the check below: a failing QCOMPARE returns at once, and later tests would
    // run with the comma.
    std::setlocale(LC_NUMERIC, "C");
    qunsetenv("LOCPATH");

    const QByteArray bytes = readBytes(path);
    const int header = 32 + 5 * 32 + 1;
    // Skips the flag and the 5 characters of Name, then reads Count and Amount together: " 42" in
    // 3 characters and "   12.50" in 8, both aligned to the right.
    QCOMPARE(bytes.mid(header + 1 + 5, 3 + 8), QByteArray(" 42   12.50"));
}

void TestTable::fieldByNameIgnoresCase() {
    QTemporaryDir dir;
    TTable table;
    openNewLogTable(table, dir);
    for (const char* name : {"Date", "date", "DATE", "dAtE"}) {
        QCOMPARE(table.FieldByName(name).FieldName(), std::string("Date"));
    }
    // FieldNo counts from 1, whereas Fields, used by appendRecord, counts from 0: weight is number
    // 4 there and index 3 here.
    QCOMPARE(table.FieldByName("WEIGHT").FieldNo(), 4);
    // FindField answers an unknown name with null; FieldByName raises an error instead.
    QVERIFY(table.FindField("Weight2") == nullptr);
    QCOMPARE(errorOf([&] { table.FieldByName("Weight2"); }),
             QString("tbLog: Field 'Weight2' not found"));
    // Without a component name the table name stands for the data set.
    table.setName("");
    QCOMPARE(errorOf([&] { table.FieldByName("x"); }), QString("LOG.DBF: Field 'x' not found"));
}

void TestTable::editPostAndDelete() {
    QTemporaryDir dir;
    TTable table;
    openNewLogTable(table, dir);
    for (int i = 1; i <= 4; ++i) {
        appendRecord(table, {"20110307", "10:00:0" + std::to_string(i), std::to_string(i),
                             "    " + std::to_string(i) + "00"});
    }
    table.MoveToRow(1);
    QCOMPARE(table.FieldByName("Silo").AsString(), std::string("2"));
    table.Edit();
    QCOMPARE(table.State(), TDataSetState::dsEdit);
    table.FieldByName("weight").SetAsString("  99999");
    QCOMPARE(rowTexts(table, 1).at(3), QString("  99999")); // the edit buffer
    table.Post();
    QCOMPARE(table.State(), TDataSetState::dsBrowse);

    table.MoveToRow(0);
    table.Delete();
    QCOMPARE(table.RecordCount(), 3);
    // The cursor keeps its row number, and the record after the deleted one moves up into it: row
    // 0 now shows silo 2.
    QCOMPARE(table.CurrentRow(), 0);
    QCOMPARE(table.FieldByName("Silo").AsString(), std::string("2"));
    // Silos 2, 3 and 4 are left, so row 2 is the record with silo 4.
    table.MoveToRow(2);
    table.Delete(); // the last row: the cursor goes to the one before
    QCOMPARE(table.RecordCount(), 2);
    QCOMPARE(table.FieldByName("Silo").AsString(), std::string("3"));

    const QString path = dir.filePath("LOG.DBF");
    const QByteArray bytes = readBytes(path);
    const int header = 161;
    // Deleting only marks the record with '*'. All four stay in the file and in the header's
    // count, so the offsets of the others don't move.
    QCOMPARE(bytes[header], '*');
    QCOMPARE(bytes[header + 25], ' ');
    // Weight starts 18 bytes into a record: flag 1, date 8, time 8, silo 1.
    QCOMPARE(bytes.mid(header + 25 + 18, 7), QByteArray("  99999"));
    QCOMPARE(bytes[header + 75], '*');
    QCOMPARE(headerCount(bytes), 4u);

    table.Close();
    TTable again;
    openFile(again, path);
    QCOMPARE(allRows(again),
             (std::vector<QStringList>{{"2011-03-07", "10:00:02", "2", "  99999"},
                                       {"2011-03-07", "10:00:03", "3", "    300"}}));
    GRANOLUX_DBFREAD(other, path);
    QCOMPARE(other.deleted, 2);
    QCOMPARE(other.records, (std::vector<QStringList>{{"2011-03-07", "10:00:02", "2", "  99999"},
                                                      {"2011-03-07", "10:00:03", "3", "    300"}}));
}

void TestTable::insertShowsAtCurrentRowAndStoresAtEnd() {
    QTemporaryDir dir;
    TTable table;
    openNewLogTable(table, dir);
    for (int i = 1; i <= 3; ++i) {
        appendRecord(table, {"", "", std::to_string(i), ""});
    }
    table.MoveToRow(1);
    table.Insert();
    QCOMPARE(table.RowCount(), 4);
    QCOMPARE(table.CurrentRow(), 1);
    QVERIFY(table.IsInsertRow(1));
    // The new record takes row 1 on screen, which pushes the record "2" down to row 2 until the
    // insert ends.
    QCOMPARE(rowTexts(table, 2).at(2), QString("2"));
    table.Cancel();
    QCOMPARE(table.RowCount(), 3);
    QCOMPARE(table.CurrentRow(), 1);
    QCOMPARE(table.FieldByName("Silo").AsString(), std::string("2"));

    table.Insert();
    table.FieldByName("Silo").SetAsString("9");
    // Moving to another row posts the new record; the row asked for is found again after it.
    table.MoveToRow(2); // the record "2", shown below the new one
    QCOMPARE(table.State(), TDataSetState::dsBrowse);
    QCOMPARE(table.FieldByName("Silo").AsString(), std::string("2"));
    // Once posted, the new record goes to the end, so "2" moves back from row 2 to row 1. The
    // cursor follows the record, not the row number.
    QCOMPARE(table.CurrentRow(), 1);
    QCOMPARE(rowTexts(table, 3).at(2), QString("9")); // stored after the last record

    // Moving off an untouched new record drops it.
    table.Insert();
    table.MoveToRow(0);
    QCOMPARE(table.RowCount(), 4);
    // The dropped record was not written and then deleted: the file would hold 5 in that case.
    QCOMPARE(table.PhysicalRecordCount(), std::int64_t{4});

    // Iteration visits the live rows in order.
    QStringList silos;
    for (table.First(); !table.Eof(); table.Next()) {
        silos << QString::fromStdString(table.FieldByName("Silo").AsString());
    }
    QCOMPARE(silos, (QStringList{"1", "2", "3", "9"}));
}

void TestTable::endingAnEditPostsOnlyWhatChanged() {
    QTemporaryDir dir;
    TTable table;
    openNewLogTable(table, dir);
    appendRecord(table, {"20110307", "10:00:00", "1", "    100"});
    const QString path = dir.filePath("LOG.DBF");
    const QByteArray before = readBytes(path);

    table.Edit(); // nothing changed: appending drops the edit and writes nothing of it
    table.Append();
    table.Cancel();
    // The whole file is compared, so even a header rewritten with the same count but another date
    // would show.
    QCOMPARE(readBytes(path), before);

    table.MoveToRow(0);
    table.Edit();
    table.FieldByName("weight").SetAsString("    101");
    table.Append(); // a change in progress is written first
    QCOMPARE(table.State(), TDataSetState::dsInsert);
    // The stored record and the new one still being entered, which counts as a row until Cancel.
    QCOMPARE(table.RowCount(), 2);
    table.Cancel();
    QCOMPARE(rowTexts(table, 0).at(3), QString("    101"));
    QCOMPARE(readBytes(path).mid(161 + 18, 7), QByteArray("    101"));
}

void TestTable::notifiesObservers() {
    QTemporaryDir dir;
    TTable table;
    openNewLogTable(table, dir);
    TDataSource source;
    // Connected before the data set is assigned, because the assignment itself has to send one
    // signal.
    QSignalSpy sourceChanged(&source, &TDataSource::dataSetChanged);
    source.setDataSet(&table);
    QCOMPARE(sourceChanged.count(), 1);
    QSignalSpy appended(&table, &TTable::recordAppended);
    QSignalSpy changed(&table, &TTable::recordChanged);
    QSignalSpy deleted(&table, &TTable::recordDeleted);
    QSignalSpy update(&source, &TDataSource::updateRecord);
    QSignalSpy data(&source, &TDataSource::dataChanged);
    QSignalSpy state(&source, &TDataSource::stateChanged);

    appendRecord(table, {"", "", "1", ""});
    appendRecord(table, {"", "", "2", ""});
    QCOMPARE(appended.count(), 2);
    // The signal carries the record's number in the file, from 0, so the second record is 1.
    QCOMPARE(appended.at(1).at(0).toLongLong(), 1);
    QCOMPARE(update.count(), 2); // once before each post
    table.MoveToRow(0);
    table.Edit();
    QCOMPARE(source.State(), TDataSetState::dsEdit);
    table.FieldByName("Silo").SetAsString("5");
    table.Post();
    QCOMPARE(changed.count(), 1);
    table.Delete();
    QCOMPARE(deleted.count(), 1);
    QCOMPARE(deleted.at(0).at(0).toLongLong(), 0);
    QVERIFY(data.count() >= 2 + 2 + 1 + 1 + 1); // four fields set, two appended, ...
    // Two appends and one edit, each entering its state and returning to browsing: 3 * 2 = 6
    // changes at least.
    QVERIFY(state.count() >= 6);

    table.Close();
    QCOMPARE(source.State(), TDataSetState::dsInactive);
}

void TestTable::openAndAppendDoNotScan() {
    QTemporaryDir dir;
    TTable table;
    openNewLogTable(table, dir);
    for (int i = 0; i < 50; ++i) {
        appendRecord(table, {"20110307", "10:00:00", "1", "    100"});
    }
    // Closing and opening again gives a fresh start, with 50 records that a scan would have to go
    // through.
    table.Close();
    table.Open();
    appendRecord(table, {"20110307", "10:00:00", "2", "    200"});
    QVERIFY(!table.IndexBuilt()); // the logger's path never reads the table
    // Asking for the count is what builds the index, so this must come after the check that none
    // exists yet.
    QCOMPARE(table.RecordCount(), 51);
    QVERIFY(table.IndexBuilt());
    appendRecord(table, {"20110307", "10:00:00", "3", "    300"});
    QCOMPARE(table.RecordCount(), 52); // kept up to date without a new pass
    // Rows count from 0, so 51 is the last of 52: the cursor stands on the record just posted.
    QCOMPARE(table.CurrentRow(), 51);
}

void TestTable::closedAndReadOnlyTables() {
    TTable closed;
    closed.setName("tbLog");
    closed.setTableName("LOG.DBF");
    QCOMPARE(errorOf([&] { closed.Append(); }),
             QString("tbLog: Cannot perform this operation on a closed dataset"));
    // Changing a closed table is an error, but asking about it is not: it has no rows and no
    // current row (-1). The two calls below must do nothing; an exception from either would fail
    // the test.
    QCOMPARE(closed.RowCount(), 0);
    QCOMPARE(closed.CurrentRow(), -1);
    QCOMPARE(closed.State(), TDataSetState::dsInactive);
    closed.MoveToRow(3);
    closed.CheckBrowseMode();

    QTemporaryDir dir;
    TTable table;
    dbf::CreateTable(dir.filePath("LOG.DBF").toStdString(), dbf::LogTableFields());
    table.setName("tbLog");
    // Set before the table is opened, so the file is opened as read-only from the start.
    table.setReadOnly(true);
    openFile(table, dir.filePath("LOG.DBF"));
    QCOMPARE(errorOf([&] { table.Append(); }), QString("tbLog: Cannot modify a read-only dataset"));
    QVERIFY(!table.FieldByName("Silo").CanModify());
    QVERIFY(!table.HeldByAnother()); // read only by choice: nobody else holds it
}

void TestTable::createRefusesAnExistingFile() {
    QTemporaryDir dir;
    const QString path = copyFixture(dir, "log-char-db3.dbf", "LOG.DBF");
    const QByteArray before = readBytes(path);
    const QString message =
        errorOf([&] { dbf::CreateTable(path.toStdString(), dbf::LogTableFields()); });
    QCOMPARE(message, QString("Cannot create table '%1': the file exists already").arg(path));
    QCOMPARE(readBytes(path), before);
    // The refused call must not leave a half-made or temporary file beside the existing one
    // either.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"LOG.DBF"});
}

QTEST_GUILESS_MAIN(TestTable)
#include "tst_Table.moc"
