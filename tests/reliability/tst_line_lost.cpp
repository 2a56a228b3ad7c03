// The serial line going away while the silo window polls the simulated scale over a real
// pseudo-terminal: the loss is told in one box, nothing spins while the line is gone, and
// once the device is back on the same path, activating the window polls it again.
#include "scale/ScaleFakes.h"
#include "scale/SimProcess.h"

#include "serial/SerialPort.h"
#include "silos/ViewSilos.h"
#include "support/TestProgram.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/resource.h>

#include <csignal>
#include <memory>

using namespace granolux;
using namespace granolux::test;

namespace {

constexpr int WaitMs = 15000;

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

} // namespace

class TestLineLost : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lineLostToldOnceAndBackOnActivation_data();
    void lineLostToldOnceAndBackOnActivation();
};

void TestLineLost::lineLostToldOnceAndBackOnActivation_data() {
    QTest::addColumn<int>("signal");
    // SIGTERM: the simulator removes its link as it ends (a device node that disappears);
    // SIGKILL: the link stays behind, naming a pseudo-terminal that is gone.
    QTest::newRow("device removed") << int(SIGTERM);
    QTest::newRow("device dead, its path left behind") << int(SIGKILL);
}

void TestLineLost::lineLostToldOnceAndBackOnActivation() {
    QFETCH(int, signal);
    TestProgram program;
    gedgeSettings(program.context.AppSettings, {1, 2});
    program.context.AppSettings.ScaleInterval = Real48::fromDouble(0.1);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("ttyScale");
    auto sim = std::make_unique<Sim>(link, dir.filePath("first.log"));
    QVERIFY(sim->started());
    QVERIFY(usePortMap(dir.path(), link));

    RecordingDialogs& dialogs = program.dialogs;
    TfmViewSilos window(program.context);
    window.AttachScaleLink();
    // Closing a box activates the silo window again, as the window system does.
    dialogs.onShow = [&](const DialogRequest&) {
        QTimer::singleShot(0, &window, [&] { window.FormActivate(); });
    };
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(QTest::qWaitFor(
        [&] { return window.weightBox(2)->text() == "3000" && sim->requests().size() >= 4; },
        WaitMs));
    QVERIFY2(dialogs.shown.empty(), qPrintable(boxTexts(dialogs)));

    // The line goes away under the polling.
    sim->end(signal);
    QVERIFY(QTest::qWaitFor([&] { return !dialogs.shown.empty(); }, WaitMs));
    const double cpuBefore = cpuSeconds();
    QTest::qWait(3000); // 30 poll ticks with the line gone
    const double cpuShare = (cpuSeconds() - cpuBefore) / 3.0;
    QVERIFY2(cpuShare < 0.2, qPrintable(QString("%1 % of a core").arg(cpuShare * 100)));
    QVERIFY2(dialogs.shown.size() == 1, qPrintable(boxTexts(dialogs)));

    // The device is back on the same path; the operator comes back to the window.
    auto back = std::make_unique<Sim>(link, dir.filePath("second.log"));
    QVERIFY(back->started());
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(QTest::qWaitFor([&] { return back->requests().size() >= 4; }, WaitMs));
    QCOMPARE(back->requests().mid(0, 2), (QStringList{"[01GPG?]", "[02GPG?]"}));
    QVERIFY(QTest::qWaitFor([&] { return window.weightBox(2)->text() == "3000"; }, WaitMs));
    QVERIFY2(dialogs.shown.size() == 1, qPrintable(boxTexts(dialogs)));
}

QTEST_MAIN(TestLineLost)
#include "tst_line_lost.moc"
