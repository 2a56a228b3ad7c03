// The programs' command lines as a shell runs them: exit status, which stream says what,
// the shared conventions ("--", "--opt=value", -h, -v, one wording for one mistake), output
// that cannot be written (/dev/full, a reader gone), a damaged table, and granolux without a
// display; granolux-monitor needs none.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX has programs declare this themselves. The run below copies its entries and never changes
// them.
extern char** environ;

namespace {

// Maps the name used in the test rows to the path of the built program. Any name not compared here
// ends at the last return, so a further program needs a branch of its own.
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
    if (name == "granolux-settings") {
        return GRANOLUX_SETTINGS;
    }
    return GRANOLUX_SCALE_SIM;
}

// Where standard output goes.
enum class Output { File, Full, ClosedPipe };

// What one run left behind. The starting status of -1000 is neither an exit code (0 to 255) nor
// minus a signal number, so a run that never started or could not be waited for matches no row.
struct Result {
    int status = -1000; // the exit code, or minus the signal that ended the program
    QByteArray out;
    QByteArray err;
};

// A file that cannot be opened reads as empty, the same as a program that printed nothing.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs program in folder with no display, as a shell does: standard output to a file, to
// /dev/full or into a pipe whose reader has gone; SIGPIPE ignored, as some parents (Python,
// services) leave it, which the programs must not take over.
Result run(const QString& program, const QStringList& args, const QString& folder,
           Output output, const QStringList& extraEnvironment) {
    // The path goes in as argv[0], as a shell would pass it. A program that took its name from
    // there unshortened would print the path, which conventions checks for at its end.
    std::vector<std::string> argStore{programPath(program).toStdString()};
    for (const QString& a : args) {
        argStore.push_back(a.toStdString());
    }
    // These pointers lead into the strings of argStore, so they are taken only after its last
    // push_back: growing the vector moves the strings, and short ones hold their text inside
    // themselves.
    std::vector<char*> argv;
    for (std::string& a : argStore) {
        argv.push_back(a.data());
    }
    // posix_spawn finds the end of the list by this null, as it does for envp below.
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        const QByteArray entry(*e);
        // The display variables go so that a run from a desktop session behaves like one without a
        // display. The XDG ones go because conventions supplies its own, and a name present twice
        // would leave it open which value the program reads. The "=" keeps longer names that
        // merely begin alike.
        if (!entry.startsWith("DISPLAY=") && !entry.startsWith("WAYLAND_DISPLAY=") &&
            !entry.startsWith("QT_QPA_PLATFORM=") && !entry.startsWith("XDG_DATA_HOME=") &&
            !entry.startsWith("XDG_CACHE_HOME=")) {
            envStore.push_back(*e);
        }
    }
    // Added after the filter, so these replace what was dropped. A variable that the filter lets
    // through would end up in the list twice.
    for (const QString& e : extraEnvironment) {
        envStore.push_back(e.toStdString());
    }
    std::vector<char*> envp;
    for (std::string& e : envStore) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    // Both files are used again by every run in the same folder, so they are read back before the
    // next run starts.
    const std::string outPath = (folder + "/.stdout").toStdString();
    const std::string errPath = (folder + "/.stderr").toStdString();
    // The actions are only noted here. The child carries them out, in the order added, before the
    // program starts.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeEnds[2] = {-1, -1};
    if (output == Output::ClosedPipe) {
        if (::pipe(pipeEnds) != 0) {
            return {};
        }
        ::close(pipeEnds[0]); // the reader is gone before the first byte
        // With the read end closed in the parent before the spawn, the child inherits no reader
        // either, so its first write to standard output meets a broken pipe.
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    } else {
        // O_TRUNC matters because the file is left from the run before: a shorter output would
        // otherwise keep the tail of the longer one. /dev/full opens normally, and each write to
        // it fails with ENOSPC.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                         output == Output::Full ? "/dev/full" : outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Reading standard input gives end of file at once, so a program that asks for input cannot
    // wait on the terminal of whoever runs the tests.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const QString before = QDir::currentPath();
    // The child inherits the working folder, which is how arguments such as "damaged.dbf" find the
    // tables made by initTestCase. The parent's folder is put back right after the spawn.
    QDir::setCurrent(folder);
    // An ignored signal stays ignored across exec, whereas a handler would be reset. Setting it
    // just around the spawn hands that state to the child and leaves the test process as it was.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    pid_t pid = -1;
    // Returns an error number directly, not -1 with errno.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    std::signal(SIGPIPE, previous);
    QDir::setCurrent(before);
    posix_spawn_file_actions_destroy(&actions);
    // Only the closed pipe case has set this. The child holds its own copy by now.
    if (pipeEnds[1] >= 0) {
        ::close(pipeEnds[1]);
    }
    Result result;
    if (spawned != 0) {
        return result;
    }
    int status = 0;
    // Waits without a time limit, so each row must name a command that ends by itself. Output goes
    // to files rather than a pipe read here, so a long one cannot block the program.
    if (::waitpid(pid, &status, 0) != pid) {
        return result;
    }
    // A program that returns 2 gives 2; one ended by SIGPIPE, signal 13 on Linux, gives -13.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    // In the other two cases nothing was written to outPath, and it may still hold the output of
    // an earlier run.
    result.out = output == Output::File ? readFile(QString::fromStdString(outPath)) : QByteArray();
    result.err = readFile(QString::fromStdString(errPath));
    return result;
}

} // namespace

// Qt Test calls initTestCase once, then conventions_data to build the table, then conventions once
// for each row. The rows share one folder and its two tables, so a row must not change them.
class TestCommandLines : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void conventions_data();
    void conventions();

private:
    // Working folder of every run: holds the two tables and the captured output, and is removed
    // with the test object.
    QTemporaryDir dir_;
};

// When a check in here fails, Qt Test runs none of the rows, which could not work without these
// tables.
void TestCommandLines::initTestCase() {
    QVERIFY(dir_.isValid());
    // A sound table whose name starts with a dash, and a damaged one: its header counts five
    // records that the file does not hold.
    for (const char* name : {"-dash.dbf", "damaged.dbf"}) {
        // The "--" is needed for "-dash.dbf", which would otherwise be read as an option.
        const Result made = run("granolux-logtable", {"create", "--", name}, dir_.path(),
                                Output::File, {});
        QVERIFY2(made.status == 0, made.err.constData());
    }
    QFile damaged(dir_.filePath("damaged.dbf"));
    // ReadWrite keeps the contents; WriteOnly alone would empty the file.
    QVERIFY(damaged.open(QIODevice::ReadWrite));
    // Bytes 4 to 7 of a dBase III header hold the record count, lowest byte first. The new table
    // has 0 there, so changing the first of them to 5 makes the count 5.
    QVERIFY(damaged.seek(4));
    // The byte may sit in the file object's buffer until that object is destroyed at the end of
    // this function, which is before the first row runs.
    QCOMPARE(damaged.write("\x05", 1), qint64(1));
}

// Each row gives its values in the order of these columns and with their types. Plain string
// literals are stored as QString, so they fit the text columns.
void TestCommandLines::conventions_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    // Held as an int and cast back to Output in conventions.
    QTest::addColumn<int>("output"); // Output
    QTest::addColumn<int>("status"); // negative: ended by that signal
    QTest::addColumn<QString>("out"); // contained in standard output; empty: nothing there
    QTest::addColumn<QString>("err"); // the same for standard error
    const QString version = QStringLiteral(GRANOLUX_VERSION);
    const int file = static_cast<int>(Output::File);
    const int full = static_cast<int>(Output::Full);
    const int closed = static_cast<int>(Output::ClosedPipe);
    const int pipeSignal = -SIGPIPE;
    // The end is the system's message for ENOSPC, which writing to /dev/full gives. Rows put the
    // program's name in front.
    const QString noSpace = ": cannot write the output: No space left on device\n";
    // The usage text need only be a part that the real one contains, so the longer ones are cut
    // short.
    struct Program {
        QString name;
        QString usage;
    };
    const QList<Program> programs = {
        {"granolux", "usage: granolux [--data-folder | -h | --help | -v | --version]\n"},
        {"granolux-monitor",
         "usage: granolux-monitor [--data-folder | -h | --help | -v | --version]\n"},
        {"granolux-logtable", "usage: granolux-logtable create PATH\n"},
        {"granolux-scale-sim", "usage: granolux-scale-sim [options]"},
        {"granolux-settings", "usage: granolux-settings list"}};

    // What every program shares.
    for (const Program& p : programs) {
        const QString& n = p.name;
        // The searched text is an option other than the one given, so a program that merely echoed
        // its argument would not pass.
        QTest::newRow(qPrintable(n + " --help")) << n << QStringList{"--help"} << file << 0
                                                 << "--version" << "";
        QTest::newRow(qPrintable(n + " -h")) << n << QStringList{"-h"} << file << 0 << "--help"
                                             << "";
        QTest::newRow(qPrintable(n + " --version")) << n << QStringList{"--version"} << file << 0
                                                    << n + " " + version + "\n" << "";
        QTest::newRow(qPrintable(n + " -v")) << n << QStringList{"-v"} << file << 0
                                             << n + " " + version + "\n" << "";
        // Status 1 stands for a run that failed, 2 for a wrong command line. Here the arguments
        // are right and only the output is lost.
        QTest::newRow(qPrintable(n + " --help to a full disk"))
            << n << QStringList{"--help"} << full << 1 << "" << n + noSpace;
        QTest::newRow(qPrintable(n + " --version to a full disk"))
            << n << QStringList{"--version"} << full << 1 << "" << n + noSpace;
        // The child starts with SIGPIPE ignored, so ending by that signal, with nothing on
        // standard error, takes a program that restores the default action itself.
        QTest::newRow(qPrintable(n + " --help to a closed pipe"))
            << n << QStringList{"--help"} << closed << pipeSignal << "" << "";
        // Message and usage are one string, so the usage must follow the message directly.
        QTest::newRow(qPrintable(n + " unknown option"))
            << n << QStringList{"--bogus"} << file << 2 << ""
            << n + ": unknown option '--bogus'\n" + p.usage;
        QTest::newRow(qPrintable(n + " value for an option without one"))
            << n << QStringList{"--help=yes"} << file << 2 << ""
            << n + ": --help takes no value\n" + p.usage;
    }

    // granolux: nothing here may need a display, and without one it says so.
    QTest::newRow("granolux file argument") << "granolux" << QStringList{"LOG.DBF"} << file << 2
                                            << "" << "granolux: unexpected argument 'LOG.DBF'";
    // A Qt GUI application object takes -platform out of the arguments it is given, so this holds
    // only if the program checks them before that.
    QTest::newRow("granolux Qt option") << "granolux" << QStringList{"-platform", "xcb"} << file
                                        << 2 << "" << "granolux: unknown option '-platform'";
    QTest::newRow("granolux data folder and more")
        << "granolux" << QStringList{"--data-folder", "x"} << file << 2 << ""
        << "granolux: unexpected argument 'x'";
    // After "--" the word is an ordinary argument: an error, not a request for help.
    QTest::newRow("granolux -- and an argument")
        << "granolux" << QStringList{"--", "--help"} << file << 2 << ""
        << "granolux: unexpected argument '--help'";
    // The arguments are valid, hence 1 and not 2.
    QTest::newRow("granolux without a display")
        << "granolux" << QStringList{"--data-folder"} << file << 1 << ""
        << "granolux: needs a graphical display, and neither DISPLAY nor WAYLAND_DISPLAY is "
           "set; granolux-monitor watches a site without one\n";
    QTest::newRow("granolux without a display, in the working folder")
        << "granolux" << QStringList{} << file << 1 << "" << "granolux: needs a graphical display";

    // granolux-monitor: no display either, and no window to wait for.
    QTest::newRow("monitor -h names the exit codes")
        << "granolux-monitor" << QStringList{"-h"} << file << 0
        << "Exit status: 0 fine, 1 cannot run, 2 usage error." << "";
    QTest::newRow("monitor data folder and more")
        << "granolux-monitor" << QStringList{"--data-folder", "x"} << file << 2 << ""
        << "granolux-monitor: unexpected argument 'x'\n";
    QTest::newRow("monitor --help names the web user options")
        << "granolux-monitor" << QStringList{"--help"} << file << 0 << "--set-web-password NAME"
        << "";
    QTest::newRow("monitor web password without a name")
        << "granolux-monitor" << QStringList{"--set-web-password"} << file << 2 << ""
        << "granolux-monitor: --set-web-password NAME takes no other argument";
    // An argument standing before the option is refused too, not only one after the name.
    QTest::newRow("monitor web password with more")
        << "granolux-monitor" << QStringList{"--data-folder", "--remove-web-user", "anna"} << file
        << 2 << "" << "granolux-monitor: --remove-web-user NAME takes no other argument";
    // Standard input is /dev/null here: no password, and nothing is written.
    QTest::newRow("monitor web password from nothing")
        << "granolux-monitor" << QStringList{"--set-web-password=anna"} << file << 1 << ""
        << "granolux-monitor: no password on standard input";

    // granolux-logtable
    QTest::newRow("logtable no command") << "granolux-logtable" << QStringList{} << file << 2
                                         << "" << "granolux-logtable: a command is needed\nusage: ";
    QTest::newRow("logtable unknown command")
        << "granolux-logtable" << QStringList{"drop", "x.dbf"} << file << 2 << ""
        << "granolux-logtable: unknown command 'drop'\n";
    QTest::newRow("logtable missing path")
        << "granolux-logtable" << QStringList{"check"} << file << 2 << ""
        << "granolux-logtable: check needs the path of the log table\n";
    QTest::newRow("logtable two paths")
        << "granolux-logtable" << QStringList{"create", "a", "b"} << file << 2 << ""
        << "granolux-logtable: unexpected argument 'b'\n";
    // The folder has no x.dbf. Status 2 with this message shows that options are checked against
    // the command before the table is opened.
    QTest::newRow("logtable option of another command")
        << "granolux-logtable" << QStringList{"check", "--names", "x.dbf"} << file << 2 << ""
        << "granolux-logtable: unknown option '--names' for check\n";
    QTest::newRow("logtable -- before a path with a dash")
        << "granolux-logtable" << QStringList{"check", "--", "-dash.dbf"} << file << 0
        << "-dash.dbf: dBase III table, 4 fields, 0 records" << "";
    QTest::newRow("logtable a path with a dash, without --")
        << "granolux-logtable" << QStringList{"check", "-dash.dbf"} << file << 2 << ""
        << "granolux-logtable: unknown option '-dash.dbf' for check\n";
    // The table has no records, so the heading line is all there is to export.
    QTest::newRow("logtable --from=DATE")
        << "granolux-logtable" << QStringList{"export", "--from=2026-01-29", "--", "-dash.dbf"}
        << file << 0 << "Date,Time,Silo,weight\r\n" << "";
    QTest::newRow("logtable summary --silo=N --threshold=W")
        << "granolux-logtable"
        << QStringList{"summary", "--silo=2", "--threshold=0", "--", "-dash.dbf"} << file << 0
        << "Silo,Name,Date" << "";
    QTest::newRow("logtable command help") << "granolux-logtable" << QStringList{"export", "-h"}
                                           << file << 0 << "usage: granolux-logtable" << "";
    // 2011 is not a leap year, so the 29th of February passes as a pattern of digits but not as a
    // date.
    QTest::newRow("logtable no such day")
        << "granolux-logtable" << QStringList{"export", "--from", "2011-02-29", "x.dbf"} << file
        << 2 << "" << "granolux-logtable: --from takes a date yyyy-mm-dd, not '2011-02-29'\n";
    // Here the option follows the path and uses "=", yet the message must be the same word for
    // word.
    QTest::newRow("logtable the same mistake in another command")
        << "granolux-logtable" << QStringList{"summary", "x.dbf", "--from=2011-02-29"} << file
        << 2 << "" << "granolux-logtable: --from takes a date yyyy-mm-dd, not '2011-02-29'\n";
    QTest::newRow("logtable date missing")
        << "granolux-logtable" << QStringList{"export", "x.dbf", "--to"} << file << 2 << ""
        << "granolux-logtable: --to needs a date yyyy-mm-dd\n";
    QTest::newRow("logtable date missing in another command")
        << "granolux-logtable" << QStringList{"summary", "x.dbf", "--to"} << file << 2 << ""
        << "granolux-logtable: --to needs a date yyyy-mm-dd\n";
    QTest::newRow("logtable range backwards")
        << "granolux-logtable"
        << QStringList{"export", "--from", "2012-01-02", "--to", "2012-01-01", "x.dbf"} << file
        << 2 << "" << "granolux-logtable: --from 2012-01-02 is after --to 2012-01-01";
    // A well-formed command whose file cannot be reached is a failure of the run, so 1.
    QTest::newRow("logtable unreadable table")
        << "granolux-logtable" << QStringList{"check", "/nonexistent/LOG.DBF"} << file << 1 << ""
        << "granolux-logtable: Cannot open table '/nonexistent/LOG.DBF'";
    QTest::newRow("logtable create refused")
        << "granolux-logtable" << QStringList{"create", "/nonexistent/LOG.DBF"} << file << 1
        << "" << "granolux-logtable: ";
    // The header says 5 and the file holds 0, so 5 - 0 = 5 are missing. The report goes to
    // standard output and the damage to standard error, so a script can tell them apart.
    QTest::newRow("logtable check of a damaged table")
        << "granolux-logtable" << QStringList{"check", "damaged.dbf"} << file << 1
        << "damaged.dbf: dBase III table, 4 fields, 0 records (0 live, 0 deleted), damaged\n"
        << "granolux-logtable: damage: the header counts 5 records but the file holds only 0 "
           "whole records: 5 records are missing\n";
    // Damage does not stop the export: the heading still comes out, and the status tells that the
    // result is incomplete.
    QTest::newRow("logtable export of a damaged table")
        << "granolux-logtable" << QStringList{"export", "damaged.dbf"} << file << 1
        << "Date,Time,Silo,weight\r\n"
        << "granolux-logtable: damage: the header counts 5 records";
    // So short a report can stay in a buffer until the program ends. The error then shows only at
    // the last flush, whose result has to be checked as well.
    QTest::newRow("logtable check to a full disk")
        << "granolux-logtable" << QStringList{"check", "--", "-dash.dbf"} << full << 1 << ""
        << "granolux-logtable" + noSpace;
    QTest::newRow("logtable export to a full disk")
        << "granolux-logtable" << QStringList{"export", "--", "-dash.dbf"} << full << 1 << ""
        << "granolux-logtable" + noSpace;
    QTest::newRow("logtable summary to a full disk")
        << "granolux-logtable" << QStringList{"summary", "--", "-dash.dbf"} << full << 1 << ""
        << "granolux-logtable" + noSpace;
    QTest::newRow("logtable export to a closed pipe")
        << "granolux-logtable" << QStringList{"export", "--", "-dash.dbf"} << closed
        << pipeSignal << "" << "";
    // With no records in the table, the signal also shows that forecast writes something for an
    // empty one.
    QTest::newRow("logtable forecast to a closed pipe")
        << "granolux-logtable" << QStringList{"forecast", "--", "-dash.dbf"} << closed
        << pipeSignal << "" << "";

    // granolux-scale-sim
    QTest::newRow("sim extra argument")
        << "granolux-scale-sim" << QStringList{"extra"} << file << 2 << ""
        << "granolux-scale-sim: unexpected argument 'extra'\nusage: granolux-scale-sim [options]";
    QTest::newRow("sim -- and an argument")
        << "granolux-scale-sim" << QStringList{"--", "--help"} << file << 2 << ""
        << "granolux-scale-sim: unexpected argument '--help'\n";
    QTest::newRow("sim missing value") << "granolux-scale-sim" << QStringList{"--silo"} << file
                                       << 2 << ""
                                       << "granolux-scale-sim: --silo needs a value";
    QTest::newRow("sim bad number") << "granolux-scale-sim" << QStringList{"--pieces", "0"}
                                    << file << 2 << ""
                                    << "granolux-scale-sim: --pieces takes a whole number of at "
                                       "least 1, not '0'\n";
    // 6 is the first value above the allowed range of 0 to 5.
    QTest::newRow("sim bad number as --opt=value")
        << "granolux-scale-sim" << QStringList{"--decimals=6"} << file << 2 << ""
        << "granolux-scale-sim: --decimals takes a whole number of at least 0 and at most 5, "
           "not '6'\n";
    QTest::newRow("sim bad model") << "granolux-scale-sim" << QStringList{"--model=acme"} << file
                                   << 2 << ""
                                   << "granolux-scale-sim: --model takes gedge or kubota, not "
                                      "'acme'\n";
    QTest::newRow("sim no such device")
        << "granolux-scale-sim" << QStringList{"--device=/nonexistent/tty"} << file << 1 << ""
        << "granolux-scale-sim: cannot open /nonexistent/tty";
    // A duration of 0 lets the simulator end by itself, which the wait in run depends on.
    QTest::newRow("sim its line's name to a full disk")
        << "granolux-scale-sim" << QStringList{"--duration", "0"} << full << 1 << ""
        << "granolux-scale-sim" + noSpace;
}

// Runs one row and compares status, then standard output, then standard error. The first failed
// check ends the row.
void TestCommandLines::conventions() {
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(int, output);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // A data folder of its own: granolux without a display must not make it.
    QTemporaryDir data;
    // Both folders are new for each row, so nothing made by an earlier one can be found by the
    // check at the end.
    const Result r = run(program, args, dir_.path(), static_cast<Output>(output),
                         {"XDG_DATA_HOME=" + data.path(), "XDG_CACHE_HOME=" + data.path() + "/cache"});
    const QString stdOut = QString::fromLocal8Bit(r.out);
    const QString stdErr = QString::fromLocal8Bit(r.err);
    // Status comes first, with standard error in the message, since that usually tells why a
    // program ended otherwise than expected.
    QVERIFY2(r.status == status, qPrintable(QString("status %1\n%2").arg(r.status).arg(stdErr)));
    // Every string contains the empty one, so an expected silence needs this check of its own.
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
    // The cache folder lies beside this path, under the same temporary folder, so a program may
    // make that one without failing the row.
    QVERIFY2(!QFile::exists(data.filePath("granolux")), "the data folder was made");
}

// Makes a QCoreApplication only, so the test itself needs no display either.
QTEST_GUILESS_MAIN(TestCommandLines)
#include "tst_command_lines.moc"
