// The main window's status area beside its menu: every access key of the area's buttons is
// its own, so none of them takes a key from "&View Silos", "&Log", "&Reports", "&Setup" or
// "E&xit"; the web view's row shows only what it is told; the state of each status line
// reaches assistive technology; no text, however long, makes the window grow; the event list
// shows, copies and saves what happened.
#include "gui/main/MainWindow.h"
#include "gui/main/StatusPanel.h"

#include "support/TestProgram.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QLabel>
#include <QTest>

using namespace granolux;

// Feeds the status area through StatusSource, whose callables read local variables of the test,
// and then looks at the resulting widgets. A test changes such a variable and calls refresh, which
// makes the panel ask its source again; setSource alone already fills the event list. The web view
// row is the exception, as its text is handed over directly with setWebView. A panel on its own is
// enough for most tests, but the access key and size tests build the whole main window because its
// menu and layout decide the outcome.
class tst_StatusPanel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void accessKeysAreDistinct();
    void statusReadByAssistiveTechnology();
    void longTextsKeepTheWindowsSize_data();
    void longTextsKeepTheWindowsSize();
    void eventListShownCopiedSaved();
    void webViewRowOnlyWhenTold();
};

namespace {

// Returns the character after the first ampersand in lower case, so "E&xit" gives 'x' and keys
// compare without regard to case. Text without an ampersand, or with one only at its end, gives a
// null QChar.
QChar accessKey(const QString& text) {
    const qsizetype at = text.indexOf(QLatin1Char('&'));
    return at >= 0 && at + 1 < text.size() ? text.at(at + 1).toLower() : QChar();
}

} // namespace

void tst_StatusPanel::accessKeysAreDistinct() {
    test::TestProgram program;
    TfmMain window(program.context);
    // Starts with the menu's keys and grows with each button's key, so buttons are checked against
    // one another as well as against the menu.
    QMap<QChar, QString> taken;
    for (QAction* a : window.MainMenu1->actions()) {
        taken.insert(accessKey(a->text()), a->text());
    }
    const auto buttons = window.StatusPanel1->findChildren<QAbstractButton*>();
    // Without this the loop below would pass on an empty list and prove nothing.
    QVERIFY(!buttons.isEmpty());
    for (const QAbstractButton* b : buttons) {
        const QChar key = accessKey(b->text());
        if (key.isNull()) {
            continue;
        }
        QVERIFY2(!taken.contains(key),
                 qPrintable(b->text() + QStringLiteral(" shares its key with ") + taken.value(key)));
        taken.insert(key, b->text());
    }
}

void tst_StatusPanel::statusReadByAssistiveTechnology() {
    StatusPanel panel;
    std::string line = "connected on /dev/ttyUSB0";
    StatusSource source;
    // Captured by reference, so the new text assigned further down is what the panel gets at its
    // next refresh.
    source.line = [&] { return line; };
    source.log = [] { return std::string("cannot write since 01:02:03: No space left on device"); };
    panel.setSource(source);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(panel.laLine);
    QVERIFY(a != nullptr);
    QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Scale line"));
    QCOMPARE(a->text(QAccessible::Description), QStringLiteral("connected on /dev/ttyUSB0"));
    line = "no answer since 01:02:03 on /dev/ttyUSB0";
    panel.refresh();
    // The interface obtained earlier is used again, so the description has to change on the same
    // label.
    QCOMPARE(a->text(QAccessible::Description), QString::fromStdString(line));
    QAccessibleInterface* log = QAccessible::queryAccessibleInterface(panel.laLog);
    QCOMPARE(log->text(QAccessible::Name), QStringLiteral("Log"));
    QCOMPARE(log->text(QAccessible::Description),
             QStringLiteral("cannot write since 01:02:03: No space left on device"));
}

// One row strains the width, since 4096 characters without a space offer no place to break; the
// other strains the height with 340 separate lines.
void tst_StatusPanel::longTextsKeepTheWindowsSize_data() {
    QTest::addColumn<QString>("output");
    QTest::newRow("a 4 KB line without spaces") << QString(4096, QLatin1Char('x'));
    QString lines;
    for (int i = 0; i < 340; ++i) {
        lines += QStringLiteral("line %1 of the command's output\n").arg(i);
    }
    QTest::newRow("340 lines") << lines;
}

void tst_StatusPanel::longTextsKeepTheWindowsSize() {
    QFETCH(QString, output);
    test::TestProgram program;
    TfmMain window(program.context);
    window.resize(900, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    StatusPanel* panel = window.StatusPanel1;
    std::string actions = "quiet";
    StatusSource source;
    source.alarmActions = [&] { return actions; };
    source.alarmOutput = [&] { return output.toStdString(); };
    panel->setSource(source);
    // Layout changes are applied through the event loop, so events are processed before the size
    // is taken and again after the refresh. Otherwise a delayed growth would go unseen.
    QApplication::processEvents();
    const QSize before = window.size();
    actions = "01:02:03 silo 2: exit code 0: " + output.toStdString();
    panel->refresh();
    QApplication::processEvents();
    QCOMPARE(window.size(), before);
    // The size alone could still be unchanged while the layout already asks for more, so the
    // minimum the window wants is checked too.
    QVERIFY(window.minimumSizeHint().width() <= before.width());
    QVERIFY(window.minimumSizeHint().height() <= before.height());
    // The label shows one line, elided; its tool tip has the output.
    QVERIFY(!panel->laAlarmActions->text().contains(QLatin1Char('\n')));
    QVERIFY(panel->laAlarmActions->width() <= before.width());
    // The tool tip must be at least as long as the output, 4096 characters in the first row, so a
    // shortened text fails.
    QVERIFY(panel->laAlarmActions->toolTip().size() >= output.size());
}

void tst_StatusPanel::eventListShownCopiedSaved() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    StatusPanel panel;
    std::vector<SiteEvent> events;
    SiteEvent lost;
    lost.time = QDateTime::currentDateTime();
    lost.kind = SiteEvent::Kind::LineLost;
    lost.text = "the scale line is lost: input/output error";
    events.push_back(lost);
    StatusSource source;
    source.events = [&] { return events; };
    source.eventsCsv = [] { return std::string("time,kind,silo,text,trouble\r\n"); };
    panel.setSource(source);
    QCOMPARE(panel.tvEvents->rowCount(), 1);
    // Column 1 holds the kind, column 2 the silo and column 3 the text.
    QCOMPARE(panel.tvEvents->item(0, 1)->text(), QStringLiteral("line-lost"));
    QCOMPARE(panel.tvEvents->item(0, 3)->text(), QString::fromStdString(lost.text));
    SiteEvent alarm = lost;
    alarm.time = lost.time.addSecs(1);
    alarm.kind = SiteEvent::Kind::Alarm;
    alarm.silo = 4;
    // Put at the front of the source's list and expected in row 0 below: the table keeps the order
    // it is given.
    events.insert(events.begin(), alarm);
    panel.refresh();
    QCOMPARE(panel.tvEvents->rowCount(), 2);
    QCOMPARE(panel.tvEvents->item(0, 1)->text(), QStringLiteral("alarm"));
    QCOMPARE(panel.tvEvents->item(0, 2)->text(), QStringLiteral("4"));
    QCOMPARE(panel.tvEvents->accessibleName(), QStringLiteral("Event list"));

    panel.btCopyEvents->click();
    // The text comes from eventsCsv and not from the table's rows, so the fixed header line is
    // expected although two events are listed.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("time,kind,silo,text,trouble\r\n"));
    const QString path = dir.filePath(QStringLiteral("events.csv"));
    // Supplies the path that saving asks for, so the test needs nobody to choose a file.
    panel.askSavePath = [&] { return path; };
    panel.btSaveEvents->click();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file is opened without text translation, so the "\r\n" line end is compared byte for
    // byte.
    QCOMPARE(file.readAll(), QByteArray("time,kind,silo,text,trouble\r\n"));
}

void tst_StatusPanel::webViewRowOnlyWhenTold() {
    StatusPanel panel;
    // The panel has to be shown first, since a child of a hidden widget never counts as visible
    // and the next check would then mean nothing.
    panel.show();
    QVERIFY(!panel.laWeb->isVisible()); // off: nothing about it
    panel.setWebView("web view not started: no web user is set");
    QVERIFY(panel.laWeb->isVisible());
    // The whole text, whatever width the row is given (the label elides it to that).
    QCOMPARE(panel.laWeb->value(), QStringLiteral("web view not started: no web user is set"));
    QCOMPARE(panel.laWeb->accessibleName(), QStringLiteral("Web view"));
    // An empty text hides the row again, returning it to the state it had before anything was
    // told.
    panel.setWebView("");
    QVERIFY(!panel.laWeb->isVisible());
}

QTEST_MAIN(tst_StatusPanel)
#include "tst_status_panel.moc"
