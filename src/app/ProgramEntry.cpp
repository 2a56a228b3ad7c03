#include "app/ProgramEntry.h"

#include "app/GranoluxApplication.h"
#include "app/MainWindow.h"
#include "app/QtDialogs.h"
#include "app/Splash.h"
#include "core/OptionsStore.h"
#include "core/Program.h"
#include "platform/base/ErrorReport.h"
#include "platform/base/Wait.h"
#include "log/WeightLog.h"
#include "silos/ViewSilos.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWindow>

namespace granolux {

void StartMonitoring(TfmMain& mainWindow, TfmViewSilos& viewSilos, int activationWaitMs) {
    // As if "&View Silos" were chosen.
    mainWindow.ViewSilos1Click();
    // A window manager may keep the focus where it was: monitoring starts all the same.
    QTimer::singleShot(activationWaitMs, &viewSilos, [&viewSilos] {
        if (viewSilos.activationCount() == 0) {
            guarded([&viewSilos] { viewSilos.FormActivate(); });
        }
    });
}

int RunProgram(int argc, char** argv, std::uint16_t splashMs, const ProgramHooks& hooks) {
    GranoluxApplication app(argc, argv);
    QtDialogs qtDialogs;
    setDialogs(hooks.dialogs ? hooks.dialogs : &qtDialogs);

    // The splash is painted now: nothing repaints during the wait.
    SplashScreen = new TSplashScreen;
    auto* splash = SplashScreen;
    splash->lbTitle->setText(QStringLiteral("Granolux"));
    splash->lbMessage->setText(QStringLiteral("Remote Silo Monitoring"));
    splash->lbVersion->setText(QStringLiteral("Version 1.04D"));
    splash->show();
    // A window system maps the window asynchronously: paint once it can be seen.
    QElapsedTimer mapping;
    mapping.start();
    while (!(splash->windowHandle() && splash->windowHandle()->isExposed()) &&
           mapping.elapsed() < 2000) {
        GranoluxApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    splash->repaint();
    GranoluxApplication::processEvents();
    GranoluxApplication::sync();
    WaitMilliseconds(splashMs);

    TfmMain mainWindow;
    TfmViewSilos viewSilos; // hidden until "&View Silos"
    viewSilos.AttachScaleLink();
    app.onUserInput = [&viewSilos] { viewSilos.scaleLink().userActed(); };
    viewSilos.loggingTick = [] { WeightLog::tmLoggingTimer(); };
    TOptions options = LoadOptions(RegistryRoot);
    viewSilos.keepMonitoring = [&options] { return options.KeepMonitoring; };
    mainWindow.showMaximized();
    if (options.StartMonitoring) {
        QTimer::singleShot(0, &viewSilos,
                           [&] { StartMonitoring(mainWindow, viewSilos, StartActivationWaitMs); });
    }
    if (hooks.started) {
        hooks.started();
    }
    const int result = GranoluxApplication::exec();
    app.onUserInput = nullptr;
    setDialogs(nullptr);
    return result;
}

} // namespace granolux
