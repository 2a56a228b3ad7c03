// The log window offscreen, driven with keys: the grid over a real table file, the editing
// keys, and records the logger appends while the window is open.
#include "gui/log/LogWindow.h"
#include "log/WeightLog.h"

#include "core/ProgramContext.h"
#include "platform/base/ErrorReport.h"
#include "platform/dbase/DataSource.h"
#include "platform/dbase/Table.h"

#include "platform/dbase/DbfRead.h"
#include "platform/dbase/TableFiles.h"
#include "support/TestProgram.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace granolux;
using namespace granolux::test;

namespace {

const QString Browse = QString(QChar(0x25B6));

// Writes a log table of count records straight into the file (silo i % 8 + 1).
void writeBigLog(const QString& path, int count) {
    dbf::CreateTable(path.toStdString(), dbf::LogTableFields());
    QByteArray bytes = readBytes(path);
    bytes.chop(1); // the end marker
    for (int i = 0; i < count; ++i) {
        bytes += " 20110307";
        bytes += QByteArray("14:05:09");
        bytes += QByteArray::number(i % 8 + 1);
        bytes += QByteArray::number(1000000 + i).right(7);
    }
    bytes += '\x1A';
    for (int b = 0; b < 4; ++b) {
        bytes[4 + b] = static_cast<char>((count >> (8 * b)) & 0xFF);
    }
    writeBytes(path, bytes);
}

} // namespace

class TestLogWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void windowAndColumns();
    void emptyTableShowsTitlesOnly();
    void tableNotOpenShowsNothing();
    void editingWritesWhenTheRowIsLeft();
    void refusedTextStaysInEditing();
    void insertAndAppend();
    void untouchedNewRecordDroppedWhenFocusLeaves();
    void ctrlDeleteAsksFirst_data();
    void ctrlDeleteAsksFirst();
    void tabMovesBetweenCells();
    void loggerAppendsWhileOpen();
    void typingAcrossALoggingTickStaysOnItsRecord();
    void deleteConfirmedWhileTheLoggerAppendsDeletesTheChosenRecord();
    void deleteAfterAnAppendDeletesTheHighlightedRecord();
    void textIsShownAndStoredInTheTablesCodePage();
    void largeTableReadOnDemand();
    void freshWindowEachTime();
    void escape_data();
    void escape();

private:
    void fill(int records);
    TfmLog* openWindow();
    QTableView* view() const { return window_->DBGrid1->view(); }
    TDBGridModel* model() const { return window_->DBGrid1->model(); }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void type(const QString& text);
    void logOneTick();
    void replaceInEditor(const QString& text);
    QString cell(int windowRow, int column) const;
    QString indicatorAt(int windowRow) const;
    QByteArray recordBytes(int record) const;

    QTemporaryDir* dir_ = nullptr;
    TTable* tbLog = nullptr;
    TDataSource* DataSource1 = nullptr;
    TfmLog* window_ = nullptr;
    TestProgram* program_ = nullptr; // fresh for each test
    RecordingDialogs* dialogs_ = nullptr;
};

void TestLogWindow::init() {
    dir_ = new QTemporaryDir;
    tbLog = new TTable;
    DataSource1 = new TDataSource;
    DataSource1->setDataSet(tbLog);
    program_ = new TestProgram;
    dialogs_ = &program_->dialogs;
}

void TestLogWindow::cleanup() {
    delete window_;
    window_ = nullptr;
    delete DataSource1;
    delete tbLog;
    delete program_;
    program_ = nullptr;
    dialogs_ = nullptr;
    delete dir_;
}

// Escape drops an edit first, as the grid always did; with nothing to drop it closes the
// window.
void TestLogWindow::escape_data() {
    QTest::addColumn<bool>("tableOpen");
    QTest::addColumn<QString>("before"); // typed, or "insert"
    QTest::addColumn<bool>("closesAtFirst");
    QTest::newRow("browsing") << true << "" << true;
    QTest::newRow("table not open") << false << "" << true;
    QTest::newRow("a cell being typed") << true << "777" << false;
    QTest::newRow("a record being inserted") << true << "insert" << false;
}

void TestLogWindow::escape() {
    QFETCH(bool, tableOpen);
    QFETCH(QString, before);
    QFETCH(bool, closesAtFirst);
    if (tableOpen) {
        fill(2);
    }
    const QByteArray file = tableOpen ? readBytes(dir_->filePath("LOG.DBF")) : QByteArray();
    openWindow();
    QSignalSpy rejected(window_, &QDialog::rejected);
    if (before == "insert") {
        key(Qt::Key_Insert);
        QCOMPARE(tbLog->State(), TDataSetState::dsInsert);
    } else if (!before.isEmpty()) {
        key(Qt::Key_End);
        type(before);
        QCOMPARE(tbLog->State(), TDataSetState::dsEdit);
    }
    key(Qt::Key_Escape);
    if (!closesAtFirst) {
        // The edit is dropped (a typed cell may need a second Escape: the editor, then the
        // record), the window stays.
        if (tbLog->State() != TDataSetState::dsBrowse) {
            QVERIFY(window_->isVisible());
            key(Qt::Key_Escape);
        }
        QCOMPARE(tbLog->State(), TDataSetState::dsBrowse);
        QVERIFY(window_->isVisible());
        QCOMPARE(rejected.count(), 0);
        QCOMPARE(model()->rowCount(), 2);
        key(Qt::Key_Escape);
    }
    QTRY_VERIFY(!window_->isVisible());
    QCOMPARE(rejected.count(), 1);
    if (tableOpen) {
        QCOMPARE(readBytes(dir_->filePath("LOG.DBF")), file);
    }
    QVERIFY(dialogs_->shown.empty());
}

void TestLogWindow::fill(int records) {
    openNewLogTable(*tbLog, *dir_);
    for (int i = 1; i <= records; ++i) {
        appendRecord(*tbLog, {"20110307", "10:00:00", std::to_string(i % 8 + 1),
                              "  " + std::to_string(10000 + i)});
    }
    tbLog->First();
}

TfmLog* TestLogWindow::openWindow() {
    delete window_;
    window_ = new TfmLog(program_->box(), nullptr, DataSource1);
    window_->show();
    window_->activateWindow();
    if (!QTest::qWaitForWindowActive(window_)) {
        qWarning("the window did not become active");
    }
    view()->setFocus();
    QCoreApplication::processEvents();
    return window_;
}

void TestLogWindow::key(int k, Qt::KeyboardModifiers modifiers) {
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : view();
    QTest::keyClick(target, static_cast<Qt::Key>(k), modifiers);
    QCoreApplication::processEvents();
}

void TestLogWindow::type(const QString& text) {
    for (QChar c : text) {
        QWidget* target =
            QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : view();
        QTest::keyClicks(target, QString(c));
    }
    QCoreApplication::processEvents();
}

QString TestLogWindow::cell(int windowRow, int column) const {
    return model()->data(model()->index(windowRow, column)).toString();
}

QString TestLogWindow::indicatorAt(int windowRow) const {
    return model()->headerData(windowRow, Qt::Vertical).toString();
}

QByteArray TestLogWindow::recordBytes(int record) const {
    return readBytes(dir_->filePath("LOG.DBF")).mid(161 + 25 * record, 25);
}

void TestLogWindow::windowAndColumns() {
    fill(3);
    openWindow();
    QCOMPARE(window_->windowTitle(), QString("Granolux - Log"));
    QCOMPARE(window_->size(), QSize(278, 273));
    QCOMPARE(window_->minimumSize(), window_->maximumSize());
    QCOMPARE(window_->pos(), QPoint(197, 114));
    QVERIFY(window_->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(window_->windowFlags().testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!window_->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(window_->DBGrid1->geometry(), window_->rect());
    QCOMPARE(window_->DBGrid1->DataSource(), DataSource1);
    QVERIFY(window_->DBGrid1->isAncestorOf(QApplication::focusWidget()));

    QCOMPARE(model()->columnCount(), 4);
    QStringList titles;
    for (int c = 0; c < 4; ++c) {
        titles << model()->headerData(c, Qt::Horizontal).toString();
    }
    QCOMPARE(titles, (QStringList{"Date", "Time", "Silo", "weight"}));
    // Widths follow the fields: Date (10 characters shown) > Time (8) > weight (7); Silo
    // (1) takes its title's width.
    QVERIFY(view()->columnWidth(0) > view()->columnWidth(1));
    QVERIFY(view()->columnWidth(1) > view()->columnWidth(3));
    const QFontMetrics titleFont(view()->horizontalHeader()->font());
    QVERIFY(view()->columnWidth(2) >= titleFont.horizontalAdvance("Silo"));

    QCOMPARE(model()->rowCount(), 3);
    QCOMPARE(cell(0, 0), QString("2011-03-07"));
    QCOMPARE(cell(2, 3), QString("  10003"));
    QCOMPARE(indicatorAt(0), Browse);
    QCOMPARE(indicatorAt(1), QString());
    QCOMPARE(view()->currentIndex(), model()->index(0, 0));

    // The indicator is painted in the first line of the row header.
    const QImage image = window_->DBGrid1->grab().toImage();
    const QRect header = view()->verticalHeader()->geometry();
    const int rowHeight = view()->verticalHeader()->defaultSectionSize();
    auto darkPixels = [&](int line) {
        int dark = 0;
        for (int y = header.top() + line * rowHeight; y < header.top() + (line + 1) * rowHeight;
             ++y) {
            for (int x = header.left() + 2; x < header.right() - 2; ++x) {
                if (qGray(image.pixel(view()->mapTo(window_->DBGrid1, QPoint(x, y)))) < 100) {
                    ++dark;
                }
            }
        }
        return dark;
    };
    QVERIFY(darkPixels(0) > 3);
    QCOMPARE(darkPixels(1), 0);
}

void TestLogWindow::emptyTableShowsTitlesOnly() {
    fill(0);
    openWindow();
    QCOMPARE(model()->columnCount(), 4);
    QCOMPARE(model()->rowCount(), 0);
    QCOMPARE(model()->headerData(3, Qt::Horizontal).toString(), QString("weight"));
    // Down on an empty table starts a first record.
    key(Qt::Key_Down);
    QCOMPARE(tbLog->State(), TDataSetState::dsInsert);
    QCOMPARE(model()->rowCount(), 1);
    QCOMPARE(indicatorAt(0), QString("*"));
}

void TestLogWindow::tableNotOpenShowsNothing() {
    tbLog->setName("tbLog");
    tbLog->setDatabaseName(dir_->path().toStdString());
    tbLog->setTableName("LOG.DBF"); // never opened: the file is not there
    openWindow();
    QCOMPARE(model()->columnCount(), 0);
    QCOMPARE(model()->rowCount(), 0);
    for (int k : {Qt::Key_Insert, Qt::Key_Down, Qt::Key_A, Qt::Key_F2}) {
        key(k);
    }
    key(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(tbLog->State(), TDataSetState::dsInactive);
    QVERIFY(dialogs_->shown.empty());
    QVERIFY(!window_->DBGrid1->scrollBar()->isVisible());
}

void TestLogWindow::editingWritesWhenTheRowIsLeft() {
    fill(3);
    openWindow();
    const QByteArray before = recordBytes(0);
    key(Qt::Key_End); // last column, same row
    QCOMPARE(view()->currentIndex().column(), 3);
    type("77777");
    QCOMPARE(tbLog->State(), TDataSetState::dsEdit);
    QCOMPARE(indicatorAt(0), QString("I"));
    key(Qt::Key_Return); // the cell is taken, the record still in editing
    QCOMPARE(cell(0, 3), QString("77777"));
    QCOMPARE(tbLog->State(), TDataSetState::dsEdit);
    QCOMPARE(recordBytes(0), before);

    key(Qt::Key_Down);
    QCOMPARE(tbLog->State(), TDataSetState::dsBrowse);
    QCOMPARE(tbLog->CurrentRow(), 1);
    QCOMPARE(indicatorAt(1), Browse);
    QCOMPARE(recordBytes(0), QByteArray(" 2011030710:00:00277777  "));

    // An edit typed but not yet taken is written by leaving the row too.
    key(Qt::Key_Home);
    type("20111231");
    key(Qt::Key_Up);
    QCOMPARE(recordBytes(1).left(9), QByteArray(" 20111231"));
    QCOMPARE(tbLog->CurrentRow(), 0);

    GRANOLUX_DBFREAD(other, dir_->filePath("LOG.DBF"));
    QCOMPARE(other.records.at(0).at(3), QString("77777"));
    QCOMPARE(other.records.at(1).at(0), QString("2011-12-31"));
}

void TestLogWindow::refusedTextStaysInEditing() {
    fill(2);
    openWindow();
    const QByteArray before = readBytes(dir_->filePath("LOG.DBF"));
    key(Qt::Key_Right);
    key(Qt::Key_Right); // Silo
    type("x");
    key(Qt::Key_Return);
    QTRY_COMPARE(dialogs_->shown.size(), std::size_t{1});
    QCOMPARE(dialogs_->shown[0].kind, DialogKind::Error);
    QCOMPARE(QString::fromStdString(dialogs_->shown[0].text),
             QString("'x' is not a valid number for field 'Silo'")); // ends below ".": as it is
    QCOMPARE(dialogs_->shown[0].caption, program_->box().title());
    QCOMPARE(tbLog->State(), TDataSetState::dsEdit);
    // The editor is back with the refused text, for the user to mend.
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor != nullptr);
    QCOMPARE(editor->text(), QString("x"));

    // Moving off the row with the refused text open does not leave the row.
    key(Qt::Key_Down);
    QTRY_COMPARE(dialogs_->shown.size(), std::size_t{2});
    QCOMPARE(tbLog->CurrentRow(), 0);
    editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor != nullptr);
    editor->selectAll();
    type("6");
    key(Qt::Key_Down);
    QCOMPARE(tbLog->CurrentRow(), 1);
    QCOMPARE(recordBytes(0).mid(17, 1), QByteArray("6"));
    QCOMPARE(readBytes(dir_->filePath("LOG.DBF")).size(), before.size());
}

void TestLogWindow::insertAndAppend() {
    fill(3);
    openWindow();
    key(Qt::Key_Down);
    key(Qt::Key_Insert);
    QCOMPARE(tbLog->State(), TDataSetState::dsInsert);
    QCOMPARE(model()->rowCount(), 4);
    QCOMPARE(indicatorAt(1), QString("*"));
    QCOMPARE(cell(1, 2), QString());
    QCOMPARE(cell(2, 3), QString("  10002")); // the record that was current, one line down
    key(Qt::Key_Right);
    key(Qt::Key_Right);
    type("9");
    key(Qt::Key_Down); // posted: stored after the last record; the record below is current
    QCOMPARE(tbLog->State(), TDataSetState::dsBrowse);
    QCOMPARE(tbLog->RecordCount(), 4);
    QCOMPARE(tbLog->FieldByName("weight").AsString(), std::string("  10002"));
    QCOMPARE(recordBytes(3), QByteArray(" " + QByteArray(16, ' ') + "9" + QByteArray(7, ' ')));

    // Down past the last row appends a new record; an untouched one is not appended twice.
    key(Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(tbLog->CurrentRow(), 3);
    key(Qt::Key_Down);
    QCOMPARE(tbLog->State(), TDataSetState::dsInsert);
    QCOMPARE(model()->rowCount(), 5);
    QCOMPARE(indicatorAt(4), QString("*"));
    key(Qt::Key_Down);
    QCOMPARE(model()->rowCount(), 5);
    key(Qt::Key_Home);
    type("20240229");
    key(Qt::Key_Down); // written, and the next new record begins
    QCOMPARE(tbLog->RecordCount(), 5);
    QCOMPARE(tbLog->State(), TDataSetState::dsInsert);
    key(Qt::Key_Up); // leaving an untouched new record drops it
    QCOMPARE(tbLog->State(), TDataSetState::dsBrowse);
    QCOMPARE(tbLog->RowCount(), 5);
    QCOMPARE(tbLog->CurrentRow(), 4);

    GRANOLUX_DBFREAD(other, dir_->filePath("LOG.DBF"));
    QCOMPARE(other.numrecords, 5);
    QCOMPARE(other.records.at(3).at(2), QString("9"));
    QCOMPARE(other.records.at(4).at(0), QString("2024-02-29"));
}

void TestLogWindow::untouchedNewRecordDroppedWhenFocusLeaves() {
    fill(2);
    openWindow();
    auto* elsewhere = new QLineEdit(window_);
    elsewhere->move(0, 250);
    elsewhere->show();
    key(Qt::Key_Insert);
    QCOMPARE(tbLog->State(), TDataSetState::dsInsert);
    elsewhere->setFocus();
    QCoreApplication::processEvents();
    QCOMPARE(tbLog->State(), TDataSetState::dsBrowse);
    QCOMPARE(model()->rowCount(), 2);

    // A new record with input survives the focus going elsewhere, and closing writes it.
    view()->setFocus();
    key(Qt::Key_Insert);
    key(Qt::Key_Right);
    type("12:00:00");
    key(Qt::Key_Return);
    elsewhere->setFocus();
    QCoreApplication::processEvents();
    QCOMPARE(tbLog->State(), TDataSetState::dsInsert);
    window_->close();
    QCOMPARE(tbLog->State(), TDataSetState::dsBrowse);
    QCOMPARE(tbLog->RecordCount(), 3);
    QCOMPARE(recordBytes(2).mid(9, 8), QByteArray("12:00:00"));
}

void TestLogWindow::ctrlDeleteAsksFirst_data() {
    QTest::addColumn<bool>("ok");
    QTest::newRow("Cancel keeps the record") << false;
    QTest::newRow("OK deletes it") << true;
}

void TestLogWindow::ctrlDeleteAsksFirst() {
    QFETCH(bool, ok);
    fill(3);
    openWindow();
    key(Qt::Key_Down);
    dialogs_->answers.push_back(ok ? DialogButton::OK : DialogButton::Cancel);
    key(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(dialogs_->shown.size(), std::size_t{1});
    const DialogRequest& asked = dialogs_->shown[0];
    QCOMPARE(asked.kind, DialogKind::Confirmation);
    QCOMPARE(asked.caption, std::string("Confirm"));
    QCOMPARE(asked.text, std::string("Delete record?"));
    QCOMPARE(asked.buttons, (std::vector<DialogButton>{DialogButton::OK, DialogButton::Cancel}));

    QCOMPARE(model()->rowCount(), ok ? 2 : 3);
    QCOMPARE(recordBytes(1).left(1), QByteArray(ok ? "*" : " "));
    QCOMPARE(cell(1, 3), QString(ok ? "  10003" : "  10002"));
    QCOMPARE(indicatorAt(1), Browse);
    GRANOLUX_DBFREAD(other, dir_->filePath("LOG.DBF"));
    QCOMPARE(other.deleted, ok ? 1 : 0);
    QCOMPARE(static_cast<int>(other.records.size()), ok ? 2 : 3);
}

void TestLogWindow::tabMovesBetweenCells() {
    fill(2);
    openWindow();
    key(Qt::Key_Tab);
    QCOMPARE(view()->currentIndex(), model()->index(0, 1));
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    key(Qt::Key_Tab); // past the last column: first column of the next row
    QCOMPARE(view()->currentIndex(), model()->index(1, 0));
    QCOMPARE(tbLog->CurrentRow(), 1);
    key(Qt::Key_Backtab);
    QCOMPARE(view()->currentIndex(), model()->index(0, 3));
    QCOMPARE(tbLog->CurrentRow(), 0);

    // Tab in the editor takes the text and goes on editing in the next cell.
    key(Qt::Key_Home);
    type("20120101");
    key(Qt::Key_Tab);
    QCOMPARE(view()->currentIndex(), model()->index(0, 1));
    QCOMPARE(tbLog->State(), TDataSetState::dsEdit);
    QCOMPARE(cell(0, 0), QString("2012-01-01"));
    QVERIFY(qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr);
}

void TestLogWindow::loggerAppendsWhileOpen() {
    fill(40);
    openWindow();
    const int lines = model()->windowRows();
    QVERIFY(lines < 40);
    QCOMPARE(model()->rowCount(), lines);
    QVERIFY(window_->DBGrid1->scrollBar()->isVisible());

    // The user is on the first row: the new record does not take them away from it.
    logOneTick();
    QVERIFY(dialogs_->shown.empty());
    QCOMPARE(tbLog->RecordCount(), 41);
    QCOMPARE(tbLog->CurrentRow(), 0);
    QCOMPARE(model()->top(), 0);
    QCOMPARE(view()->currentIndex().row(), 0);
    QCOMPARE(indicatorAt(0), Browse);
    QCOMPARE(window_->DBGrid1->scrollBar()->maximum(), 40);

    // On the last row the user follows the new records.
    key(Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(tbLog->CurrentRow(), 40);
    logOneTick();
    QCOMPARE(tbLog->RecordCount(), 42);
    QCOMPARE(tbLog->CurrentRow(), 41);
    QCOMPARE(tbLog->State(), TDataSetState::dsBrowse);
    // The new record is the last row shown, and the current one.
    QCOMPARE(model()->top(), 42 - lines);
    QCOMPARE(view()->currentIndex().row(), lines - 1);
    QCOMPARE(cell(lines - 1, 2), QString("2"));
    QCOMPARE(cell(lines - 1, 3), QString("  22222"));
    QCOMPARE(indicatorAt(lines - 1), Browse);
    QCOMPARE(window_->DBGrid1->scrollBar()->value(), 41);

    GRANOLUX_DBFREAD(other, dir_->filePath("LOG.DBF"));
    QCOMPARE(other.records.size(), std::size_t{42});
    QCOMPARE(other.records.back().at(3), QString("  22222"));
}

// The user goes to the first record, a tick appends, then Ctrl+Delete a moment later: the
// record deleted is the one highlighted, and the box says which it is.
void TestLogWindow::deleteAfterAnAppendDeletesTheHighlightedRecord() {
    fill(3);
    openWindow();
    key(Qt::Key_End, Qt::ControlModifier);
    key(Qt::Key_Home, Qt::ControlModifier);
    logOneTick();
    QCOMPARE(view()->currentIndex().row(), 0);
    key(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(dialogs_->texts(), std::vector<std::string>{"Delete record?"});
    QCOMPARE(QString::fromStdString(dialogs_->shown.at(0).informative),
             QString("Record 1: 2011-03-07  10:00:00  2    10001"));
    QCOMPARE(recordBytes(0).left(1), QByteArray("*"));
    for (int r = 1; r < 4; ++r) {
        QCOMPARE(recordBytes(r).left(1), QByteArray(" "));
    }
}

// Text the test's key helper cannot type (beyond ASCII), put in as an input method would.
void TestLogWindow::replaceInEditor(const QString& text) {
    key(Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor != nullptr);
    editor->selectAll();
    editor->insert(text);
}

void TestLogWindow::logOneTick() {
    WeightLog log(program_->context, tbLog);
    program_->context.AppSettings.Silo(2).Enabled = true;
    log.tmLoggingTimer([](int silo) { return silo == 2 ? std::string("  22222") : std::string(); });
    QCoreApplication::processEvents();
}

// The user types into record 1's weight, a tick appends, the user types on: the whole text
// goes into record 1, and the new record keeps the weight it was logged with.
void TestLogWindow::typingAcrossALoggingTickStaysOnItsRecord() {
    fill(3);
    openWindow();
    key(Qt::Key_End);
    type("555");
    logOneTick();
    QCOMPARE(tbLog->RecordCount(), 4);
    QCOMPARE(recordBytes(3).mid(18), QByteArray("  22222"));
    type("55");
    key(Qt::Key_Down); // leaves the row: the edit is written
    QVERIFY(dialogs_->shown.empty());
    QCOMPARE(recordBytes(0).mid(18), QByteArray("55555  "));
    QCOMPARE(recordBytes(3).mid(18), QByteArray("  22222"));
    GRANOLUX_DBFREAD(other, dir_->filePath("LOG.DBF"));
    QCOMPARE(other.records.size(), std::size_t{4});
    QCOMPARE(other.records.at(0).at(3), QString("55555"));
    QCOMPARE(other.records.at(3).at(3), QString("  22222"));
}

void TestLogWindow::deleteConfirmedWhileTheLoggerAppendsDeletesTheChosenRecord() {
    fill(3);
    openWindow();
    key(Qt::Key_Down);
    // A tick comes while "Delete record?" is open; then OK.
    dialogs_->onShow = [this](const DialogRequest&) { logOneTick(); };
    key(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(dialogs_->texts(), std::vector<std::string>{"Delete record?"});
    QCOMPARE(recordBytes(1).left(1), QByteArray("*"));
    QCOMPARE(recordBytes(3), QByteArray(" ") + recordBytes(3).mid(1));
    QCOMPARE(recordBytes(3).mid(18), QByteArray("  22222"));
    GRANOLUX_DBFREAD(other, dir_->filePath("LOG.DBF"));
    QCOMPARE(other.deleted, 1);
    QCOMPARE(static_cast<int>(other.records.size()), 3);
    QCOMPARE(other.records.back().at(3), QString("  22222"));
}

void TestLogWindow::textIsShownAndStoredInTheTablesCodePage() {
    fill(1);
    // Another tool wrote "Caf\xe9" (Windows-1252) into the weight.
    QByteArray bytes = readBytes(dir_->filePath("LOG.DBF"));
    bytes.replace(161 + 18, 7, QByteArray("Caf\xe9\xe9  ", 7));
    tbLog->Close();
    QVERIFY(writeBytes(dir_->filePath("LOG.DBF"), bytes));
    tbLog->Open();
    openWindow();
    QCOMPARE(cell(0, 3), QString::fromUtf8("Caf\xc3\xa9\xc3\xa9"));
    // Entered and left untouched: the bytes stay as they were.
    key(Qt::Key_End);
    key(Qt::Key_F2);
    key(Qt::Key_Down);
    QVERIFY(dialogs_->shown.empty());
    QCOMPARE(recordBytes(0).mid(18), QByteArray("Caf\xe9\xe9  ", 7));
    // Typed text goes in as the code page spells it.
    key(Qt::Key_Up);
    replaceInEditor(QString::fromUtf8("\xc3\xa9t\xc3\xa9"));
    key(Qt::Key_Down);
    QVERIFY(dialogs_->shown.empty());
    QCOMPARE(recordBytes(0).mid(18), QByteArray("\xe9t\xe9    ", 7));
    // A letter it has not is refused, never mangled.
    key(Qt::Key_Up);
    replaceInEditor(QString::fromUtf8("\xe5\x8c\x97"));
    key(Qt::Key_Down);
    QTRY_COMPARE(dialogs_->shown.size(), std::size_t{1});
    QVERIFY2(dialogs_->shown[0].text.find("Windows-1252") != std::string::npos,
             dialogs_->shown[0].text.c_str());
    QCOMPARE(recordBytes(0).mid(18), QByteArray("\xe9t\xe9    ", 7));
}

void TestLogWindow::largeTableReadOnDemand() {
    const int records = 200000;
    writeBigLog(dir_->filePath("LOG.DBF"), records);
    tbLog->setDatabaseName(dir_->path().toStdString());
    tbLog->setTableName("LOG.DBF");
    tbLog->Open();
    tbLog->Last();
    openWindow();
    QCOMPARE(model()->totalRows(), records);
    QCOMPARE(model()->rowCount(), model()->windowRows());
    QCOMPARE(view()->currentIndex().row(), model()->windowRows() - 1);
    QCOMPARE(cell(model()->windowRows() - 1, 3), QString::number(1000000 + records - 1).right(7));
    QCOMPARE(window_->DBGrid1->scrollBar()->maximum(), records - 1);
    key(Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(cell(0, 3), QString("1000000").right(7));
    key(Qt::Key_PageDown);
    QCOMPARE(tbLog->CurrentRow(), model()->windowRows());
    window_->DBGrid1->scrollBar()->setValue(123456);
    QCOMPARE(tbLog->CurrentRow(), 123456);
    QCOMPARE(cell(view()->currentIndex().row(), 3), QString::number(1000000 + 123456).right(7));
    QVERIFY(tbLog->IndexBytes() < 64 * 1024);
}

void TestLogWindow::freshWindowEachTime() {
    fill(3);
    openWindow();
    key(Qt::Key_Down);
    window_->close();
    openWindow();
    QCOMPARE(window_->DBGrid1->DataSource(), DataSource1);
    QCOMPARE(model()->rowCount(), 3);
    QCOMPARE(view()->currentIndex().row(), 1); // the table's current record
    QCOMPARE(indicatorAt(1), Browse);
}

QTEST_MAIN(TestLogWindow)
#include "tst_LogWindow.moc"
