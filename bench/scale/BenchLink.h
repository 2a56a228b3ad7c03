#pragma once
// The silo window, offscreen, polling the simulator over a pseudo-terminal: the set-up both
// scale benchmarks measure.
#include "../../tests/scale/ScaleFakes.h"
#include "../../tests/scale/SimProcess.h"

#include "gui/silos/ViewSilos.h"
#include "monitor/SiteMonitor.h"
#include "support/TestProgram.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

namespace granolux::bench {

struct BenchLink {
    QTemporaryDir dir;
    test::TestProgram program;
    test::RecordingDialogs& dialogs = program.dialogs;
    std::unique_ptr<test::SimProcess> sim;
    std::unique_ptr<SiteMonitor> monitor; // made before the window, gone after it
    std::unique_ptr<TfmViewSilos> window;

    // GEDGE GS1650 on COM1, silos 1 to `silos` enabled and answering, polled every
    // `intervalSeconds`.
    bool start(int silos, double intervalSeconds, const QStringList& extraSimArgs = {}) {
        qputenv("GRANOLUX_BINARY_DIR", GRANOLUX_BINARY_DIR_PATH);
        QStringList args = extraSimArgs;
        TAppSettings& settings = program.context.AppSettings;
        test::gedgeSettings(settings, {});
        settings.ScaleInterval = Real48::fromDouble(intervalSeconds);
        for (int n = 1; n <= silos; ++n) {
            settings.Silo(n).Enabled = true;
            // Each silo fills at its own pace, so every reply carries a weight of its own.
            args << "--silo" << QString("0%1:%2:%3:30000").arg(n).arg(1000 * n).arg(37 + n);
        }
        sim = std::make_unique<test::SimProcess>(args, dir.path());
        if (!sim->started() || !test::usePortMap(dir.path(), sim->path)) {
            std::fprintf(stderr, "the simulator did not start (%s)\n",
                         qPrintable(test::simulatorPath()));
            return false;
        }
        monitor = std::make_unique<SiteMonitor>(program.context);
        window = std::make_unique<TfmViewSilos>(program.context);
        window->attach(*monitor);
        window->show();
        return QTest::qWaitForWindowActive(window.get());
    }
};

inline void useOffscreen() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

} // namespace granolux::bench
