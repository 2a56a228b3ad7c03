// The programs' command lines as a shell runs them: exit status, which stream says what,
// and granolux answering --help and --version without a display.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

namespace {

QString programPath(const QString& name) {
    if (name == "granolux") {
        return GRANOLUX_PROGRAM;
    }
    if (name == "granolux-monitor") {
        return GRANOLUX_MONITOR;
    }
    if (name == "granolux-logtable") {
        return GRANOLUX_LOGTABLE;
    }
    return GRANOLUX_SCALE_SIM;
}

} // namespace

class TestCommandLines : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void conventions_data();
    void conventions();
    void outputThatCannotBeWritten_data();
    void outputThatCannotBeWritten();
};

void TestCommandLines::conventions_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // contained in standard output; empty: nothing there
    QTest::addColumn<QString>("err"); // the same for standard error
    const QString version = QStringLiteral(GRANOLUX_VERSION);

    // granolux: nothing here may need a display.
    QTest::newRow("granolux --help") << "granolux" << QStringList{"--help"} << 0
                                     << "usage: granolux [--data-folder | --help | --version]\n"
                                     << "";
    QTest::newRow("granolux -h") << "granolux" << QStringList{"-h"} << 0 << "--data-folder" << "";
    QTest::newRow("granolux --version") << "granolux" << QStringList{"--version"} << 0
                                        << "granolux " + version + "\n" << "";
    QTest::newRow("granolux unknown option")
        << "granolux" << QStringList{"--bogus"} << 2 << ""
        << "granolux: unknown argument '--bogus'\nusage: granolux [";
    QTest::newRow("granolux file argument") << "granolux" << QStringList{"LOG.DBF"} << 2 << ""
                                            << "granolux: unknown argument 'LOG.DBF'";
    QTest::newRow("granolux Qt option") << "granolux" << QStringList{"-platform", "xcb"} << 2
                                        << "" << "unknown argument '-platform'";
    QTest::newRow("granolux data folder and more")
        << "granolux" << QStringList{"--data-folder", "x"} << 2 << "" << "unknown argument 'x'";

    // granolux-monitor: no display either, and no window to wait for.
    QTest::newRow("monitor --help")
        << "granolux-monitor" << QStringList{"--help"} << 0
        << "usage: granolux-monitor [--data-folder | --help | --version]\n" << "";
    QTest::newRow("monitor -h names the exit codes")
        << "granolux-monitor" << QStringList{"-h"} << 0
        << "Exit status: 0 fine, 1 cannot run, 2 usage error." << "";
    QTest::newRow("monitor --version") << "granolux-monitor" << QStringList{"--version"} << 0
                                       << "granolux-monitor " + version + "\n" << "";
    QTest::newRow("monitor unknown option")
        << "granolux-monitor" << QStringList{"--bogus"} << 2 << ""
        << "granolux-monitor: unknown argument '--bogus'\nusage: granolux-monitor [";
    QTest::newRow("monitor data folder and more")
        << "granolux-monitor" << QStringList{"--data-folder", "x"} << 2 << ""
        << "unknown argument 'x'";
    QTest::newRow("monitor --help names the web user options")
        << "granolux-monitor" << QStringList{"--help"} << 0 << "--set-web-password NAME" << "";
    QTest::newRow("monitor web password without a name")
        << "granolux-monitor" << QStringList{"--set-web-password"} << 2 << ""
        << "granolux-monitor: --set-web-password NAME takes no other argument";
    QTest::newRow("monitor web password with more")
        << "granolux-monitor" << QStringList{"--data-folder", "--remove-web-user", "anna"} << 2
        << "" << "granolux-monitor: --remove-web-user NAME takes no other argument";
    // Standard input is closed here: no password, and nothing is written.
    QTest::newRow("monitor web password from nothing")
        << "granolux-monitor" << QStringList{"--set-web-password", "anna"} << 1 << ""
        << "granolux-monitor: no password on standard input";

    // granolux-logtable
    QTest::newRow("logtable --help")
        << "granolux-logtable" << QStringList{"--help"} << 0
        << "usage: granolux-logtable create PATH\n" << "";
    QTest::newRow("logtable --help names the exit codes")
        << "granolux-logtable" << QStringList{"-h"} << 0
        << "Exit status: 0 fine, 1 damage found" << "";
    QTest::newRow("logtable --version") << "granolux-logtable" << QStringList{"--version"} << 0
                                        << "granolux-logtable " + version + "\n" << "";
    QTest::newRow("logtable no command") << "granolux-logtable" << QStringList{} << 2 << ""
                                         << "granolux-logtable: a command is needed\nusage: ";
    QTest::newRow("logtable unknown command")
        << "granolux-logtable" << QStringList{"drop", "x.dbf"} << 2 << ""
        << "granolux-logtable: unknown command 'drop'\n";
    QTest::newRow("logtable missing path") << "granolux-logtable" << QStringList{"check"} << 2
                                           << "" << "granolux-logtable: check needs one PATH";
    QTest::newRow("logtable two paths") << "granolux-logtable" << QStringList{"create", "a", "b"}
                                        << 2 << "" << "granolux-logtable: create needs one PATH";
    QTest::newRow("logtable option of another command")
        << "granolux-logtable" << QStringList{"check", "--names", "x.dbf"} << 2 << ""
        << "granolux-logtable: unknown option '--names' for check";
    QTest::newRow("logtable no such day")
        << "granolux-logtable" << QStringList{"export", "--from", "2011-02-29", "x.dbf"} << 2
        << "" << "granolux-logtable: --from needs a date (yyyy-mm-dd), not '2011-02-29'";
    QTest::newRow("logtable date missing")
        << "granolux-logtable" << QStringList{"export", "x.dbf", "--to"} << 2 << ""
        << "granolux-logtable: --to needs a date";
    QTest::newRow("logtable range backwards")
        << "granolux-logtable"
        << QStringList{"export", "--from", "2012-01-02", "--to", "2012-01-01", "x.dbf"} << 2
        << "" << "granolux-logtable: --from 2012-01-02 is after --to 2012-01-01";
    QTest::newRow("logtable unreadable table")
        << "granolux-logtable" << QStringList{"check", "/nonexistent/LOG.DBF"} << 1 << ""
        << "granolux-logtable: Cannot open table '/nonexistent/LOG.DBF'";
    QTest::newRow("logtable create refused")
        << "granolux-logtable" << QStringList{"create", "/nonexistent/LOG.DBF"} << 1 << ""
        << "granolux-logtable: ";

    // granolux-scale-sim
    QTest::newRow("sim --version") << "granolux-scale-sim" << QStringList{"--version"} << 0
                                   << "granolux-scale-sim " + version + "\n" << "";
    QTest::newRow("sim --help") << "granolux-scale-sim" << QStringList{"--help"} << 0
                                << "Usage: granolux-scale-sim [options]\n" << "";
    QTest::newRow("sim extra argument") << "granolux-scale-sim" << QStringList{"extra"} << 2
                                        << ""
                                        << "granolux-scale-sim: unexpected argument 'extra'\n"
                                           "usage: granolux-scale-sim [options]";
    QTest::newRow("sim unknown option") << "granolux-scale-sim" << QStringList{"--nope"} << 2
                                        << "" << "usage: granolux-scale-sim [options]";
    QTest::newRow("sim missing value") << "granolux-scale-sim" << QStringList{"--silo"} << 2
                                       << "" << "usage: granolux-scale-sim [options]";
    QTest::newRow("sim bad number") << "granolux-scale-sim" << QStringList{"--pieces", "0"} << 2
                                    << "" << "granolux-scale-sim: --pieces needs a whole number";
    QTest::newRow("sim bad model") << "granolux-scale-sim" << QStringList{"--model", "acme"}
                                   << 2 << "" << "granolux-scale-sim: unknown --model acme";
    QTest::newRow("sim no such device")
        << "granolux-scale-sim" << QStringList{"--device", "/nonexistent/tty"} << 1 << ""
        << "granolux-scale-sim: cannot open /nonexistent/tty";
}

void TestCommandLines::conventions() {
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        env.remove(name);
    }
    process.setProcessEnvironment(env);
    process.start(programPath(program), args);
    QVERIFY(process.waitForStarted());
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QString stdOut = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitCode(), exitCode);
    if (out.isEmpty()) {
        QVERIFY2(stdOut.isEmpty(), qPrintable(stdOut));
    } else {
        QVERIFY2(stdOut.contains(out), qPrintable(stdOut));
    }
    if (err.isEmpty()) {
        QVERIFY2(stdErr.isEmpty(), qPrintable(stdErr));
    } else {
        QVERIFY2(stdErr.contains(err), qPrintable(stdErr));
    }
    // The programs name themselves, never the path they were started from.
    QVERIFY(!stdOut.contains(programPath(program)));
    QVERIFY(!stdErr.contains(programPath(program)));
}

void TestCommandLines::outputThatCannotBeWritten_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("monitor --help") << "granolux-monitor" << QStringList{"--help"};
    QTest::newRow("monitor --version") << "granolux-monitor" << QStringList{"--version"};
}

// An answer that does not reach its reader (a full disk) is a failure, told where it can be.
void TestCommandLines::outputThatCannotBeWritten() {
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QProcess process;
    process.setStandardOutputFile(QStringLiteral("/dev/full"));
    process.start(programPath(program), args);
    QVERIFY(process.waitForStarted());
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()),
             program + ": cannot write the output: No space left on device\n");
}

QTEST_GUILESS_MAIN(TestCommandLines)
#include "tst_command_lines.moc"
