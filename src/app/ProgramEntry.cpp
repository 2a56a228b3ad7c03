#include "app/ProgramEntry.h"

#include "gui/main/GranoluxApplication.h"
#include "gui/main/MainWindow.h"
#include "gui/main/QtDialogs.h"
#include "gui/main/Site.h"
#include "gui/main/Splash.h"
#include "gui/main/StatusPanel.h"
#include "core/ProgramContext.h"
#include "mqtt/SitePublishing.h"
#include "monitor/SiteMonitor.h"
#include "web/WebView.h"
#include "platform/base/ErrorReport.h"
#include "platform/base/SystemFacts.h"
#include "platform/base/Wait.h"
#include "gui/silos/ViewSilos.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace granolux {

void StartMonitoring(TfmMain& mainWindow, TfmViewSilos& viewSilos, SiteMonitor& monitor,
                     const ExceptionBox& errors, int activationWaitMs) {
    // The notes are boxes: shown from the event loop once polling runs, they hold nothing up.
    auto notes = std::make_shared<QMetaObject::Connection>();
    *notes = QObject::connect(&monitor, &SiteMonitor::started, &mainWindow, [&mainWindow, notes] {
        QObject::disconnect(*notes);
        QTimer::singleShot(0, &mainWindow, [&mainWindow] { mainWindow.showStartupNotes(); });
    });
    // As if "&View Silos" were chosen.
    mainWindow.ViewSilos1Click();
    // A window manager may keep the focus where it was: monitoring starts all the same.
    QTimer::singleShot(activationWaitMs, &viewSilos, [&mainWindow, &viewSilos, &errors] {
        if (viewSilos.activationCount() == 0) {
            guarded(errors, [&viewSilos] { viewSilos.FormActivate(); });
        }
        // A start that failed still lets the notes be seen.
        mainWindow.showStartupNotes();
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
        // The one monitor of the run; every window below is a view of it.
        SiteMonitor monitor(context);
        TfmMain mainWindow(context, monitor, std::move(splash));
        TfmViewSilos viewSilos(context); // hidden until "&View Silos"
        mainWindow.setViewSilos(&viewSilos);
        viewSilos.attach(monitor);
        app.onUserInput = [&monitor] { monitor.userActed(); };
        SiteServices site(context, mainWindow, monitor);
        // The broker is a view of the monitor too, on a thread of its own.
        mqtt::SitePublishing publishing(monitor, {});
        const auto publish = [&publishing, &context] {
            publishing.apply(context.Options, context.AppSettings, context.DataDirectory + "LOG.DBF");
        };
        publish();
        TOptions published = context.Options;
        site.brokerStatus = [&publishing] { return publishing.statusText(); };
        // The web view: gone before the monitor whose snapshot it reads.
        web::WebViewStart webView;
        const auto serve = [&webView, &context, &monitor, &mainWindow] {
            webView = {}; // the old server stops, and lets go of its port, first
            webView = web::StartWebView(context.Options, monitor, context.DataDirectory);
            if (!webView.text.empty()) {
                std::fprintf(stderr, "granolux: %s\n", webView.text.c_str());
            }
            mainWindow.StatusPanel1->setWebView(webView.text);
        };
        serve();
        TOptions served = context.Options;
        site.optionsSaved = [&context, &published, &publish, &served, &serve] {
            if (mqtt::PublishingChanged(published, context.Options)) {
                published = context.Options;
                publish();
            }
            if (web::WebViewChanged(served, context.Options)) {
                served = context.Options;
                serve();
            }
        };
        viewSilos.keepMonitoring = [&context] { return context.Options.KeepMonitoring; };
        mainWindow.showMaximized();
        if (context.Options.StartMonitoring) {
            QTimer::singleShot(0, &viewSilos, [&mainWindow, &viewSilos, &monitor, &context] {
                StartMonitoring(mainWindow, viewSilos, monitor, context.Errors,
                                StartActivationWaitMs);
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
        ProgramRun run{context, monitor, mainWindow, viewSilos, &site};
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
