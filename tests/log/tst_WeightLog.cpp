// The weight log writer over real table files, with a clock the test sets.
#include "log/WeightLog.h"

#include "core/ProgramContext.h"
#include "core/UDF.h"
#include "platform/dbase/CreateTable.h"
#include "platform/dbase/DatabaseError.h"
#include "platform/dbase/Table.h"

#include "platform/dbase/DbfRead.h"
#include "platform/dbase/TableFiles.h"
#include "platform/base/ErrorReport.h"
#include "support/TestProgram.h"

#include <QCoreApplication>
#include <QFile>

#include <QTemporaryDir>
#include <QTest>

using namespace granolux;
using namespace granolux::test;

namespace {

// A clock that moves one second on at every reading.
struct SteppingClock {
    QDateTime next;
    int readings = 0;
    QDateTime operator()() {
        ++readings;
        const QDateTime now = next;
        next = next.addSecs(1);
        return now;
    }
};

QDateTime at(int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

QString sep() {
    return QString(QChar(LocaleTimeSeparator()));
}

std::vector<QStringList> rows(TTable& table) {
    std::vector<QStringList> out;
    for (int r = 0; r < table.RowCount(); ++r) {
        QStringList row;
        for (const auto& t : table.RowTexts(r)) {
            row << QString::fromStdString(t);
        }
        out.push_back(row);
    }
    return out;
}


} // namespace

class TestWeightLog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void oneTickInSiloOrder();
    void theExampleRecord();
    void rawWeightTextKept_data();
    void rawWeightTextKept();
    void characterFieldsReceiveTheTexts();
    void failedRecordLeavesTheOthers_data();
    void failedRecordLeavesTheOthers();
    void libreOfficeNarrowWeight();
    void closedTable();
    void failingTicksGoOnAndAreToldOncePerStreak();
    void timeSeparator();

private:
    void enable(std::initializer_list<int> silos) {
        for (int n : silos) {
            program_->context.AppSettings.Silo(n).Enabled = true;
        }
    }
    void weight(int n, const std::string& text) {
        weights_.at(static_cast<std::size_t>(n - 1)) = text;
    }
    // A tick with the weights set, as the monitor gives the current ones.
    void tick() {
        log_->tmLoggingTimer([this](int n) { return weights_.at(static_cast<std::size_t>(n - 1)); });
    }
    std::array<std::string, 8> weights_;

    QTemporaryDir dir_;
    TTable* table_ = nullptr;
    SteppingClock* clock_ = nullptr;
    // Fresh for each test.
    std::unique_ptr<TestProgram> program_;
    std::unique_ptr<WeightLog> log_;
};

void TestWeightLog::init() {
    weights_ = {};
    program_ = std::make_unique<TestProgram>();
    table_ = new TTable;
    clock_ = new SteppingClock{at(2011, 3, 7, 14, 5, 9)};
    program_->context.Clock = [this] { return (*clock_)(); };
    log_ = std::make_unique<WeightLog>(program_->context, table_);
}

void TestWeightLog::cleanup() {
    log_.reset();
    delete table_;
    delete clock_;
    QFile::remove(dir_.filePath("LOG.DBF"));
    program_.reset();
}

void TestWeightLog::oneTickInSiloOrder() {
    openNewLogTable(*table_, dir_);
    enable({1, 3, 4, 8});
    weight(1, "  10001");
    weight(2, "  20002"); // not enabled
    weight(3, "  30003");
    weight(8, "  80008"); // 4 is enabled but has no weight yet
    clock_->next = at(2011, 3, 7, 23, 59, 59);
    tick();

    // The clock is read once per record: the tick that crosses midnight files each record's
    // time under its own day.
    const std::vector<QStringList> expected = {
        {"2011-03-07", "23" + sep() + "59" + sep() + "59", "1", "  10001"},
        {"2011-03-08", "00" + sep() + "00" + sep() + "00", "3", "  30003"},
        {"2011-03-08", "00" + sep() + "00" + sep() + "01", "8", "  80008"}};
    QCOMPARE(rows(*table_), expected);
    QCOMPARE(clock_->readings, 3);

    GRANOLUX_DBFREAD(other, dir_.filePath("LOG.DBF"));
    QVERIFY2(other.readable, qPrintable(other.error));
    QCOMPARE(other.records, expected);
}

void TestWeightLog::theExampleRecord() {
    openNewLogTable(*table_, dir_);
    weight(3, "   1234");
    clock_->next = at(2011, 3, 7, 14, 5, 8);
    log_->Log(3, weights_[2]);
    QCOMPARE(table_->RecordCount(), 1);
    const QByteArray bytes = readBytes(dir_.filePath("LOG.DBF"));
    const QByteArray time = QString("14" + sep() + "05" + sep() + "08").toLatin1();
    QCOMPARE(bytes.mid(161, 25), " 20110307" + time + "3   1234");
    // Log writes whatever silos' settings say: it is the tick that picks the enabled ones.
    QVERIFY(!program_->context.AppSettings.Silo(3).Enabled);
}

void TestWeightLog::rawWeightTextKept_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("leading blanks") << "  12345";
    QTest::newRow("negative") << "-   3.5";
    QTest::newRow("blanks inside and around") << " 1 2 3 ";
    QTest::newRow("all blanks") << "       ";
}

void TestWeightLog::rawWeightTextKept() {
    QFETCH(QString, text);
    openNewLogTable(*table_, dir_);
    enable({5});
    weight(5, text.toStdString());
    tick();
    const QByteArray bytes = readBytes(dir_.filePath("LOG.DBF"));
    QCOMPARE(bytes.mid(161 + 18, 7), text.toLatin1());
    QCOMPARE(headerCount(bytes), 1u);
    GRANOLUX_DBFREAD(other, dir_.filePath("LOG.DBF"));
    QCOMPARE(other.records.size(), std::size_t{1});
    QString stripped = text; // dbfread drops trailing blanks, as dBase readers do
    while (stripped.endsWith(' ')) {
        stripped.chop(1);
    }
    QCOMPARE(other.records[0].at(3), stripped);
}

void TestWeightLog::characterFieldsReceiveTheTexts() {
    // Another writer's table: all character fields, upper-case names, a field more.
    copyFixture(dir_, "log-char-db3.dbf", "LOG.DBF");
    table_->setName("tbLog");
    table_->setDatabaseName(dir_.path().toStdString());
    table_->setTableName("LOG.DBF");
    table_->Open();
    enable({2});
    weight(2, "    250");
    clock_->next = at(2011, 3, 7, 14, 5, 9);
    tick();
    const QStringList expected{"20110307", "14" + sep() + "05" + sep() + "09", "2", "    250", ""};
    QCOMPARE(rows(*table_).back(), expected);
    GRANOLUX_DBFREAD(other, dir_.filePath("LOG.DBF"));
    QCOMPARE(other.records.size(), std::size_t{6});
    QCOMPARE(other.records.back(), expected);
}

void TestWeightLog::failedRecordLeavesTheOthers_data() {
    QTest::addColumn<QString>("missingField"); // left out of the table
    QTest::addColumn<int>("weightWidth");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("written"); // records of the first tick

    // Every silo fails the same way: one box.
    QTest::newRow("no Silo field") << "Silo" << 7 << "tbLog: Field 'Silo' not found" << 0;
    // Silo 2's weight does not fit: silos 1 and 3 are logged all the same.
    QTest::newRow("weight too narrow")
        << "" << 5 << "'  12345' is too long for field 'weight' (5 characters at most)" << 2;
}

void TestWeightLog::failedRecordLeavesTheOthers() {
    QFETCH(QString, missingField);
    QFETCH(int, weightWidth);
    QFETCH(QString, message);
    QFETCH(int, written);

    std::vector<dbf::FieldSpec> fields;
    for (auto f : dbf::LogTableFields()) {
        if (f.name == "weight") {
            f.width = weightWidth;
        }
        if (QString::fromStdString(f.name) != missingField) {
            fields.push_back(f);
        }
    }
    const QString path = dir_.filePath("LOG.DBF");
    dbf::CreateTable(path.toStdString(), fields);
    table_->setName("tbLog");
    table_->setDatabaseName(dir_.path().toStdString());
    table_->setTableName("LOG.DBF");
    table_->Open();
    enable({1, 2, 3});
    weight(1, "12345");
    weight(2, "  12345");
    weight(3, "333");

    test::RecordingDialogs& dialogs = program_->dialogs;
    tick();
    // Told from the event loop, not inside the tick.
    QVERIFY(dialogs.shown.empty());
    QTRY_COMPARE(dialogs.texts(), std::vector<std::string>{exceptionBoxText(message.toStdString())});
    // Only the record that failed is gone, half-written nowhere.
    QCOMPARE(table_->State(), TDataSetState::dsBrowse);
    QCOMPARE(table_->RecordCount(), written);
    QCOMPARE(headerCount(readBytes(path)), static_cast<std::uint32_t>(written));

    // The same cause the next tick, with another weight that does not fit either: no box.
    weight(2, "  54321");
    tick();
    QCOMPARE(table_->RecordCount(), 2 * written);
    if (missingField.isEmpty()) {
        // The cause ends; the next tick writes every silo.
        weight(2, "222");
        tick();
        QCOMPARE(table_->RecordCount(), 7);
        GRANOLUX_DBFREAD(other, path);
        QStringList silos;
        for (const auto& r : other.records) {
            silos << r.at(2);
        }
        QCOMPARE(silos, (QStringList{"1", "3", "1", "3", "1", "2", "3"}));
    }
    QCoreApplication::processEvents();
    QCOMPARE(dialogs.texts().size(), std::size_t{1});
}

// The table LibreOffice makes from a CSV with its default choices: weight N(4).
void TestWeightLog::libreOfficeNarrowWeight() {
    const QString path = copyFixture(dir_, "log-libreoffice-default.dbf", "LOG.DBF");
    table_->setName("tbLog");
    table_->setDatabaseName(dir_.path().toStdString());
    table_->setTableName("LOG.DBF");
    table_->Open();
    QVERIFY(table_->CanModify());
    enable({1, 2, 3});
    weight(1, "  12827");
    weight(2, "    123");
    weight(3, "   4567");
    test::RecordingDialogs& dialogs = program_->dialogs;
    tick();
    tick();
    QCOMPARE(table_->RecordCount(), 3 + 4);
    QStringList silos;
    for (int row = 3; row < table_->RecordCount(); ++row) {
        silos << QString::fromStdString(table_->RowTexts(row).at(2));
    }
    QCOMPARE(silos, (QStringList{"2", "3", "2", "3"}));
    QTRY_COMPARE(dialogs.texts().size(), std::size_t{1});
    QVERIFY2(dialogs.texts()[0].find("12827") != std::string::npos, dialogs.texts()[0].c_str());
    QCOMPARE(headerCount(readBytes(path)), 7u);
}

void TestWeightLog::closedTable() {
    table_->setName("tbLog");
    table_->setDatabaseName(dir_.path().toStdString());
    table_->setTableName("LOG.DBF");
    enable({1});
    test::RecordingDialogs& dialogs = program_->dialogs;
    tick(); // no weight: nothing is written, nothing fails
    weight(1, "  12345");
    tick();
    QTRY_COMPARE(dialogs.texts(),
                 std::vector<std::string>{
                     "tbLog: Cannot perform this operation on a closed dataset."});
}

// An unattended PC whose disk filled and was freed: the failing ticks go on trying, one box
// tells the streak, and the first good write ends it.
void TestWeightLog::failingTicksGoOnAndAreToldOncePerStreak() {
    openNewLogTable(*table_, dir_);
    enable({1});
    weight(1, "  12345");
    test::RecordingDialogs& dialogs = program_->dialogs;
    const QString path = dir_.filePath("LOG.DBF");
    // A table whose field cannot take the weight fails every tick the same way.
    table_->Close();
    QFile::remove(path);
    std::vector<dbf::FieldSpec> narrow = dbf::LogTableFields();
    narrow.back().width = 5;
    dbf::CreateTable(path.toStdString(), narrow);
    table_->Open();
    for (int n = 0; n < 3; ++n) {
        tick();
    }
    QTRY_COMPARE(dialogs.shown.size(), std::size_t{1});
    QCoreApplication::processEvents();
    QCOMPARE(dialogs.shown.size(), std::size_t{1});
    // The status can say since when and why: from the first failing tick, not the last.
    QVERIFY(log_->failingSince().isValid());
    const QDateTime since = log_->failingSince();
    tick();
    QCOMPARE(log_->failingSince(), since);
    QVERIFY(!log_->failure().empty());
    QVERIFY(log_->failure().find("tbLog") == std::string::npos);
    // Freed: the next tick writes, and ends the streak.
    weight(1, "  123");
    tick();
    QCOMPARE(table_->RecordCount(), 1);
    QVERIFY(!log_->failingSince().isValid());
    QVERIFY(log_->failure().empty());
    // A new streak is told again.
    weight(1, "  12345");
    tick();
    QTRY_COMPARE(dialogs.shown.size(), std::size_t{2});
}

void TestWeightLog::timeSeparator() {
    const QDateTime moment = at(2011, 3, 7, 4, 5, 9);
    QCOMPARE(WeightLog::DateText(moment), std::string("20110307"));
    QCOMPARE(WeightLog::TimeText(moment, ':'), std::string("04:05:09"));
    QCOMPARE(WeightLog::TimeText(moment, '.'), std::string("04.05.09"));
}

QTEST_GUILESS_MAIN(TestWeightLog)
#include "tst_WeightLog.moc"
