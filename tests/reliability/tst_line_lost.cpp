// The serial line pulled and put back, again and again, while the silo window is closed and
// monitoring goes on: the simulated scale on a real pseudo-terminal behind a link path, as a
// USB adapter sits behind its /dev/serial/by-id name. Each outage is told in one box, the
// link comes back by itself with no input, nothing spins while the line is gone, and every
// record in LOG.DBF is a reading the scale gave, none written while the line was down.
#include "scale/ScaleFakes.h"
#include "scale/SimProcess.h"

#include "log/WeightLog.h"
#include "platform/dbase/CreateTable.h"
#include "platform/dbase/Table.h"
#include "serial/SerialPort.h"
#include "gui/silos/ViewSilos.h"
#include "monitor/SiteMonitor.h"
#include "support/TestProgram.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/resource.h>

#include <csignal>
#include <map>
#include <memory>

using namespace granolux;
using namespace granolux::test;

namespace {

constexpr int WaitMs = 15000;
constexpr int Outages = 20;

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The simulator on the pseudo-terminal behind link, stopped with the signal the test picks.
class Sim {
public:
    Sim(const QString& link, const QString& log) : log_(log) {
        process_.setProgram(simulatorPath());
        process_.setArguments({"--exit-with-parent", "--link", link, "--log", log, "--silo",
                               "01:2000", "--silo", "02:3000"});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        started_ = process_.waitForStarted(5000) && process_.waitForReadyRead(5000);
    }
    ~Sim() { end(SIGTERM); }
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;

    bool started() const { return started_; }
    void end(int signal) {
        if (process_.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(process_.processId()), signal);
            process_.waitForFinished(5000);
        }
    }
    // The requests received, in order.
    QStringList requests() const {
        QFile f(log_);
        if (!f.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromLocal8Bit(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    QString log_;
    QProcess process_;
    bool started_ = false;
};

QString boxTexts(const RecordingDialogs& dialogs) {
    QStringList out;
    for (const std::string& text : dialogs.texts()) {
        out << QString::fromStdString(text);
    }
    return out.join(" | ");
}

bool down(SiteMonitor& monitor) {
    return monitor.link().linkState().phase == ScaleLinkState::Phase::Reconnecting;
}

} // namespace

class TestLineLost : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pulledAndBackWhileTheWindowIsClosed();
};

void TestLineLost::pulledAndBackWhileTheWindowIsClosed() {
    TestProgram program;
    TAppSettings& settings = program.context.AppSettings;
    gedgeSettings(settings, {1, 2});
    settings.ScaleInterval = Real48::fromDouble(0.1);
    settings.LoggingEnabled = true;
    settings.LoggingInterval = 1;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    dbf::CreateTable(dir.filePath("LOG.DBF").toStdString(), dbf::LogTableFields());
    TTable table;
    table.setName("tbLog");
    table.setDatabaseName(dir.path().toStdString());
    table.setTableName("LOG.DBF");
    table.Open();
    WeightLog log(program.context, &table);

    const QString link = dir.filePath("serial/by-id/usb-scale-if00");
    QVERIFY(QDir().mkpath(dir.filePath("serial/by-id")));
    auto sim = std::make_unique<Sim>(link, dir.filePath("sim0.log"));
    QVERIFY(sim->started());
    QVERIFY(usePortMap(dir.path(), link));

    RecordingDialogs& dialogs = program.dialogs;
    SiteMonitor monitor(program.context);
    TfmViewSilos window(program.context);
    window.attach(monitor);
    window.keepMonitoring = [] { return true; };
    // Each logging tick: records appended while the line was down are counted as wrong.
    int ticksWhileDown = 0;
    int recordsWhileDown = 0;
    // Every weight the link still holds, current or not: none may be left from before a loss.
    monitor.tmLogging->OnTimer = [&] {
        const bool wasDown = down(monitor);
        const int before = table.RecordCount();
        log.tmLoggingTimer([&](int n) { return monitor.lastWeightText(n); });
        if (wasDown) {
            ++ticksWhileDown;
            recordsWhileDown += table.RecordCount() - before;
        }
    };
    // Closing a box activates the main window, whose activation reconnects.
    dialogs.onShow = [&](const DialogRequest&) {
        QTimer::singleShot(0, &window, [&] { monitor.mainWindowActivation(); });
    };
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(QTest::qWaitFor([&] { return sim->requests().size() >= 4; }, WaitMs));
    window.close(); // monitoring goes on behind the closed window
    QVERIFY(!window.isVisible());
    QVERIFY2(dialogs.shown.empty(), qPrintable(boxTexts(dialogs)));

    for (int outage = 1; outage <= Outages; ++outage) {
        // Logged before the line goes.
        const int records = table.RecordCount();
        QVERIFY2(QTest::qWaitFor([&] { return table.RecordCount() >= records + 2; }, WaitMs),
                 qPrintable(QString("outage %1: nothing logged").arg(outage)));
        // The simulator removes its link as it ends, as udev removes the by-id name. (A link
        // left behind would name a pseudo-terminal number that another process may take.)
        sim->end(SIGTERM);
        QVERIFY2(QTest::qWaitFor([&] { return down(monitor); }, WaitMs),
                 qPrintable(QString("outage %1 not seen").arg(outage)));
        QVERIFY2(QTest::qWaitFor([&] { return dialogs.shown.size() == std::size_t(outage); },
                                 WaitMs),
                 qPrintable(boxTexts(dialogs)));
        // Down for two logging ticks at least; the first outage also shows that nothing spins.
        const int ticks = ticksWhileDown;
        const double cpuBefore = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QVERIFY(QTest::qWaitFor([&] { return ticksWhileDown >= ticks + 2; }, WaitMs));
        const double cpuShare = (cpuSeconds() - cpuBefore) / (double(wall.elapsed()) / 1000.0);
        QVERIFY2(cpuShare < 0.2, qPrintable(QString("%1 % of a core").arg(cpuShare * 100)));
        QVERIFY(down(monitor));

        // Plugged in again: polled and logged with no input at all.
        sim = std::make_unique<Sim>(link, dir.filePath(QString("sim%1.log").arg(outage)));
        QVERIFY(sim->started());
        QVERIFY2(QTest::qWaitFor([&] { return sim->requests().size() >= 4; }, WaitMs),
                 qPrintable(QString("outage %1: polling did not resume (%2)")
                                .arg(outage)
                                .arg(QString::fromStdString(
                                    monitor.link().linkState().text()))));
        QCOMPARE(int(monitor.link().linkState().phase),
                 int(ScaleLinkState::Phase::Connected));
        QCOMPARE(QString::fromStdString(monitor.link().linkState().device), link);
        QVERIFY2(dialogs.shown.size() == std::size_t(outage), qPrintable(boxTexts(dialogs)));
        // Its box, left open meanwhile, says the loss is past; then someone closes it.
        QVERIFY(dialogs.open.at(ScaleLink::LineNoticeKey).request.when.find("the line is back since") !=
                std::string::npos);
        dialogs.closeNotice(ScaleLink::LineNoticeKey);
    }
    QVERIFY(!window.isVisible());
    QCOMPARE(recordsWhileDown, 0);

    // Every record holds the weight the simulator gives that silo.
    const std::map<std::string, std::string> weights{{"1", "   2000"}, {"2", "   3000"}};
    int checked = 0;
    for (table.First(); !table.Eof(); table.Next()) {
        const std::string silo = table.FieldByName("Silo").AsString();
        QVERIFY2(weights.count(silo) == 1, silo.c_str());
        QCOMPARE(QString::fromStdString(table.FieldByName("weight").AsString()),
                 QString::fromStdString(weights.at(silo)));
        ++checked;
    }
    QVERIFY(checked >= 2 * Outages);
}

QTEST_MAIN(TestLineLost)
#include "tst_line_lost.moc"
