// The summary kept between runs: reused when the table is as it was, extended by appended
// records, built again after any other change, and never taken from a file that is not its own.
#include "reports/ReportData.h"

#include "LogFiles.h"
#include "platform/dbase/Table.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

using namespace granolux;
using namespace granolux::reports;
using namespace granolux::test;

namespace {

// Gives `count` readings starting at midnight, 144 to a day, so dates roll over by themselves.
// Silos cycle through 1 to 3 and weights step down from 1000 by 7, starting over after 100
// readings. For i = 59 that is 09:50:00, silo 3, weight 587.
Records sample(int day, int count) {
    Records out;
    for (int i = 0; i < count; ++i) {
        // A reading every ten minutes, from the given day of April 2021 on.
        std::string date = DateText(DayNumber(2021, 4, day) + i / 144);
        date.erase(std::remove(date.begin(), date.end(), '-'), date.end());
        char time[16];
        // Six readings make an hour: i = 59 gives hour 59 / 6 = 9 and minute 59 % 6 * 10 = 50.
        std::snprintf(time, sizeof time, "%02d:%02d:00", i % 144 / 6, i % 6 * 10);
        out.push_back({date, time, std::to_string(i % 3 + 1), std::to_string(1000 - 7 * (i % 100))});
    }
    return out;
}

// Flattens a summary into one text, so that a single comparison covers the daily figures, what was
// left out and the record count.
std::string figures(const Summary& s) {
    return DailyCsv(DailyFigures(s, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 100000)) + s.leftOut.text() +
           std::to_string(s.records);
}

} // namespace

class TestSummaryCache : public QObject {
    Q_OBJECT
private:
    // Shared by all tests of the run, so whatever init() does not remove stays for the next one.
    QTemporaryDir dir_;
    QString table_;
    BuildOptions options_;

    BuildResult build() { return BuildSummary(table_.toStdString(), options_); }
    // The reference result: the same table and options with the cache switched off. It works on a
    // copy, so options_ still uses the cache afterwards.
    std::string fresh() {
        BuildOptions none = options_;
        none.useCache = false;
        return figures(BuildSummary(table_.toStdString(), none).summary);
    }

private Q_SLOTS:
    void init();
    void unchangedTableReusesTheSummary();
    void appendedRecordsExtendIt();
    void otherChangesRebuild_data();
    void otherChangesRebuild();
    void foreignOrDamagedCacheIsIgnored_data();
    void foreignOrDamagedCacheIsIgnored();
    void otherThresholdRebuilds();
    void cancelledBuildKeepsNoCache();
    void unwritableCacheOnlyWarns();
    void readsWhileAWriterHoldsTheTable();
};

// QTest calls this before every test and every data row. Removing both the table and the cache
// directory makes the first build of a test start without a summary, and resetting options_ undoes
// a threshold, callback or directory set by an earlier test.
void TestSummaryCache::init() {
    QVERIFY(dir_.isValid());
    table_ = dir_.filePath("LOG.DBF");
    QFile::remove(table_);
    QDir(dir_.filePath("cache")).removeRecursively();
    options_ = BuildOptions{};
    options_.cacheDirectory = dir_.filePath("cache").toStdString();
    QVERIFY(appendLog(table_, sample(1, 60)));
}

void TestSummaryCache::unchangedTableReusesTheSummary() {
    QCOMPARE(build().kind, BuildKind::Built);
    QVERIFY(QFile::exists(QString::fromStdString(
        CacheFilePath(table_.toStdString(), options_.cacheDirectory))));
    const BuildResult again = build();
    QCOMPARE(again.kind, BuildKind::Reused);
    QCOMPARE(figures(again.summary), fresh());
}

void TestSummaryCache::appendedRecordsExtendIt() {
    QCOMPARE(build().kind, BuildKind::Built);
    // Through the table layer, as the program logs: the same hour goes on, new days follow.
    {
        TTable table;
        table.setTableName(table_.toStdString());
        table.Open();
        // sample(1, 60) ends at 09:50 on 1 April, so 09:55 falls into an hour already summarised.
        // The weight "abc" is no number, yet its record still counts towards the 63 expected
        // below.
        for (const auto& r : Records{{"20210401", "09:55:00", "1", "500"},
                                     {"20210402", "00:00:00", "2", "abc"},
                                     {"20210403", "10:00:00", "1", "900"}}) {
            table.Append();
            table.FieldByName("Date").SetAsString(r.date);
            table.FieldByName("Time").SetAsString(r.time);
            table.FieldByName("Silo").SetAsString(r.silo);
            table.FieldByName("weight").SetAsString(r.weight);
            table.Post();
        }
    }
    const BuildResult extended = build();
    QCOMPARE(extended.kind, BuildKind::Extended);
    QCOMPARE(figures(extended.summary), fresh());
    QCOMPARE(extended.summary.records, 63);
    // Enough records to fill whole blocks of the cache, appended twice.
    QVERIFY(appendLog(table_, sample(5, 50000)));
    QCOMPARE(build().kind, BuildKind::Extended);
    // These 40000 readings cover about 278 days from 6 April, all within the 348 days of the
    // previous batch, so extending has to merge into days already present and not just add new
    // ones.
    QVERIFY(appendLog(table_, sample(6, 40000)));
    const BuildResult twice = build();
    QCOMPARE(twice.kind, BuildKind::Extended);
    QCOMPARE(figures(twice.summary), fresh());
    // Reuse here shows that the extended summary was itself written back to the cache.
    QCOMPARE(build().kind, BuildKind::Reused);
}

void TestSummaryCache::otherChangesRebuild_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("edit in the log window") << "edit";
    QTest::newRow("delete in the log window") << "delete";
    QTest::newRow("edit with the old modification time put back") << "edit-keep-mtime";
    QTest::newRow("rewritten by another tool, as long") << "rewrite";
    QTest::newRow("shortened") << "shorten";
}

void TestSummaryCache::otherChangesRebuild() {
    QFETCH(QString, change);
    QCOMPARE(build().kind, BuildKind::Built);
    struct stat before {};
    QCOMPARE(::stat(table_.toLocal8Bit().constData(), &before), 0);
    if (change == "edit" || change == "delete" || change == "edit-keep-mtime") {
        TTable table;
        table.setTableName(table_.toStdString());
        table.Open();
        table.MoveToRow(10);
        if (change == "delete") {
            table.Delete();
        } else {
            table.Edit();
            table.FieldByName("weight").SetAsString("5");
            table.Post();
        }
    } else if (change == "rewrite") {
        QVERIFY(QFile::remove(table_));
        Records other = sample(1, 60);
        // Only one weight differs and the record count stays at 60, so the size of the table does
        // not give the change away.
        other[30].weight = "1";
        QVERIFY(appendLog(table_, other));
    } else {
        QFile f(table_);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        // Drops the end-of-file byte and the last record of 25 bytes. Byte 4 is the lowest byte of
        // the record count in a dBase header, so it goes from 60 to 59 to match.
        bytes.chop(1 + 25);
        bytes[4] = 59;
        f.seek(0);
        f.write(bytes);
        // Writing the shorter content over the old leaves the last 26 bytes in place; this cuts
        // them off.
        QVERIFY(f.resize(bytes.size()));
    }
    if (change == "edit-keep-mtime") {
        // utimensat takes the access time first, then the modification time. This runs after the
        // table object is gone, so closing it cannot move the time again.
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, table_.toLocal8Bit().constData(), times, 0), 0);
    }
    const BuildResult rebuilt = build();
    QCOMPARE(rebuilt.kind, BuildKind::Built);
    QCOMPARE(figures(rebuilt.summary), fresh());
}

void TestSummaryCache::foreignOrDamagedCacheIsIgnored_data() {
    QTest::addColumn<QString>("damage");
    QTest::newRow("empty") << "empty";
    QTest::newRow("cut short") << "cut";
    QTest::newRow("a byte changed") << "flip";
    QTest::newRow("not a summary") << "garbage";
    QTest::newRow("another table's summary under this name") << "foreign";
}

void TestSummaryCache::foreignOrDamagedCacheIsIgnored() {
    QFETCH(QString, damage);
    QCOMPARE(build().kind, BuildKind::Built);
    const QString cache =
        QString::fromStdString(CacheFilePath(table_.toStdString(), options_.cacheDirectory));
    QFile f(cache);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    f.close();
    if (damage == "empty") {
        bytes.clear();
    } else if (damage == "cut") {
        bytes.chop(40);
    } else if (damage == "flip") {
        // Flipping a single bit always changes the byte and keeps the file's length.
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x10);
    } else if (damage == "garbage") {
        bytes = QByteArray(4096, 'x');
    } else {
        // Same records, another file: its summary must not pass for this table's.
        const QString other = dir_.filePath("OTHER.DBF");
        // QFile::copy does not overwrite, and init() leaves OTHER.DBF behind, so only one data row
        // can take this branch.
        QVERIFY(QFile::copy(table_, other));
        // Called only for the cache file it leaves behind; the result is dropped.
        BuildSummary(other.toStdString(), options_);
        QFile o(QString::fromStdString(CacheFilePath(other.toStdString(), options_.cacheDirectory)));
        QVERIFY(o.open(QIODevice::ReadOnly));
        bytes = o.readAll();
    }
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    const BuildResult rebuilt = build();
    QCOMPARE(rebuilt.kind, BuildKind::Built);
    QCOMPARE(figures(rebuilt.summary), fresh());
    // The rebuild must also have replaced the bad file, or this build could not reuse it.
    QCOMPARE(build().kind, BuildKind::Reused);
}

void TestSummaryCache::otherThresholdRebuilds() {
    QCOMPARE(build().kind, BuildKind::Built);
    // The table stays untouched, so the threshold alone must rule out the stored summary. fresh()
    // copies options_ and therefore uses 100 too.
    options_.threshold = 100;
    const BuildResult other = build();
    QCOMPARE(other.kind, BuildKind::Built);
    QCOMPARE(other.summary.threshold, 100.0);
    QCOMPARE(figures(other.summary), fresh());
}

void TestSummaryCache::cancelledBuildKeepsNoCache() {
    QVERIFY(appendLog(table_, sample(2, 100000)));
    // Returning false cancels: a report at 0 records lets the build go on, and the first one
    // beyond that stops it. No build ran before, so a cache file found afterwards could only come
    // from the cancelled one.
    options_.progress = [](std::int64_t done, std::int64_t) { return done == 0; };
    QCOMPARE(build().kind, BuildKind::Cancelled);
    QVERIFY(!QFile::exists(QString::fromStdString(
        CacheFilePath(table_.toStdString(), options_.cacheDirectory))));
    options_.progress = nullptr;
    QCOMPARE(build().kind, BuildKind::Built);
}

void TestSummaryCache::unwritableCacheOnlyWarns() {
    QVERIFY(appendLog(dir_.filePath("file"), {}));
    // "file" is a regular file, so no directory can be created beneath it.
    options_.cacheDirectory = dir_.filePath("file/cache").toStdString();
    const BuildResult result = build();
    QCOMPARE(result.kind, BuildKind::Built);
    QVERIFY(!result.cacheWarning.empty());
    QCOMPARE(figures(result.summary), fresh());
}

void TestSummaryCache::readsWhileAWriterHoldsTheTable() {
    // The program's own writer, and beside it another tool's lock over every record.
    TTable writer;
    writer.setTableName(table_.toStdString());
    writer.Open();
    QVERIFY(writer.CanModify());
    const int fd = ::open(table_.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(fd >= 0);
    // Zeroed because an open file description lock requires l_pid to be 0; it also starts the
    // range at offset 0.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_len = 0x10000000;
    // Such a lock belongs to the open file description, so it conflicts with other descriptors of
    // this same process, as another program's lock would. A plain F_SETLK lock would not.
    QCOMPARE(::fcntl(fd, F_OFD_SETLK, &whole), 0);
    const BuildResult result = build();
    ::close(fd);
    // Checked only after the close, since a failing QCOMPARE returns at once and would leave the
    // descriptor and its lock open.
    QCOMPARE(result.kind, BuildKind::Built);
    QCOMPARE(result.summary.records, 60);
}

QTEST_GUILESS_MAIN(TestSummaryCache)
#include "tst_SummaryCache.moc"
