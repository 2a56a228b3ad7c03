// The whole monitoring pipeline with no window at all: a site monitor over a pseudo-terminal
// whose far end is the scale simulator (three silos, line noise, one silo that never answers,
// a while when the scale answers nothing), logging to LOG.DBF, alarming and running the
// site's alarm command.
#include "monitor/SiteMonitor.h"
#include "platform/dbase/CreateTable.h"
#include "platform/dbase/Table.h"
#include "scale/ScaleFakes.h"
#include "scale/SimProcess.h"
#include "support/TestProgram.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <set>

using namespace granolux;
using namespace granolux::test;

namespace {

constexpr int WaitMs = 20000;

// The weight fields the simulator sent, per silo ID ("01" ...), from its --replies file.
std::map<QString, std::set<QString>> sentWeights(const QString& file) {
    std::map<QString, std::set<QString>> sent;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        return sent;
    }
    for (const QByteArray& line : f.readAll().split('\n')) {
        // "<ms> <id> \"<field>\""
        const QList<QByteArray> parts = line.split(' ');
        const qsizetype quote = line.indexOf('"');
        if (parts.size() >= 3 && quote > 0) {
            sent[QString::fromLatin1(parts[1])].insert(
                QString::fromLatin1(line.mid(quote + 1, line.lastIndexOf('"') - quote - 1)));
        }
    }
    return sent;
}

// The libraries mapped into this process.
bool mapped(const char* library) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

} // namespace

class TestSiteMonitor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pipelineWithoutWindows();
    void laggingCountCorrectedAtOpen();
    void siteHeldByAnotherLeavesThePortAlone_data();
    void siteHeldByAnotherLeavesThePortAlone();
    void modemDialWithoutWindow_data();
    void modemDialWithoutWindow();
    void eventNames();
};

void TestSiteMonitor::pipelineWithoutWindows() {
    QVERIFY2(!mapped("libQt6Gui") && !mapped("libQt6Widgets"), "the monitor needs no GUI library");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TestProgram test;
    ProgramContext& program = test.context;
    gedgeSettings(program.AppSettings, {1, 2, 3});
    program.AppSettings.ScaleInterval = Real48::fromDouble(0.2);
    program.AppSettings.LoggingEnabled = true;
    program.AppSettings.LoggingInterval = 1;
    // Silo 2 empties below its low level; 3 never answers.
    program.AppSettings.Silo(2).LowLevel = "500";
    program.AppSettings.Silo(2).AlarmEnabled = true;
    const QString commandOut = dir.filePath("alarm.out");
    const QString script = dir.filePath("alarm.sh");
    {
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nprintf '%s %s %s\\n' \"$1\" \"$2\" \"$GRANOLUX_SILO\" >> \"$3\"\n");
    }
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    program.Options.AlarmCommandEnabled = true;
    program.Options.AlarmCommand = script.toStdString();
    program.Options.AlarmArguments = {"%SILO%", "%WEIGHT%", commandOut.toStdString()};

    dbf::CreateTable(dir.filePath("LOG.DBF").toStdString(), dbf::LogTableFields());
    const QString replies = dir.filePath("replies");
    SimProcess sim({"--silo", "01:12000:3", "--silo", "02:700:-150", "--silent", "03",
                    "--noise-every", "70", "--noise-bytes", "6", "--replies", replies,
                    "--mute-from", "7000", "--mute-for", "5000"},
                   dir.path());
    QVERIFY(sim.started());
    QVERIFY(usePortMap(dir.path(), sim.path));

    SiteMonitor monitor(program);
    monitor.link().replyWindowMs = 300; // the silent silo costs its three tries quickly
    monitor.link().staleAfterMs = 3000; // above a round with the silent silo in it
    QSignalSpy written(&monitor, &SiteMonitor::recordWritten);
    QSignalSpy alarms(&monitor, &SiteMonitor::alarmRaised);
    QSignalSpy currents(&monitor, &SiteMonitor::siloCurrentChanged);
    QSignalSpy snapshots(&monitor, &SiteMonitor::snapshotChanged);
    const LogOpening opening = monitor.openLog(dir.path().toStdString() + "/");
    QVERIFY(!opening.missing && opening.readOnly.empty() && opening.corrected.empty());
    monitor.start();
    QVERIFY(monitor.running());

    auto recordsOf = [&](int silo) {
        int n = 0;
        for (const QList<QVariant>& r : written) {
            n += r.at(0).value<LogRecordWritten>().silo == silo ? 1 : 0;
        }
        return n;
    };
    // Silo 1 and 2 are logged, 3 never.
    QTRY_VERIFY_WITH_TIMEOUT(recordsOf(1) >= 2 && recordsOf(2) >= 2, WaitMs);
    QCOMPARE(recordsOf(3), 0);

    // The alarm fires once, and its command runs with the silo and the weight.
    QTRY_VERIFY_WITH_TIMEOUT(!alarms.isEmpty(), WaitMs);
    const AlarmEntry alarm = alarms.first().at(0).value<AlarmEntry>();
    QCOMPARE(alarm.silo, 2);
    QVERIFY(std::stod(alarm.weight) < 500);
    QVERIFY(!program.AppSettings.Silo(2).AlarmEnabled);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(commandOut), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(monitor.alarms().commandStatus().find("exit code 0") != std::string::npos,
                             WaitMs);
    {
        QFile f(commandOut);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("2 " + QByteArray::fromStdString(alarm.weight) + " 2\n"));
    }

    // The scale falls silent: silo 1's reading goes stale, nothing of it is logged meanwhile,
    // and it is current again once the scale answers.
    auto changes = [&](int silo, bool current) {
        int n = 0;
        for (const QList<QVariant>& c : currents) {
            n += c.at(0).toInt() == silo && c.at(1).toBool() == current ? 1 : 0;
        }
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT(changes(1, false) >= 1, WaitMs);
    const int loggedWhenStale = recordsOf(1);
    QTRY_VERIFY_WITH_TIMEOUT(changes(1, true) >= 2, WaitMs);
    // At most the tick that ran as it went stale: a stale weight is not logged again.
    QVERIFY(recordsOf(1) <= loggedWhenStale + 1);
    QTRY_VERIFY_WITH_TIMEOUT(recordsOf(1) > loggedWhenStale + 1, WaitMs);
    QCOMPARE(changes(3, true), 0);

    // Every record holds a weight the scale sent for its silo, as the file holds it.
    const auto sent = sentWeights(replies);
    TTable& table = monitor.logTable();
    QCOMPARE(table.RecordCount(), static_cast<int>(written.size()));
    for (const QList<QVariant>& r : written) {
        const auto record = r.at(0).value<LogRecordWritten>();
        const QString id = QStringLiteral("0%1").arg(record.silo);
        QVERIFY2(sent.count(id) && sent.at(id).count(QString::fromStdString(record.weightText)),
                 qPrintable(QStringLiteral("silo %1 logged '%2', never sent")
                                .arg(record.silo)
                                .arg(QString::fromStdString(record.weightText))));
        const std::vector<std::string> row = table.RowTexts(static_cast<int>(record.recordNumber - 1));
        QCOMPARE(QString::fromStdString(row.at(3)), QString::fromStdString(record.weightText));
    }

    // The snapshot tells the same.
    const SiteSnapshotPtr now = monitor.snapshot();
    QVERIFY(!snapshots.isEmpty());
    QCOMPARE(int(now->linePhase), int(SiteSnapshot::LinePhase::Connected));
    QCOMPARE(now->log.records, static_cast<long long>(written.size()));
    QVERIFY(now->silos[0].weight.has_value() && now->silos[1].weight.has_value());
    QVERIFY(!now->silos[2].weight.has_value());
    QCOMPARE(now->silos[1].alarm, std::string("ALARM"));
    QCOMPARE(now->alarms.size(), std::size_t(1));
    auto has = [&](SiteEvent::Kind kind, int silo) {
        return std::any_of(now->events.begin(), now->events.end(), [&](const SiteEvent& e) {
            return e.kind == kind && e.silo == silo;
        });
    };
    QVERIFY(has(SiteEvent::Kind::LineBack, 0));
    QVERIFY(has(SiteEvent::Kind::Alarm, 2));
    QVERIFY(has(SiteEvent::Kind::SiloStale, 1));
    QVERIFY(has(SiteEvent::Kind::ScaleSilent, 0));
    QVERIFY(has(SiteEvent::Kind::ScaleAnswering, 0));
    // Nothing in a box: the boxes are the windows' business.
    QVERIFY2(test.dialogs.shown.empty(), test.dialogs.shown.empty() ? "" : test.dialogs.shown.front().text.c_str());
    monitor.stop();
    QVERIFY(!monitor.running());
    QVERIFY(!monitor.tmLogging->Enabled());
}

void TestSiteMonitor::laggingCountCorrectedAtOpen() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("LOG.DBF");
    dbf::CreateTable(path.toStdString(), dbf::LogTableFields());
    TestProgram test;
    {
        TTable table;
        table.setDatabaseName(dir.path().toStdString() + "/");
        table.setTableName("LOG.DBF");
        table.Open();
        for (const char* silo : {"1", "2", "3"}) {
            table.AppendRecord({{"Date", "20261218"}, {"Time", "21:05:00"}, {"Silo", silo},
                                {"weight", "   1234"}});
        }
    }
    // As a kill between a record's sync and the header's update leaves it: one behind.
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(4));
        const char count[4] = {2, 0, 0, 0};
        QCOMPARE(f.write(count, 4), qint64(4));
    }
    SiteMonitor monitor(test.context);
    QSignalSpy events(&monitor, &SiteMonitor::siteEvent);
    const LogOpening opening = monitor.openLog(dir.path().toStdString() + "/");
    QCOMPARE(QString::fromStdString(opening.corrected),
             QString("the header counted 2 records, the file holds 3"));
    QVERIFY(opening.warning.empty());
    QCOMPARE(events.size(), 1);
    QCOMPARE(int(events[0][0].value<SiteEvent>().kind), int(SiteEvent::Kind::CountCorrected));
    QVERIFY(LogStatusText(monitor.logState()).find("count corrected at start") != std::string::npos);
    QVERIFY(test.dialogs.shown.empty());
    // Corrected on the disk, before any write.
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.read(8).mid(4, 4), QByteArray("\x03\x00\x00\x00", 4));
    monitor.logTable().Close();
    const LogOpening again = monitor.openLog(dir.path().toStdString() + "/");
    QVERIFY(again.corrected.empty() && again.warning.empty());
}

void TestSiteMonitor::siteHeldByAnotherLeavesThePortAlone_data() {
    QTest::addColumn<bool>("held");
    QTest::newRow("another Granolux holds the log") << true;
    QTest::newRow("the log is this monitor's") << false;
}

// One owner per site folder: the holder of LOG.DBF polls the scale. A monitor that finds it
// held says so once and opens the port at none of the moments that open it otherwise.
void TestSiteMonitor::siteHeldByAnotherLeavesThePortAlone() {
    QFETCH(bool, held);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string folder = dir.path().toStdString() + "/";
    dbf::CreateTable(folder + "LOG.DBF", dbf::LogTableFields());
    TTable owner; // the other program's writer
    if (held) {
        owner.setDatabaseName(folder);
        owner.setTableName("LOG.DBF");
        owner.Open();
        QVERIFY(owner.CanModify());
    }
    SimProcess sim({"--silo", "01:1000:0"}, dir.path());
    QVERIFY(sim.started());
    QVERIFY(usePortMap(dir.path(), sim.path));
    TestProgram test;
    gedgeSettings(test.context.AppSettings, {1});
    SiteMonitor monitor(test.context);
    QSignalSpy events(&monitor, &SiteMonitor::siteEvent);
    const LogOpening opening = monitor.openLog(folder);
    QCOMPARE(opening.heldByAnother, held);
    monitor.start();
    monitor.mainWindowActivation();
    monitor.settingsSaved();
    monitor.userActed();
    const SiteSnapshotPtr now = monitor.snapshot();
    if (!held) {
        QCOMPARE(int(now->linePhase), int(SiteSnapshot::LinePhase::Connected));
        QVERIFY(monitor.siteOwner().empty());
        return;
    }
    QCOMPARE(int(now->linePhase), int(SiteSnapshot::LinePhase::Closed));
    // (The holder's process is named only across processes; here it is this one.)
    QVERIFY(monitor.siteOwner().rfind("LOG.DBF is in use by another Granolux", 0) == 0);
    QVERIFY(QString::fromStdString(now->lineText).startsWith("left to its owner: LOG.DBF"));
    QVERIFY(now->log.readOnly);
    int told = 0;
    for (const QList<QVariant>& e : events) {
        const SiteEvent event = e.at(0).value<SiteEvent>();
        told += event.kind == SiteEvent::Kind::LogProblem ? 1 : 0;
        QVERIFY(event.kind != SiteEvent::Kind::LineLost && event.kind != SiteEvent::Kind::LineBack);
    }
    QCOMPARE(told, 1);
    QVERIFY(test.dialogs.shown.empty());
}

void TestSiteMonitor::modemDialWithoutWindow_data() {
    QTest::addColumn<QString>("modem");
    QTest::addColumn<int>("phase"); // where the line ends up
    QTest::addColumn<QString>("text");
    QTest::newRow("connects") << "connect" << int(SiteSnapshot::LinePhase::Connected) << "connected";
    QTest::newRow("busy") << "busy" << int(SiteSnapshot::LinePhase::Failed) << "failed: BUSY";
    QTest::newRow("no answer before the time-out")
        << "silent" << int(SiteSnapshot::LinePhase::Closed) << "not connected";
}

void TestSiteMonitor::modemDialWithoutWindow() {
    // Nothing shows the dial: the start returns at once, the dial goes on from the event loop
    // and ends as the dialog would end it (connect report, result code, time-out).
    QFETCH(QString, modem);
    QFETCH(int, phase);
    QFETCH(QString, text);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TestProgram test;
    ProgramContext& program = test.context;
    gedgeSettings(program.AppSettings, {1});
    program.AppSettings.RemoteDialIn = true;
    program.AppSettings.RemoteDialInPhoneNumber = "5551234";
    SimProcess sim({"--modem", modem, "--connect-delay", "200", "--silo", "01:4321"}, dir.path());
    QVERIFY(sim.started());
    QVERIFY(usePortMap(dir.path(), sim.path));
    SiteMonitor monitor(program);
    monitor.dialTimeoutMs = 1500;
    QSignalSpy readings(&monitor, &SiteMonitor::readingTaken);
    QElapsedTimer started;
    started.start();
    monitor.start();
    QVERIFY(started.elapsed() < 1000); // returned before the dial has ended
    QCOMPARE(int(monitor.snapshot()->linePhase), int(SiteSnapshot::LinePhase::Dialling));
    QTRY_VERIFY_WITH_TIMEOUT(sim.requests().contains("ATDT5551234\\r"), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(int(monitor.snapshot()->linePhase), phase, WaitMs);
    QVERIFY2(QString::fromStdString(monitor.snapshot()->lineText).startsWith(text),
             monitor.snapshot()->lineText.c_str());
    if (phase == int(SiteSnapshot::LinePhase::Connected)) {
        QTRY_VERIFY_WITH_TIMEOUT(!readings.isEmpty(), WaitMs);
        QCOMPARE(readings.first().at(0).value<SiloReading>().weightText, std::string("   4321"));
        QCOMPARE(monitor.link().connectReportMs, std::uint16_t(2000)); // the link's own again
    } else {
        QTest::qWait(300);
        QVERIFY(readings.isEmpty());
    }
    QVERIFY(test.dialogs.shown.empty());
}

void TestSiteMonitor::eventNames() {
    // The names scripts and topics use: one per kind, none shared.
    std::set<std::string> names;
    for (int k = 0; k <= int(SiteEvent::Kind::Note); ++k) {
        names.insert(SiteEventKindName(SiteEvent::Kind(k)));
    }
    QCOMPARE(names.size(), std::size_t(int(SiteEvent::Kind::Note) + 1));
    QCOMPARE(std::string(SiteEventKindName(SiteEvent::Kind::CountCorrected)), std::string("count-corrected"));
}

QTEST_GUILESS_MAIN(TestSiteMonitor)
#include "tst_site_monitor.moc"
