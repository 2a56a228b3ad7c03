// The shell: exception boundary, application title, start-up facts, main window menu.
#include "app/CommandLine.h"
#include "log/DataFolder.h"
#include "gui/main/GranoluxApplication.h"
#include "gui/main/MainWindow.h"
#include "gui/main/Splash.h"
#include "gui/silos/ViewSilos.h"
#include "app/ProgramEntry.h"
#include "monitor/SiteMonitor.h"
#include "core/ProgramContext.h"
#include "platform/base/ErrorReport.h"
#include "platform/base/SystemFacts.h"
#include "platform/dbase/CreateTable.h"
#include "support/TestProgram.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace granolux;

namespace {

// Tests the program's shell by building its real windows on made-up surroundings and reading what
// they show. FakeFacts stands in for the operating system's answers, and recording dialogs collect
// each box instead of opening it. The window tests that need files start from a StartFolder, whose
// settings file must be in its final state before a TfmMain is built, because building the window
// loads the settings and tries to open LOG.DBF. The monitoring test goes one step further and lets
// StartMonitoring run, then waits in the event loop for the notes that the window held back.
class FakeFacts : public SystemFacts {
public:
    int platform = VER_PLATFORM_WIN32_NT;
    std::string dir = "/home/op/silos";
    int PlatformId() const override { return platform; }
    std::string CurrentDirectory() const override { return dir; }
};

// Throws out of a Qt event handler, so that the exception has to be caught by the application
// delivering the event. Only QEvent::User does this; other events take the normal QObject path.
class Thrower : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            throw Exception("Port lost");
        }
        return QObject::event(e);
    }
};

} // namespace

class ShellTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void applicationTitle_data();
    void applicationTitle();
    void exceptionBoxText_data();
    void exceptionBoxText();
    void boundaryShowsFailureAndGoesOn();
    void initProgram_data();
    void initProgram();
    void userInputReachesItsListener();
    void mainWindowMenu();
    void splashTexts();
    void formCreateWithoutLogTable();
    void logTableHeldByAnotherWriterIsToldOnce();
    void startupNotesWaitForMonitoring_data();
    void startupNotesWaitForMonitoring();
    void setupHintWhileNoSiloIsEnabled_data();
    void setupHintWhileNoSiloIsEnabled();
    void windowsShowTheProgramIcon();
    void enterDataFolder_data();
    void enterDataFolder();
    void formCreateWithLogTable();
    void unreadableSettingsFileToldOnce();
};

// The rows fit one rule: drop the folder, cut at the first dot, keep the case of the first letter
// and lower the rest. So "GRANOLUX.EXE" gives "Granolux", while "granolux" keeps its small g, and
// "Gran.olux.bin" ends at "Gran" although a later dot follows.
void ShellTest::applicationTitle_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "/usr/bin/granolux"
                           << "granolux";
    QTest::newRow("windows name") << "C:/Program/GRANOLUX.EXE"
                                  << "Granolux";
    QTest::newRow("first dot") << "/opt/Gran.olux.bin"
                               << "Gran";
    QTest::newRow("mixed") << "GrAnOlUx"
                           << "Granolux";
}

void ShellTest::applicationTitle() {
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(QString::fromStdString(applicationTitleFor(path.toStdString())), title);
}

// A full stop is added when the last character sorts after '.' in ASCII. ')', '!' and '-' sort
// before it and stay as they are, '.' itself is not doubled, and '/' is the very next code, so it
// marks the edge where the stop begins to be added. An empty message has no last character and
// stays empty.
void ShellTest::exceptionBoxText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Unable to open com port"
                            << "Unable to open com port.";
    QTest::newRow("closing paren") << "failed (win error code: 2)"
                                   << "failed (win error code: 2)";
    QTest::newRow("dot kept") << "Done."
                              << "Done.";
    QTest::newRow("exclamation") << "Stop!"
                                 << "Stop!";
    QTest::newRow("dash") << "a -"
                          << "a -";
    QTest::newRow("slash sorts after") << "path /"
                                       << "path /.";
    QTest::newRow("empty") << ""
                           << "";
}

void ShellTest::exceptionBoxText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    // The namespace is needed here: inside the class the plain name means this test slot, which
    // hides the free function.
    QCOMPARE(QString::fromStdString(granolux::exceptionBoxText(message.toStdString())), shown);
}

void ShellTest::boundaryShowsFailureAndGoesOn() {
    // The cast holds because main creates a GranoluxApplication as the one application object.
    auto* app = static_cast<GranoluxApplication*>(QCoreApplication::instance());
    // The title is the one of the executable the application was started as.
    QCOMPARE(app->title(),
             applicationTitleFor(QCoreApplication::arguments().value(0).toStdString()));
    test::RecordingDialogs dialogs;
    // As the program hands its box to the application.
    app->setExceptionBox(ExceptionBox(dialogs, applicationTitleFor("/usr/bin/granolux")));
    Thrower thrower;
    // Posted rather than sent, so that the throw happens while the event loop delivers the event
    // and not in a direct call from this test. Qt owns the event from here on and deletes it.
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    bool later = false;
    // Shows that the loop still delivers events: a timer callback has to run although a handler
    // has thrown.
    QTimer::singleShot(0, [&] { later = true; });
    QTRY_VERIFY(later);
    // The application outlives this test while dialogs is a local, so the box built on it is taken
    // off before the test ends.
    app->setExceptionBox(std::nullopt);
    QCOMPARE(dialogs.shown.size(), std::size_t{1});
    // Thrower's message is "Port lost"; it ends in a letter, so the box adds the full stop.
    QCOMPARE(dialogs.shown[0].text, std::string("Port lost."));
    QCOMPARE(dialogs.shown[0].caption, std::string("granolux"));
    QVERIFY(dialogs.shown[0].kind == DialogKind::Error);
    QCOMPARE(dialogs.shown[0].buttons.size(), std::size_t{1});
}

// Platform 2 is the value of VER_PLATFORM_WIN32_NT and selects HKEY_CLASSES_ROOT; the row with 1
// expects HKEY_LOCAL_MACHINE. The data directory is the current directory with a slash appended
// unconditionally, so "/" becomes "//". The root key travels as an int because the column is
// declared that way.
void ShellTest::initProgram_data() {
    QTest::addColumn<int>("platform");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("dataDirectory");
    QTest::addColumn<int>("root");
    QTest::newRow("nt family") << 2 << "/home/op/silos"
                               << "/home/op/silos/" << int(RootKey::HKEY_CLASSES_ROOT);
    QTest::newRow("other platform") << 1 << "/home/op/silos"
                                    << "/home/op/silos/" << int(RootKey::HKEY_LOCAL_MACHINE);
    QTest::newRow("root folder") << 2 << "/"
                                 << "//" << int(RootKey::HKEY_CLASSES_ROOT);
}

void ShellTest::initProgram() {
    QFETCH(int, platform);
    QFETCH(QString, dir);
    QFETCH(QString, dataDirectory);
    QFETCH(int, root);
    FakeFacts facts;
    facts.platform = platform;
    facts.dir = dir.toStdString();
    // The facts are filled in before the program is built on them, and InitProgram then derives
    // both the directory and the registry root.
    test::TestProgram program(facts);
    program.context.InitProgram();
    QCOMPARE(QString::fromStdString(program.context.DataDirectory), dataDirectory);
    QCOMPARE(int(program.context.RegistryRoot), root);
}

void ShellTest::userInputReachesItsListener() {
    auto* app = static_cast<GranoluxApplication*>(QCoreApplication::instance());
    int presses = 0;
    app->onUserInput = [&] { ++presses; };
    QWidget target;
    target.show();
    QTest::keyClick(&target, Qt::Key_A); // a press and a release
    // The click delivers a press and a release but counts once, so the listener hears only one of
    // the two. The mouse click below adds one more in the same way, giving 2.
    QCOMPARE(presses, 1);
    QTest::mouseClick(&target, Qt::LeftButton);
    QCOMPARE(presses, 2);
    // Moving the pointer is no action.
    QTest::mouseMove(&target, QPoint(5, 5));
    QCOMPARE(presses, 2);
    // The callback refers to the local counter, and the application lives on after this test, so
    // it must be cleared before returning.
    app->onUserInput = nullptr;
}

// The version on the splash is the build's: CMake's project version and its suffix.
void ShellTest::splashTexts() {
    TSplashScreen splash;
    // The form's labels get their texts from this call, so it has to come before the comparisons.
    SetStartupTexts(splash);
    QCOMPARE(splash.lbTitle->text(), QStringLiteral("Granolux"));
    QCOMPARE(splash.lbMessage->text(), QStringLiteral("Remote Silo Monitoring"));
    // This literal has to be changed together with the project version or its suffix, or the test
    // fails.
    QCOMPARE(splash.lbVersion->text(), QStringLiteral("Version 1.04D"));
}

void ShellTest::mainWindowMenu() {
    test::TestProgram program;
    TfmMain window(program.context);
    QCOMPARE(window.windowTitle(), QStringLiteral("Granolux - Main Screen"));
    QStringList captions;
    for (QAction* a : window.MainMenu1->actions()) {
        captions << a->text();
    }
    // Order and ampersands are part of the comparison, so moving an entry or giving it another
    // access key fails here.
    QCOMPARE(captions, (QStringList{"&View Silos", "&Log", "&Reports", "&Setup", "E&xit"}));
}

namespace {

// A folder to start in, with a settings file that enables silo 3, and a fresh program
// context started there.
struct StartFolder {
    QTemporaryDir dir;
    FakeFacts facts;
    test::RecordingDialogs dialogs;
    // Members are built in the order they are declared, so dialogs and facts have to stand above
    // program, which is constructed from them.
    ProgramContext program{dialogs, facts, "granolux"};
    // Read while the members are initialised, before the constructor body overwrites the variable;
    // the destructor needs the earlier value.
    QByteArray oldRegistry = qgetenv("GRANOLUX_REGISTRY");
    // The text in more is appended directly after Silo3Enabled, so its first values land under
    // HKEY_CLASSES_ROOT\Granolux. It can also open a section of its own, as
    // startupNotesWaitForMonitoring does for the ports.
    explicit StartFolder(const QByteArray& more = {}) {
        // The context already exists at this point, so a test sees the temporary folder only
        // through what is read from facts later, such as when the window is built.
        facts.dir = dir.path().toStdString();
        const QString reg = dir.filePath(QStringLiteral("registry.reg"));
        QFile file(reg);
        file.open(QIODevice::WriteOnly);
        file.write("REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\Granolux]\r\n"
                   "\"Silo3Enabled\"=dword:00000001\r\n" + more);
        // Closing flushes the text to disk, where the program will look for it through the
        // variable set next.
        file.close();
        qputenv("GRANOLUX_REGISTRY", reg.toLocal8Bit());
    }
    // The destructor body runs before the members are destroyed, so the variable stops naming
    // registry.reg before the temporary folder is removed.
    ~StartFolder() { qputenv("GRANOLUX_REGISTRY", oldRegistry); }
};

} // namespace

// A missing log table must not stop the start: one box tells of it, silo 3 is still enabled from
// the settings file, and tbLog merely stays closed.
void ShellTest::formCreateWithoutLogTable() {
    StartFolder start;
    test::RecordingDialogs& dialogs = start.dialogs;
    TfmMain window(start.program);
    // One box says where the log was looked for and how to make it; the settings are loaded.
    QCOMPARE(dialogs.shown.size(), std::size_t{1});
    const QString text = QString::fromStdString(dialogs.shown[0].text);
    // The comma is part of the match, so the folder has to appear complete and without a trailing
    // slash.
    QVERIFY2(text.contains("no log table LOG.DBF in " + start.dir.path() + ","), qPrintable(text));
    QVERIFY2(text.contains("granolux-logtable create LOG.DBF"), qPrintable(text));
    QVERIFY2(text.contains("granolux --data-folder"), qPrintable(text));
    QVERIFY2(text.contains("settings have been loaded"), qPrintable(text));
    QVERIFY(start.program.AppSettings.Silo(3).Enabled);
    QVERIFY(!window.tbLog->Active());
}

void ShellTest::logTableHeldByAnotherWriterIsToldOnce() {
    StartFolder start;
    const QString path = start.dir.filePath(QStringLiteral("LOG.DBF"));
    dbf::CreateTable(path.toStdString(), dbf::LogTableFields());
    TTable first; // the first copy's writer
    first.setDatabaseName(start.dir.path().toStdString());
    first.setTableName("LOG.DBF");
    // Opening first makes this table the writer. The window's own opening comes second and
    // therefore gets the table for reading only.
    first.Open();
    QVERIFY(first.CanModify());
    test::RecordingDialogs& dialogs = start.dialogs;
    TfmMain window(start.program);
    QCOMPARE(dialogs.shown.size(), std::size_t{1});
    // With a start position of 0, rfind can match only at the beginning, so this checks how the
    // text starts.
    QVERIFY2(dialogs.shown[0].text.rfind("LOG.DBF is in use by another Granolux", 0) == 0,
             dialogs.shown[0].text.c_str());
    QVERIFY(window.tbLog->Active());
    QVERIFY(!window.tbLog->CanModify());
    QVERIFY(window.tbLog->HeldByAnother());
    QVERIFY(start.program.AppSettings.Silo(3).Enabled);
    // Once the holder lets go, the next opening is the writer and holds it itself.
    first.Close();
    window.tbLog->Close();
    // Closing and opening again is what takes over the writer's role; the checks below look at the
    // result of this new opening.
    window.tbLog->Open();
    QVERIFY(window.tbLog->CanModify());
    QVERIFY(!window.tbLog->HeldByAnother());
}

void ShellTest::startupNotesWaitForMonitoring_data() {
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("note"); // how the note begins
    QTest::addColumn<bool>("polls");   // the holder of a log owns the site and its port
    // With no table nobody else holds the site, so the scale and logging timers are both expected
    // to run. In the held row both must be off, although the monitor itself still counts as
    // running.
    QTest::newRow("no LOG.DBF") << "missing" << "There is no log table LOG.DBF" << true;
    QTest::newRow("held by another copy") << "held" << "LOG.DBF is in use by another Granolux"
                                          << false;
}

void ShellTest::startupNotesWaitForMonitoring() {
    // "Start monitoring when Granolux starts": no note is shown before monitoring has begun,
    // and when one is, polling and logging already run.
    QFETCH(QString, log);
    QFETCH(QString, note);
    QFETCH(bool, polls);
    // The first three values continue the Granolux section opened by StartFolder, and the ports
    // then get a section of their own. COM1 is mapped to a path meant not to exist, so the test
    // does not depend on a real serial device.
    StartFolder start("\"StartMonitoring\"=dword:00000001\r\n\"LoggingEnabled\"=\"TRUE\"\r\n"
                      "\"ScalePort\"=\"1\"\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Granolux\\Ports]\r\n"
                      "\"COM1\"=\"/nonexistent/granolux-tty\"\r\n");
    // Declared outside the if, so that in the "held" row the table stays open, and with it the
    // hold on the log, until the test ends.
    TTable first; // the first copy's writer
    if (log == "held") {
        dbf::CreateTable(start.dir.filePath("LOG.DBF").toStdString(), dbf::LogTableFields());
        first.setDatabaseName(start.dir.path().toStdString());
        first.setTableName("LOG.DBF");
        first.Open();
    }
    SiteMonitor monitor(start.program);
    int notes = 0;
    bool runningAtNote = false;
    // Runs at the moment a box is shown, so the timers are sampled then and not after the wait
    // below. Only boxes that begin with this row's note are counted.
    start.dialogs.onShow = [&](const DialogRequest& request) {
        if (QString::fromStdString(request.text).startsWith(note)) {
            ++notes;
            runningAtNote = monitor.running() && monitor.tmScale->Enabled() == polls &&
                            monitor.tmLogging->Enabled() == polls;
        }
    };
    TfmMain window(start.program, monitor);
    QVERIFY(start.program.Options.StartMonitoring);
    // Building the window finds the trouble with the log but shows nothing; the note is kept
    // pending until monitoring has started.
    QCOMPARE(notes, 0);
    QVERIFY(window.startupNotesPending());
    TfmViewSilos silos(start.program);
    // The silo view is tied to the window and the monitor before StartMonitoring gets all three.
    window.setViewSilos(&silos);
    silos.attach(monitor);
    StartMonitoring(window, silos, monitor, start.program.Errors, 300);
    // The note arrives through the event loop, so the test keeps processing events until it has
    // been counted exactly once.
    QTRY_COMPARE(notes, 1);
    QVERIFY(runningAtNote);
    QVERIFY(!window.startupNotesPending());
}

// Only the enabled flag counts: a silo with a name but Silo1Enabled at 0 still leaves the hint up.
// Silo 8 in the last row shows that a silo other than the first is enough to remove it.
void ShellTest::setupHintWhileNoSiloIsEnabled_data() {
    QTest::addColumn<QByteArray>("values");
    QTest::addColumn<bool>("hint");
    QTest::newRow("empty settings") << QByteArray() << true;
    QTest::newRow("named but not enabled")
        << QByteArray("\"Silo1Name\"=\"Wheat\"\r\n\"Silo1Enabled\"=dword:00000000\r\n") << true;
    QTest::newRow("silo 8 enabled") << QByteArray("\"Silo8Enabled\"=dword:00000001\r\n") << false;
}

void ShellTest::setupHintWhileNoSiloIsEnabled() {
    QFETCH(QByteArray, values);
    QFETCH(bool, hint);
    StartFolder start;
    // With a log table present, the start is not mixed up with the note about a missing one.
    dbf::CreateTable(start.dir.filePath(QStringLiteral("LOG.DBF")).toStdString(),
                     dbf::LogTableFields());
    QFile file(start.dir.filePath(QStringLiteral("registry.reg")));
    // StartFolder has already written a file that enables silo 3, so it is replaced, not extended,
    // before the window reads it.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\Granolux]\r\n" + values);
    file.close();
    TfmMain window(start.program);
    window.show();
    // isVisible is false for any child of a window that is not shown. Without showing the window
    // first, the row that expects no hint would pass for the wrong reason.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.SetupHint->isVisible(), hint);
    QVERIFY(window.SetupHint->text().contains(QStringLiteral("\"Setup\"")));
    // A save that enables a silo takes the hint away.
    start.program.AppSettings.Silo(2).Enabled = true;
    // Changing the settings object does not touch the label by itself; this call makes the window
    // look at the silos again. In the "silo 8 enabled" row the hint was already gone and has to
    // stay so.
    window.UpdateSetupHint();
    QVERIFY(!window.SetupHint->isVisible());
}

void ShellTest::windowsShowTheProgramIcon() {
    const QIcon icon = GranoluxApplication::ProgramIcon();
    QVERIFY(!icon.isNull());
    for (int size : {16, 32, 48, 256}) {
        // Asking for the pixmap alone would not prove this, because QIcon can scale a larger image
        // down; the list of available sizes shows that each one is really supplied.
        QVERIFY2(icon.availableSizes().contains(QSize(size, size)), qPrintable(QString::number(size)));
        QVERIFY(!icon.pixmap(size).isNull());
    }
    QVERIFY(!QApplication::windowIcon().isNull());
    test::TestProgram program;
    TfmMain window(program.context);
    // QIcon has no equality operator, so the window's icon is recognised by its set of sizes.
    QCOMPARE(window.windowIcon().availableSizes(), icon.availableSizes());
}

// The rows tell three rules for making the log apart. FolderMade makes one only together with the
// folder, FolderEmpty also in a folder that exists but holds nothing, and LogMissing whenever
// LOG.DBF is absent. Only LogMissing in a folder that was already there gives a note; a first
// start has nothing to tell.
void ShellTest::enterDataFolder_data() {
    QTest::addColumn<QString>("folder"); // below a fresh temporary folder
    QTest::addColumn<bool>("existsBefore");
    QTest::addColumn<int>("firstStart"); // FirstStart
    QTest::addColumn<QString>("inside"); // a file there before, none when empty
    QTest::addColumn<QByteArray>("logBefore"); // the log's bytes; empty: no log
    QTest::addColumn<bool>("logAfter");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("note");
    // The enumerators are stored as ints to fit the column and are cast back in the test.
    const int made = static_cast<int>(FirstStart::FolderMade);
    const int empty = static_cast<int>(FirstStart::FolderEmpty);
    const int missing = static_cast<int>(FirstStart::LogMissing);
    QTest::newRow("first start: made with its parents and a log")
        << "a/b/granolux" << false << made << "" << QByteArray() << true << "" << "";
    QTest::newRow("there already: no log made")
        << "granolux" << true << made << "" << QByteArray() << false << "" << "";
    // "file" is a plain file made by the test, so no folder can be created below it.
    QTest::newRow("a file in the way") << "file/granolux" << false << made << "" << QByteArray()
                                       << false << "Cannot make the folder" << "";
    QTest::newRow("service: made with a log")
        << "a/granolux" << false << empty << "" << QByteArray() << true << "" << "";
    QTest::newRow("service: an empty state folder gets a log")
        << "granolux" << true << empty << "" << QByteArray() << true << "" << "";
    QTest::newRow("service: a folder that holds anything gets none")
        << "granolux" << true << empty << "registry.reg" << QByteArray() << false << "" << "";
    // The launcher's folder: a log deleted since is made again, and that is told.
    QTest::newRow("launcher: first start, nothing to tell")
        << "a/granolux" << false << missing << "" << QByteArray() << true << "" << "";
    QTest::newRow("launcher: its log deleted, made again and told")
        << "granolux" << true << missing << "registry.reg" << QByteArray() << true << ""
        << "The log table LOG.DBF was missing in ";
    // These bytes are not a valid table, so any attempt to repair or recreate the log would show
    // up as changed content.
    QTest::newRow("launcher: its log there, left as it is")
        << "granolux" << true << missing << "" << QByteArray("not a table") << true << "" << "";
}

void ShellTest::enterDataFolder() {
    QFETCH(QString, folder);
    QFETCH(bool, existsBefore);
    QFETCH(int, firstStart);
    QFETCH(QString, inside);
    QFETCH(QByteArray, logBefore);
    QFETCH(bool, logAfter);
    QFETCH(QString, error);
    QFETCH(QString, note);
    QTemporaryDir dir;
    // Made for each row, though only the "file/granolux" row runs into it.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = dir.filePath(folder);
    if (existsBefore) {
        QVERIFY(QDir().mkpath(path));
    }
    if (!inside.isEmpty()) {
        QFile there(path + "/" + inside);
        QVERIFY(there.open(QIODevice::WriteOnly));
    }
    if (!logBefore.isEmpty()) {
        QFile log(path + "/LOG.DBF");
        QVERIFY(log.open(QIODevice::WriteOnly));
        // The file object ends with this block, which flushes and closes it, so the bytes are on
        // disk before EnterDataFolder looks.
        log.write(logBefore);
    }
    // EnterDataFolder changes the working directory of the whole process. The old one is restored
    // before the first check that can leave the function, so that a failure does not carry over
    // into later tests or leave the process inside a folder about to be removed.
    const QString before = QDir::currentPath();
    std::string told;
    const std::string problem =
        EnterDataFolder(path.toStdString(), static_cast<FirstStart>(firstStart), &told);
    const QString now = QDir::currentPath();
    QDir::setCurrent(before);
    QVERIFY2(QString::fromStdString(problem).startsWith(error), problem.c_str());
    // When no note is expected, told has to stay empty. Otherwise it must begin with the note
    // followed directly by the folder, as in "The log table LOG.DBF was missing in " and then the
    // path.
    QVERIFY2(note.isEmpty() ? told.empty() : QString::fromStdString(told).startsWith(note + path),
             told.c_str());
    if (error.isEmpty()) {
        QCOMPARE(now, path);
    } else {
        // A failed start must leave the working directory where it was.
        QCOMPARE(now, before);
    }
    QCOMPARE(QFile::exists(path + "/LOG.DBF"), logAfter);
    if (!logBefore.isEmpty()) {
        QFile log(path + "/LOG.DBF");
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll(), logBefore);
    } else if (logAfter) {
        // Existence is not enough for a log made by the call: it has to open as a table and hold
        // no records.
        TTable table;
        table.setDatabaseName(path.toStdString());
        table.setTableName("LOG.DBF");
        table.Open();
        QCOMPARE(table.RecordCount(), 0);
    }
}

// The plain good start: with a table in place no box appears, and the log is opened from the start
// folder rather than from the process's working directory.
void ShellTest::formCreateWithLogTable() {
    StartFolder start;
    dbf::CreateTable(start.dir.filePath(QStringLiteral("LOG.DBF")).toStdString(),
                     dbf::LogTableFields());
    test::RecordingDialogs& dialogs = start.dialogs;
    TfmMain window(start.program);
    // The conditional keeps shown[0] from being read when the list is empty, which is the passing
    // case.
    QVERIFY2(dialogs.shown.empty(), dialogs.shown.empty() ? "" : dialogs.shown[0].text.c_str());
    QVERIFY(window.tbLog->Active());
    QVERIFY(start.program.AppSettings.Silo(3).Enabled);
    QCOMPARE(QString::fromStdString(window.tbLog->FilePath()),
             start.dir.filePath(QStringLiteral("LOG.DBF")));
}

void ShellTest::unreadableSettingsFileToldOnce() {
    StartFolder start;
    dbf::CreateTable(start.dir.filePath(QStringLiteral("LOG.DBF")).toStdString(),
                     dbf::LogTableFields());
    const QString reg = start.dir.filePath(QStringLiteral("registry.reg"));
    QFile file(reg);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\Granolux]\r\n\"Silo3Enabled\"=dword:zz\r\n");
    file.close();
    // Taken before the window is built, to be compared at the end: a file that could not be read
    // must not be overwritten by the program, or the user's settings would be lost.
    const QByteArray before = [&] {
        QFile f(reg);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    test::RecordingDialogs& dialogs = start.dialogs;
    TfmMain window(start.program);
    QCOMPARE(dialogs.shown.size(), std::size_t{1});
    const QString text = QString::fromStdString(dialogs.shown[0].text);
    QVERIFY2(text.contains(reg) && text.contains(QStringLiteral("line 4")), qPrintable(text));
    // The value on the bad line is not taken as enabled.
    QVERIFY(!start.program.AppSettings.Silo(3).Enabled);
    QFile after(reg);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), before);
}

// Written out instead of QTEST_MAIN, which would create a plain QApplication, whereas several
// tests cast the running instance to GranoluxApplication.
int main(int argc, char** argv) {
    GranoluxApplication app(argc, argv);
    ShellTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shell.moc"
