// granolux-settings from outside: what it stores is what the program loads, and a name or
// value the schema does not know changes nothing.
#include "core/Settings.h"
#include "platform/registry/Registry.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace granolux;

namespace {

// An exit code of -1 matches neither the 0 nor the 2 the tests expect, so a run that gave no
// result fails its check.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the built tool once and collects its answer. The registry path goes into the child's
// environment alone, so this process keeps its own GRANOLUX_REGISTRY, set or not.
Run settingsTool(const QStringList& args, const QString& registry) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GRANOLUX_REGISTRY"), registry);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(GRANOLUX_SETTINGS), args);
    // False after 30 seconds, and also when the program could not be started; both come back as
    // the default Run with exit code -1.
    if (!p.waitForFinished(30000)) {
        return {};
    }
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

// A file that cannot be opened reads as empty.
QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestSettingsTool : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void storedAsTheProgramLoads() {
        QTemporaryDir dir;
        const QString registry = dir.filePath(QStringLiteral("registry.reg"));
        // One call carries several assignments and mixes the spelling: silo3enabled must find
        // Silo3Enabled, and TRUE must count as a set flag.
        const Run set = settingsTool({"set", "ScaleMakeModel=GEDGE GS1650", "ScaleInterval=0.5",
                                      "LoggingInterval=10", "silo3enabled=1", "Silo3Name=Barley",
                                      "LoggingEnabled=TRUE"},
                                     registry);
        QVERIFY2(set.exitCode == 0, set.err.constData());
        QCOMPARE(settingsTool({"port", "COM1", "/dev/serial/by-id/usb-x"}, registry).exitCode, 0);

        // LoadSettings runs in this process, so the variable has to be set here too before it can
        // read the file the tool wrote.
        qputenv("GRANOLUX_REGISTRY", registry.toLocal8Bit());
        TAppSettings s;
        LoadSettings(s, RootKey::HKEY_CLASSES_ROOT);
        QCOMPARE(s.ScaleMakeModel, std::string("GEDGE GS1650"));
        QCOMPARE(s.ScaleInterval.toDouble(), 0.5);
        QCOMPARE(s.LoggingInterval, 10);
        QVERIFY(s.Silo(3).Enabled);
        QCOMPARE(s.Silo(3).Name, std::string("Barley"));
        QVERIFY(s.LoggingEnabled);
        QCOMPARE(PortDevicePath(1), std::string("/dev/serial/by-id/usb-x"));
        qunsetenv("GRANOLUX_REGISTRY");

        const Run get = settingsTool({"get", "Silo3Name"}, registry);
        QCOMPARE(get.exitCode, 0);
        QCOMPARE(get.out, QByteArray("Barley\n"));
        const Run list = settingsTool({"list"}, registry);
        QCOMPARE(list.exitCode, 0);
        // The leading newline ties the match to the start of a row, and the closing one to its
        // end, so a longer name or value does not pass.
        QVERIFY(list.out.contains("\nLoggingInterval\tinteger\t10\n"));
        QVERIFY(list.out.contains("\nSilo3Enabled\tflag\t1\n"));
    }

    void refusedChangesNothing_data() {
        QTest::addColumn<QStringList>("args");
        // The first assignment is good and the second is not. Silo1Name must still read Wheat
        // afterwards, so a call is refused as a whole and not halfway through.
        QTest::newRow("a name that is not ours") << QStringList{"set", "Silo1Name=A", "Silo9Name=B"};
        QTest::newRow("a flag that is not 0 or 1") << QStringList{"set", "Silo1Enabled=yes"};
        QTest::newRow("an interval that is not a number") << QStringList{"set", "LoggingInterval=ten"};
        QTest::newRow("a decimal comma") << QStringList{"set", "ScaleInterval=0,5"};
        QTest::newRow("no value") << QStringList{"set", "Silo1Name"};
        QTest::newRow("COM9") << QStringList{"port", "COM9", "/dev/ttyS0"};
        QTest::newRow("unknown command") << QStringList{"drop"};
    }
    void refusedChangesNothing() {
        QFETCH(QStringList, args);
        QTemporaryDir dir;
        const QString registry = dir.filePath(QStringLiteral("registry.reg"));
        // Puts a real value in the file first, so that the comparison below has something a
        // refused call could damage.
        QVERIFY(settingsTool({"set", "Silo1Name=Wheat"}, registry).exitCode == 0);
        const QByteArray before = contents(registry);
        const Run run = settingsTool(args, registry);
        // Refusal has its own exit code, 2, which a tool that did not finish (-1) cannot be
        // mistaken for.
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.startsWith("granolux-settings: "), run.err.constData());
        QCOMPARE(contents(registry), before);
    }
};

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSettingsTool)
#include "tst_settings_tool.moc"
