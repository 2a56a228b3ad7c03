// The summary kept between runs: reused when the table is as it was, extended by appended
// records, built again after any other change, and never taken from a file that is not its own.
#include "reports/ReportData.h"
#include "reports/SummaryCache.h"

#include "LogFiles.h"
#include "platform/dbase/Table.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace granolux;
using namespace granolux::reports;
using namespace granolux::test;

namespace {

// Gives count valid readings that go round silos 1 to 3, 144 a day. Weights fall by 7 a record
// from 1000 to 307 and start again after 100 records. sample(1, 60) runs from 00:00 to 09:50 on 1
// April: record 59 has hour 59 / 6 = 9 and minute 5 * 10 = 50.
Records sample(int day, int count) {
    Records out;
    for (int i = 0; i < count; ++i) {
        // A reading every ten minutes, from the given day of April 2021 on.
        std::string date = DateText(DayNumber(2021, 4, day) + i / 144);
        date.erase(std::remove(date.begin(), date.end(), '-'), date.end());
        char time[16];
        std::snprintf(time, sizeof time, "%02d:%02d:00", i % 144 / 6, i % 6 * 10);
        out.push_back({date, time, std::to_string(i % 3 + 1), std::to_string(1000 - 7 * (i % 100))});
    }
    return out;
}

// Puts the daily rows, the text on left-out records and the record count into one string, so that
// a single comparison shows whether two summaries agree in all three.
std::string figures(const Summary& s) {
    return DailyCsv(DailyFigures(s, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 100000)) + s.leftOut.text() +
           std::to_string(s.records);
}

} // namespace

// The tests share one pattern: build, change the table, the options or the cache file, build
// again, then check which way the second build went and that its figures equal those of fresh().
// The kind alone would not do, as a summary can be extended and still be wrong.
class TestSummaryCache : public QObject {
    Q_OBJECT
private:
    // One folder for the whole run. init() clears the table and the cache folder, but other files
    // the tests put here stay for the next row.
    QTemporaryDir dir_;
    QString table_;
    // Tests change this freely, as init() sets it back before the next one.
    BuildOptions options_;

    BuildResult build() { return BuildSummary(table_.toStdString(), options_); }
    // The figures to compare with, worked out from the table with the cache off. The options are
    // copied so that the threshold is the same and options_ keeps its cache for later builds.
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
    void forgedCacheIsIgnored_data();
    void forgedCacheIsIgnored();
    void hugeFileInPlaceOfTheCacheIsNotRead();
    void whatIsNotItsOwnFileIsLeftAlone_data();
    void whatIsNotItsOwnFileIsLeftAlone();
    void otherThresholdRebuilds();
    void cancelledBuildKeepsNoCache();
    void unwritableCacheOnlyWarns();
    void readsWhileAWriterHoldsTheTable();
};

// QtTest calls this before each test function and again before each data row, so the first build
// of a test finds no cache and a table of 60 records.
void TestSummaryCache::init() {
    QVERIFY(dir_.isValid());
    table_ = dir_.filePath("LOG.DBF");
    QFile::remove(table_);
    // Without this the cache of an earlier row would still be at the same path, since the path of
    // the table does not change between rows.
    QDir(dir_.filePath("cache")).removeRecursively();
    options_ = BuildOptions{};
    options_.cacheDirectory = dir_.filePath("cache").toStdString();
    QVERIFY(appendLog(table_, sample(1, 60)));
}

void TestSummaryCache::unchangedTableReusesTheSummary() {
    QCOMPARE(build().kind, BuildKind::Built);
    // Checks that the file is really where CacheFilePath says; the tests that damage or replace
    // the cache depend on that path.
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
        // The inner scope ends the table object before the build that follows, so the build reads
        // a table no one holds open.
        TTable table;
        table.setTableName(table_.toStdString());
        table.Open();
        // Silo 1 goes on within its 9 o'clock hour, so an hour already in the cache has to grow.
        // The weight "abc" adds to the left-out count, and the last record opens a new day.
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
    // 60 + 3: the record with the unreadable weight counts too, since this is the number of
    // records read and not of readings kept.
    QCOMPARE(extended.summary.records, 63);
    // Enough records to fill whole blocks of the cache, appended twice.
    QVERIFY(appendLog(table_, sample(5, 50000)));
    QCOMPARE(build().kind, BuildKind::Extended);
    // These start on 6 April, within the 347 or so days the batch before has covered, so appended
    // records need not be later than those already summed up.
    QVERIFY(appendLog(table_, sample(6, 40000)));
    const BuildResult twice = build();
    QCOMPARE(twice.kind, BuildKind::Extended);
    QCOMPARE(figures(twice.summary), fresh());
    // An extended summary must itself be kept; if the cache stayed at the older state, this build
    // would extend it again.
    QCOMPARE(build().kind, BuildKind::Reused);
}

// Each of these touches records the cache has already summed up, so extending cannot give the
// right figures and the whole table has to be read.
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
    // Taken before the change, for the row that puts the old times back afterwards.
    struct stat before {};
    QCOMPARE(::stat(table_.toLocal8Bit().constData(), &before), 0);
    if (change == "edit" || change == "delete" || change == "edit-keep-mtime") {
        TTable table;
        table.setTableName(table_.toStdString());
        table.Open();
        // A row well inside the table: the edit leaves the number of records and the file length
        // as they were.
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
        // The new file has the same length and record count as the old one and differs in one
        // weight.
        other[30].weight = "1";
        QVERIFY(appendLog(table_, other));
    } else {
        QFile f(table_);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        // Takes off the end mark, 1 byte, and the last record, 25 bytes: the deletion flag, then 8
        // + 8 + 1 + 7 for the fields.
        bytes.chop(1 + 25);
        // The record count starts at byte 4 of the header, lowest byte first. 60 and 59 both fit
        // in that byte, so the other three stay zero.
        bytes[4] = 59;
        f.seek(0);
        f.write(bytes);
        // Writing alone would leave the old tail behind the shorter content; the file has to be
        // cut to the new size.
        QVERIFY(f.resize(bytes.size()));
    }
    if (change == "edit-keep-mtime") {
        // Length and modification time are now as before the edit. The file's change time is not:
        // utimensat cannot set it and moves it itself.
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, table_.toLocal8Bit().constData(), times, 0), 0);
    }
    const BuildResult rebuilt = build();
    QCOMPARE(rebuilt.kind, BuildKind::Built);
    QCOMPARE(figures(rebuilt.summary), fresh());
}

// In each row the cache file exists and can be opened, but its content is not a whole summary of
// this table.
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
    // Starts from a cache this table really gave, so that the cut and the changed byte are the one
    // thing wrong with it.
    QByteArray bytes = f.readAll();
    f.close();
    if (damage == "empty") {
        bytes.clear();
    } else if (damage == "cut") {
        bytes.chop(40);
    } else if (damage == "flip") {
        // Flips a single bit in the middle of the file, leaving the length and both ends intact.
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x10);
    } else if (damage == "garbage") {
        bytes = QByteArray(4096, 'x');
    } else {
        // Same records, another file: its summary must not pass for this table's.
        const QString other = dir_.filePath("OTHER.DBF");
        QVERIFY(QFile::copy(table_, other));
        // Run for the cache it leaves: a complete, undamaged summary of the same records, made for
        // a table at another path.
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
    // The rebuild must also have replaced the bad file, or every later run would read the whole
    // table again.
    QCOMPARE(build().kind, BuildKind::Reused);
}

// A cache whose checksum is right is still only taken when it holds what a log can give.
void TestSummaryCache::forgedCacheIsIgnored_data() {
    QTest::addColumn<QString>("forgery");
    QTest::newRow("a weight that is not a number") << "nan";
    QTest::newRow("an infinite use") << "inf";
    QTest::newRow("a phantom silo") << "phantom";
    QTest::newRow("more readings than records") << "count";
    QTest::newRow("an hour outside every date") << "hour";
    QTest::newRow("a last reading outside its hour") << "time";
    QTest::newRow("a minimum above the maximum") << "order";
    QTest::newRow("more records than the log holds") << "records";
}

// Decodes a real cache, changes values and encodes it again, so that the file is well formed and
// the content is all there is to object to. The forgery is tried on DecodeCache directly and then
// through a whole build.
void TestSummaryCache::forgedCacheIsIgnored() {
    QFETCH(QString, forgery);
    QCOMPARE(build().kind, BuildKind::Built);
    const std::string cache = CacheFilePath(table_.toStdString(), options_.cacheDirectory);
    QFile f(QString::fromStdString(cache));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const std::string bytes = f.readAll().toStdString();
    f.close();
    CacheContents c;
    QVERIFY(DecodeCache(bytes, 60, c));
    QVERIFY(!DecodeCache(bytes, 59, c)); // a log of fewer records cannot have made it
    // Decodes again so that c surely holds the full contents, whatever the refused call before did
    // to it.
    QVERIFY(DecodeCache(bytes, 60, c));
    // Refers into the vector of silo 1; index 0 is silo 1. The phantom case appends to another
    // silo's vector, so the reference stays valid.
    HourSummary& h = c.summary.silos[0].hours.front();
    if (forgery == "nan") {
        h.min = std::numeric_limits<double>::quiet_NaN();
    } else if (forgery == "inf") {
        h.falls = std::numeric_limits<double>::infinity();
    } else if (forgery == "phantom") {
        // The sample logs silos 1 to 3, so index 6, silo 7, is empty. The copied hour and the
        // silo's last reading agree with each other; what gives it away is the total of 60 + 5
        // readings in a log of 60.
        HourSummary ghost = h;
        ghost.count = 5;
        c.summary.silos[6].hours.push_back(ghost);
        c.summary.silos[6].seen = true;
        c.summary.silos[6].lastTime = ghost.lastTime;
        c.summary.silos[6].lastWeight = ghost.last;
    } else if (forgery == "count") {
        h.count += 1000;
    } else if (forgery == "hour") {
        // Hours and times of all silos move by the same amount, so they still match one another
        // and just the date is impossible. The LL keeps the product, 360,000,000,000 seconds, out
        // of int range trouble.
        for (auto& s : c.summary.silos) {
            for (auto& hour : s.hours) {
                hour.hour -= 100000000;
                hour.firstTime -= 100000000LL * 3600;
                hour.lastTime -= 100000000LL * 3600;
            }
            s.lastTime -= 100000000LL * 3600;
        }
    } else if (forgery == "time") {
        // 7200 seconds are two hours, so the time leaves its hour at whatever minute it stood.
        h.lastTime += 7200;
    } else if (forgery == "order") {
        h.min = h.max + 1;
    } else {
        // Both counts go up by 1000, so readings and left-out records still add up to the total;
        // 1060 records in a table of 60 is what must be refused.
        c.summary.records += 1000;
        c.summary.leftOut.deleted += 1000;
    }
    const std::string forged = EncodeCache(c);
    QVERIFY(!DecodeCache(forged, 60, c));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(forged.data(), static_cast<qint64>(forged.size()));
    f.close();
    const BuildResult rebuilt = build();
    QCOMPARE(rebuilt.kind, BuildKind::Built);
    QCOMPARE(figures(rebuilt.summary), fresh());
    for (const auto& s : rebuilt.summary.silos) {
        for (const auto& hour : s.hours) {
            // Looks at the numbers themselves as well, since NaN or infinity in an hour would
            // carry on into any sum made from it.
            QVERIFY(std::isfinite(hour.min) && std::isfinite(hour.falls));
        }
    }
    QVERIFY(!rebuilt.summary.silo(7).seen);
}

void TestSummaryCache::hugeFileInPlaceOfTheCacheIsNotRead() {
    // 3 GB (sparse) where the cache of a 60-record log goes: not read, not kept in memory.
    QCOMPARE(build().kind, BuildKind::Built);
    const std::string cache = CacheFilePath(table_.toStdString(), options_.cacheDirectory);
    // Extends the file without writing data: the new part is a hole that reads as zeros and takes
    // hardly any disk space. 3LL is needed because 3 << 30 does not fit in an int.
    QCOMPARE(::truncate(cache.c_str(), 3LL << 30), 0);
    // The limit grows with the record count and the length of the table's path; for 60 records it
    // must stay under 1 MiB, far below the 3 GiB put there.
    QCOMPARE(CacheSizeLimit(60, table_.size()) < (1u << 20), true);
    const BuildResult rebuilt = build();
    QCOMPARE(rebuilt.kind, BuildKind::Built);
    QCOMPARE(figures(rebuilt.summary), fresh());
    QCOMPARE(build().kind, BuildKind::Reused); // its own cache replaced the big file
}

// What stands at the cache's path and is not a regular file of this user's is never followed,
// never written through and never replaced: only a warning says the summary was not kept.
void TestSummaryCache::whatIsNotItsOwnFileIsLeftAlone_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("a link to another file") << "link";
    QTest::newRow("a link to a pipe") << "fifo-link";
    QTest::newRow("a pipe") << "fifo";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a dangling link") << "dangling";
}

// Puts something else at the cache path before any build, builds twice, and then checks that
// neither it nor what it points to has changed.
void TestSummaryCache::whatIsNotItsOwnFileIsLeftAlone() {
    QFETCH(QString, kind);
    const std::string cache = CacheFilePath(table_.toStdString(), options_.cacheDirectory);
    // init() has removed the cache folder and no build has made it again, so the test has to.
    QVERIFY(QDir().mkpath(dir_.filePath("cache")));
    const std::string victim = dir_.filePath("victim").toStdString();
    const std::string precious = "precious bytes, not a cache";
    ::unlink(victim.c_str());
    if (kind == "link") {
        QFile v(QString::fromStdString(victim));
        QVERIFY(v.open(QIODevice::WriteOnly));
        v.write(precious.data(), static_cast<qint64>(precious.size()));
        v.close();
        QCOMPARE(::symlink(victim.c_str(), cache.c_str()), 0);
    } else if (kind == "fifo-link") {
        // Opening a pipe for reading waits until a writer comes, unless it is opened non-blocking;
        // a build that followed this link the plain way would hang.
        QCOMPARE(::mkfifo(victim.c_str(), 0600), 0);
        QCOMPARE(::symlink(victim.c_str(), cache.c_str()), 0);
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(cache.c_str(), 0600), 0);
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(QString::fromStdString(cache)));
    } else {
        // The target was unlinked above and is not made here, so a file created through the link
        // would show up as victim.
        QCOMPARE(::symlink(victim.c_str(), cache.c_str()), 0);
    }
    struct stat before {};
    // lstat looks at the link itself; stat would describe its target, and a replaced link could go
    // unnoticed.
    QCOMPARE(::lstat(cache.c_str(), &before), 0);
    // The second run meets the same obstacle, so it has no cache to reuse: it must build in full
    // and warn again.
    for (int run = 0; run < 2; ++run) {
        const BuildResult result = build();
        QCOMPARE(result.kind, BuildKind::Built);
        QVERIFY2(result.cacheWarning.find("left alone") != std::string::npos,
                 result.cacheWarning.c_str());
        QCOMPARE(figures(result.summary), fresh());
    }
    struct stat after {};
    QCOMPARE(::lstat(cache.c_str(), &after), 0);
    // The same inode and mode mean the entry is the very one put there, not a new file under the
    // old name.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    struct stat target {};
    if (kind == "link") {
        QFile v(QString::fromStdString(victim));
        QVERIFY(v.open(QIODevice::ReadOnly));
        QCOMPARE(v.readAll().toStdString(), precious);
    } else if (kind == "fifo-link") {
        QCOMPARE(::lstat(victim.c_str(), &target), 0);
        QVERIFY(S_ISFIFO(target.st_mode));
    } else if (kind == "dangling") {
        QCOMPARE(::lstat(victim.c_str(), &target), -1); // nothing made through the link
    }
    // No new file left beside it.
    const QStringList left = QDir(dir_.filePath("cache")).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    // A temporary file left from an attempt to save would raise the count. QDir::System is needed
    // to list pipes and dangling links; a folder is not matched by these filters, hence 0.
    QCOMPARE(left.size(), kind == "folder" ? 0 : 1);
}

// The threshold decides which rises are deliveries, so sums made with one value cannot serve
// another even though the table has not changed.
void TestSummaryCache::otherThresholdRebuilds() {
    QCOMPARE(build().kind, BuildKind::Built);
    options_.threshold = 100;
    const BuildResult other = build();
    QCOMPARE(other.kind, BuildKind::Built);
    QCOMPARE(other.summary.threshold, 100.0);
    QCOMPARE(figures(other.summary), fresh());
}

void TestSummaryCache::cancelledBuildKeepsNoCache() {
    QVERIFY(appendLog(table_, sample(2, 100000)));
    // Returns true while nothing is done and false at the first report of records read, which
    // stops the build partway. The 100000 records added above make the table long enough for that.
    options_.progress = [](std::int64_t done, std::int64_t) { return done == 0; };
    QCOMPARE(build().kind, BuildKind::Cancelled);
    QVERIFY(!QFile::exists(QString::fromStdString(
        CacheFilePath(table_.toStdString(), options_.cacheDirectory))));
    // An empty function means no progress calls. The next build must be a full one, with nothing
    // taken over from the part that was read.
    options_.progress = nullptr;
    QCOMPARE(build().kind, BuildKind::Built);
}

void TestSummaryCache::unwritableCacheOnlyWarns() {
    QVERIFY(appendLog(dir_.filePath("file"), {}));
    // "file" is a regular file, here an empty log table, so no folder can be made beneath it.
    // Unlike missing permissions, this also stops a run as root.
    options_.cacheDirectory = dir_.filePath("file/cache").toStdString();
    const BuildResult result = build();
    QCOMPARE(result.kind, BuildKind::Built);
    QVERIFY(!result.cacheWarning.empty());
    QCOMPARE(figures(result.summary), fresh());
}

// Record locks on Linux are advisory and hold back just those who ask for one; a build that waited
// for a lock on the records would not get past the one set here.
void TestSummaryCache::readsWhileAWriterHoldsTheTable() {
    // The program's own writer, and beside it another tool's lock over every record.
    TTable writer;
    writer.setTableName(table_.toStdString());
    writer.Open();
    QVERIFY(writer.CanModify());
    const int fd = ::open(table_.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(fd >= 0);
    // Zeroed first, so the range starts at 0 and l_pid is 0, which locks on an open file
    // description require.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_len = 0x10000000;
    // An OFD lock belongs to this open file and not to the process, so it conflicts with locks
    // taken through other descriptors of the same program. A plain F_SETLK lock would not, and the
    // test would prove nothing.
    QCOMPARE(::fcntl(fd, F_OFD_SETLK, &whole), 0);
    const BuildResult result = build();
    ::close(fd);
    QCOMPARE(result.kind, BuildKind::Built);
    QCOMPARE(result.summary.records, 60);
}

QTEST_GUILESS_MAIN(TestSummaryCache)
#include "tst_SummaryCache.moc"
