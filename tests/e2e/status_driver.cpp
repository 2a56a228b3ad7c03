// The whole program as it ships, with one addition for the whole-program test of the main
// window's status: five times a second it writes what the status widgets show to a file, so
// the test reads the texts back from the widgets themselves while it drives the program from
// outside. Every box is a real one.
//
// Usage: granolux-status-driver --dump <file> [--alarm-gap-ms N] [--command-limit-ms N]
//                               [--silence-ms N]
// The file holds "name=text" lines for the status labels (their whole text as a screen
// reader gets it, and "name.name=" the accessible name), then "silo|" + the seven cells of
// each overview row, "alarm|" + the six cells of each alarm row, "event|" + the four cells
// of each event row, and "window=" the main window's size. The options shorten the minute
// between two messages of one source, the commands' time limit and the scale's silence
// before it is sent, so a case need not wait for them.
#include "gui/main/MainWindow.h"
#include "app/ProgramEntry.h"
#include "gui/main/Site.h"
#include "gui/main/StatusPanel.h"

#include <QAccessible>

#include <QLabel>
#include <QSaveFile>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

QString rows(const QTableWidget* table, const char* prefix) {
    QString out;
    for (int r = 0; r < table->rowCount(); ++r) {
        out += QLatin1String(prefix);
        for (int c = 0; c < table->columnCount(); ++c) {
            const QTableWidgetItem* item = table->item(r, c);
            out += QLatin1Char('|') + (item ? item->text() : QString());
        }
        out += QLatin1Char('\n');
    }
    return out;
}

void dump(const QString& path, const granolux::StatusPanel* panel) {
    QString text;
    for (granolux::StatusValue* label : {panel->laLine, panel->laLastReading, panel->laLog,
                                         panel->laAlarmActions, panel->laWeb}) {
        // What assistive technology is given: the name and the description with the state.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(label);
        const QString said = a ? a->text(QAccessible::Description) : QString();
        text += label->objectName() + QLatin1Char('=') + QString(said).replace('\n', ' ') +
                QLatin1Char('\n');
        text += label->objectName() + QLatin1String(".name=") +
                (a ? a->text(QAccessible::Name) : QString()) + QLatin1Char('\n');
    }
    text += rows(panel->tvSilos, "silo");
    text += rows(panel->tvAlarms, "alarm");
    text += rows(panel->tvEvents, "event");
    const QWidget* window = panel->window();
    text += QStringLiteral("window=%1x%2\n").arg(window->width()).arg(window->height());
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text.toUtf8());
        file.commit();
    }
}

} // namespace

int main(int argc, char** argv) {
    QString path;
    int gapMs = 0;
    int limitMs = 0;
    int silenceMs = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc) {
            path = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--alarm-gap-ms") == 0 && i + 1 < argc) {
            gapMs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--command-limit-ms") == 0 && i + 1 < argc) {
            limitMs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--silence-ms") == 0 && i + 1 < argc) {
            silenceMs = std::atoi(argv[++i]);
        }
    }
    if (path.isEmpty()) {
        std::fprintf(stderr, "usage: %s --dump <file>\n", argv[0]);
        return 2;
    }
    granolux::ProgramHooks hooks;
    hooks.started = [path, gapMs, limitMs, silenceMs](granolux::ProgramRun& run) {
        if (gapMs > 0) {
            run.monitor.alarms().gate().gapMs = gapMs;
        }
        if (limitMs > 0) {
            run.monitor.alarms().runner().timeLimitMs = limitMs;
        }
        if (silenceMs > 0) {
            run.site->events().dispatch().silenceMs = silenceMs;
        }
        auto* timer = new QTimer(&run.mainWindow);
        const granolux::StatusPanel* panel = run.mainWindow.StatusPanel1;
        QObject::connect(timer, &QTimer::timeout, timer, [path, panel] { dump(path, panel); });
        timer->start(200);
    };
    int qtArgc = 1;
    return granolux::RunProgram(qtArgc, argv, 0, hooks);
}
