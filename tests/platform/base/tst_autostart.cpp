// The autostart entry: its text holds any program path and folder without letting them add an
// argument or a key, a freedesktop launcher starts exactly that program in that folder, and
// the entry is made and removed where the session looks for it.
#include "platform/base/Autostart.h"
#include "platform/base/Exception.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace granolux;

namespace {

// Gives the text after "key=" on the first line that starts with it. When no line has the key the
// result is an empty string, which fails against the expected values here because none of them is
// empty.
QString lineOf(const std::string& text, const QString& key) {
    for (const QString& line : QString::fromStdString(text).split('\n')) {
        if (line.startsWith(key + "=")) {
            return line.mid(key.size() + 1);
        }
    }
    return {};
}

// Sets an environment variable for the life of the object.
class Env {
public:
    // The members are set in the order they are declared, all before the body runs, so old_ holds
    // the value from before the change. had_ is needed beside it because qgetenv returns an empty
    // array both for an unset variable and for an empty one. Only the name's pointer is kept, so
    // the name must outlive the object; the callers pass literals.
    Env(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    // A variable that was not set before is removed again, not left behind as empty, so later
    // tests see the environment as it was.
    ~Env() {
        if (had_) {
            qputenv(name_, old_);
        } else {
            qunsetenv(name_);
        }
    }
    // A copy would put the old value back a second time, possibly over a newer change.
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

} // namespace

class TestAutostart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void entryText_data();
    void entryText();
    void controlCharactersRefused();
    void entryPath_data();
    void entryPath();
    void madeAndRemoved();
    void launcherStartsThatProgramInThatFolder();
};

void TestAutostart::entryText_data() {
    // exec and path are the values as they stand in the entry, before a launcher undoes any
    // escaping. Exec goes through two layers, quoting of the argument and then the escaping of
    // every string value in a desktop entry; Path goes through the second one only.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QString>("path");
    QTest::newRow("plain") << "/usr/bin/granolux" << "/srv/silos"
                           << "\"/usr/bin/granolux\"" << "/srv/silos";
    QTest::newRow("blanks") << "/opt/Grano Lux/granolux" << "/home/op/Silo Log"
                            << "\"/opt/Grano Lux/granolux\"" << "/home/op/Silo Log";
    // Each would start a second argument, a variable, a command or a field code unquoted.
    QTest::newRow("shell characters") << "/opt/a\"b`c$d;e/granolux" << "/srv/x;y"
                                      << "\"/opt/a\\\\\"b\\\\`c\\\\$d;e/granolux\""
                                      << "/srv/x;y";
    // A percent sign starts a field code in Exec, so it is doubled there. Path knows no field
    // codes and keeps the single one.
    QTest::newRow("percent") << "/opt/100%/granolux" << "/srv/100%"
                             << "\"/opt/100%%/granolux\"" << "/srv/100%";
    // One backslash becomes two by the quoting and each of these two again by the string escaping,
    // so four stand in Exec. Path has the string escaping alone, so two stand there.
    QTest::newRow("backslash") << "/opt/a\\b/granolux" << "/srv/c\\d"
                               << "\"/opt/a\\\\\\\\b/granolux\"" << "/srv/c\\\\d";
}

void TestAutostart::entryText() {
    QFETCH(QString, program);
    QFETCH(QString, folder);
    QFETCH(QString, exec);
    QFETCH(QString, path);
    const std::string text = AutostartEntryText(program.toStdString(), folder.toStdString());
    // The group header has to come before any key, so the start of the text is compared as a whole
    // and not searched for.
    QVERIFY(QString::fromStdString(text).startsWith("[Desktop Entry]\nType=Application\n"));
    QCOMPARE(lineOf(text, "Exec"), exec);
    QCOMPARE(lineOf(text, "Path"), path);
    QCOMPARE(lineOf(text, "Name"), QString("Granolux"));
}

void TestAutostart::controlCharactersRefused() {
    // A line break can't be carried through as part of a path: the first text would add a second
    // Exec line, the second would open a new group. Program and folder are each tried with the
    // other one harmless, so both must be checked.
    QVERIFY_THROWS_EXCEPTION(Exception, AutostartEntryText("/opt/x\nExec=/bin/rm", "/srv"));
    QVERIFY_THROWS_EXCEPTION(Exception, AutostartEntryText("/opt/granolux", "/srv\n[x]"));
}

void TestAutostart::entryPath_data() {
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("expected");
    QTest::newRow("set") << "/etc/site" << "/etc/site/autostart/granolux.desktop";
    // This row puts an empty value into the variable and does not remove it; the result must be
    // the same fallback below HOME.
    QTest::newRow("unset") << "" << "/home/op/.config/autostart/granolux.desktop";
    // The XDG rules accept absolute paths only, so a relative one counts as not set.
    QTest::newRow("relative") << "conf" << "/home/op/.config/autostart/granolux.desktop";
}

void TestAutostart::entryPath() {
    QFETCH(QString, config);
    QFETCH(QString, expected);
    // HOME is fixed as well, so that the fallback path doesn't depend on who runs the test.
    Env home("HOME", "/home/op");
    Env xdg("XDG_CONFIG_HOME", config.toLocal8Bit());
    QCOMPARE(QString::fromStdString(AutostartEntryPath()), expected);
}

void TestAutostart::madeAndRemoved() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Env xdg("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    const QString entry = dir.path() + "/autostart/granolux.desktop";
    // The temporary folder starts empty, so this call also has to make the autostart folder in it.
    SetAutostart(true, "/usr/bin/granolux", "/srv/silos");
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().toStdString(), AutostartEntryText("/usr/bin/granolux", "/srv/silos"));
    file.close();
    QProcess validate;
    validate.start("desktop-file-validate", {entry});
    // False also when the validator can't be started, so this test fails, and doesn't skip, where
    // desktop-file-validate is not installed.
    QVERIFY(validate.waitForFinished(10000));
    QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());
    SetAutostart(false, "/usr/bin/granolux", "/srv/silos");
    QVERIFY(!QFile::exists(entry));
    SetAutostart(false, "/usr/bin/granolux", "/srv/silos"); // none there: nothing to do
    QVERIFY(!QFile::exists(entry));
}

void TestAutostart::launcherStartsThatProgramInThatFolder() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The names hold blanks, a semicolon, quotes, backticks and dollar signs. If any shell or
    // launcher expanded or split them, the script would not be found or would report another
    // folder.
    const QString folder = dir.path() + "/Silo Log; $HOME";
    const QString programDir = dir.path() + "/bin \"x\" `y` $z";
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(programDir));
    const QString out = dir.path() + "/ran.txt";
    const QString program = programDir + "/granolux";
    {
        // The inner block closes the script before it is launched: the text is then flushed, and
        // Linux refuses to execute a file that is still open for writing.
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Written whole, then renamed: once the file is there, it is complete.
        script.write("#!/bin/sh\n{ pwd; echo \"$#\"; } > '" + out.toLocal8Bit() + ".new' && mv '" +
                     out.toLocal8Bit() + ".new' '" + out.toLocal8Bit() + "'\n");
    }
    QVERIFY(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner));
    const QString entry = dir.path() + "/granolux.desktop";
    {
        QFile file(entry);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(
            AutostartEntryText(program.toStdString(), folder.toStdString())));
    }
    // GLib's launcher, as a desktop session starts its autostart entries.
    QProcess launch;
    launch.start("gio", {"launch", entry});
    QVERIFY(launch.waitForFinished(10000));
    QVERIFY2(launch.exitCode() == 0, launch.readAllStandardError().constData());
    // The launcher's exit doesn't tell that the script has finished, so the result file is waited
    // for.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 10000);
    QFile ran(out);
    QVERIFY(ran.open(QIODevice::ReadOnly));
    // The script prints its working folder and then its argument count. value() gives an empty
    // string for a missing line, so a short output fails the comparison instead of stopping the
    // program.
    const QStringList lines = QString::fromLocal8Bit(ran.readAll()).split('\n');
    QCOMPARE(lines.value(0), folder);
    QCOMPARE(lines.value(1), QString("0")); // no argument
}

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
