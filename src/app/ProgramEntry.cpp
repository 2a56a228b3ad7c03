#include "app/ProgramEntry.h"

#include "gui/main/GranoluxApplication.h"
#include "gui/main/MainWindow.h"
#include "gui/main/QtDialogs.h"
#include "gui/main/Site.h"
#include "gui/main/Splash.h"
#include "core/ProgramContext.h"
#include "platform/base/ErrorReport.h"
#include "log/WeightLog.h"
#include "platform/base/SystemFacts.h"
#include "platform/base/Wait.h"
#include "gui/silos/ViewSilos.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWindow>

namespace granolux {

void StartMonitoring(TfmMain& mainWindow, TfmViewSilos& viewSilos, const ExceptionBox& errors,
                     int activationWaitMs) {
    // As if "&View Silos" were chosen.
    mainWindow.ViewSilos1Click();
    // A window manager may keep the focus where it was: monitoring starts all the same.
    QTimer::singleShot(activationWaitMs, &viewSilos, [&viewSilos, &errors] {
        if (viewSilos.activationCount() == 0) {
            guarded(errors, [&viewSilos] { viewSilos.FormActivate(); });
        }
    });
}

int RunProgram(int argc, char** argv, std::uint16_t splashMs, const ProgramHooks& hooks) {
    GranoluxApplication app(argc, argv);
    QtDialogs qtDialogs;
    const SystemFacts facts;
    ProgramContext context(hooks.dialogs ? *hooks.dialogs : qtDialogs, facts, app.title());
    app.setExceptionBox(context.Errors);

    // The splash is painted now: nothing repaints during the wait.
    auto splash = std::make_unique<TSplashScreen>();
    SetStartupTexts(*splash);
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

    int result = 0;
    {
        TfmMain mainWindow(context, std::move(splash));
        TfmViewSilos viewSilos(context); // hidden until "&View Silos"
        mainWindow.setViewSilos(&viewSilos);
        viewSilos.AttachScaleLink();
        app.onUserInput = [&viewSilos] { viewSilos.scaleLink().userActed(); };
        // Only readings that are still current are logged.
        viewSilos.loggingTick = [&mainWindow, &viewSilos] {
            mainWindow.weightLog().tmLoggingTimer(
                [&viewSilos](int silo) { return viewSilos.scaleLink().ReadingIsCurrent(silo); });
        };
        SiteServices site(context, mainWindow, viewSilos);
        viewSilos.keepMonitoring = [&context] { return context.Options.KeepMonitoring; };
        mainWindow.showMaximized();
        if (context.Options.StartMonitoring) {
            QTimer::singleShot(0, &viewSilos, [&mainWindow, &viewSilos, &context] {
                StartMonitoring(mainWindow, viewSilos, context.Errors, StartActivationWaitMs);
            });
        }
        if (!hooks.startNote.empty()) {
            QTimer::singleShot(0, &mainWindow, [&context, note = hooks.startNote] {
                DialogRequest request;
                request.kind = DialogKind::Information;
                request.caption = context.Errors.title();
                request.text = note;
                context.Dialogs.show(request);
            });
        }
        ProgramRun run{context, mainWindow, viewSilos};
        if (hooks.started) {
            hooks.started(run);
        }
        result = GranoluxApplication::exec();
        app.onUserInput = nullptr;
    }
    app.setExceptionBox(std::nullopt);
    return result;
}

} // namespace granolux
