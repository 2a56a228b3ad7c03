// The re-arm storm left alone: eight silos swinging round their low level as fast as the
// scale is polled, "Re-arm" on, the real message boxes (offscreen) and a real alarm command.
// Prints, as the run goes by, the alarms raised, the alarm boxes open, the commands run and
// the process's resident memory, which must level off. Fails (exit status 1) when more than
// one box per silo is open, or the command ran more than once a minute per silo.
//
// Usage: granolux-bench-alarm-storm [seconds]   (default 600; the tests run a few)
#include "../../tests/scale/ScaleFakes.h"
#include "../../tests/scale/SimProcess.h"
#include "../log/BenchTables.h"

#include "gui/main/QtDialogs.h"
#include "gui/silos/ViewSilos.h"
#include "monitor/SiteMonitor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace granolux;
using granolux::bench::residentKiB;

namespace {

int openBoxes() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        n += qobject_cast<QMessageBox*>(w) != nullptr && w->isVisible() ? 1 : 0;
    }
    return n;
}

long linesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    qputenv("GRANOLUX_BINARY_DIR", GRANOLUX_BINARY_DIR_PATH);
    QTemporaryDir dir;
    qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")).toLocal8Bit());

    QtDialogs dialogs;
    SystemFacts facts;
    ProgramContext program(dialogs, facts, "granolux");
    TAppSettings& settings = program.AppSettings;
    test::gedgeSettings(settings, {});
    settings.ScaleInterval = Real48::fromDouble(0.1);
    QStringList args;
    for (int n = 1; n <= 8; ++n) {
        settings.Silo(n).Enabled = true;
        settings.Silo(n).AlarmEnabled = true;
        settings.Silo(n).LowLevel = "5000";
        settings.Silo(n).Capacity = "10000";
        // 0 -> 10000 -> 0 in a second: each read falls below the low level or above the
        // re-arm level at random.
        args << "--silo" << QString("0%1:%2:20000:10000").arg(n).arg(1000 * n);
    }
    const QString record = dir.filePath(QStringLiteral("commands"));
    program.Options.AlarmRearm = true;
    program.Options.AlarmRearmMarginPercent = 5;
    program.Options.AlarmCommandEnabled = true;
    program.Options.AlarmCommand = "/bin/sh";
    program.Options.AlarmArguments = {"-c", "echo \"$GRANOLUX_SILO $GRANOLUX_HELD_BACK\" >> '" +
                                                record.toStdString() + "'"};

    test::SimProcess sim(args, dir.path());
    if (!sim.started() || !test::usePortMap(dir.path(), sim.path)) {
        std::fprintf(stderr, "the simulator did not start (%s)\n", qPrintable(test::simulatorPath()));
        return 2;
    }
    auto monitor = std::make_unique<SiteMonitor>(program);
    auto window = std::make_unique<TfmViewSilos>(program);
    window->attach(*monitor);
    long alarms = 0;
    QObject::connect(monitor.get(), &SiteMonitor::alarmRaised, [&] { ++alarms; });
    window->show();
    monitor->start();

    std::printf("re-arm storm: 8 silos, polled every 0.1 s, for %d s\n", seconds);
    std::printf("%8s %10s %8s %10s %10s\n", "seconds", "alarms", "boxes", "commands", "RSS KiB");
    QElapsedTimer clock;
    clock.start();
    const int step = seconds >= 120 ? 30 : 1;
    int worstBoxes = 0;
    long firstRss = -1;
    long lastRss = -1;
    for (int at = step; at <= seconds; at += step) {
        while (clock.elapsed() < at * 1000LL) {
            QTest::qWait(50);
            worstBoxes = std::max(worstBoxes, openBoxes());
        }
        lastRss = residentKiB();
        if (firstRss < 0 || at == 60) {
            firstRss = lastRss; // after the first minute the boxes, lists and caches are full
        }
        std::printf("%8d %10ld %8d %10ld %10ld\n", at, alarms, openBoxes(), linesOf(record), lastRss);
        std::fflush(stdout);
    }
    window.reset();
    monitor.reset();
    const long commands = linesOf(record);
    const long allowed = 8L * (seconds / 60 + 1);
    std::printf("most boxes open at once: %d; commands run: %ld (allowed %ld); RSS %ld -> %ld KiB\n",
                worstBoxes, commands, allowed, firstRss, lastRss);
    if (alarms == 0 || worstBoxes > 8 || commands > allowed) {
        std::printf("FAILED\n");
        return 1;
    }
    return 0;
}
