// The whole program as it ships, with one addition for the whole-program test of the main
// window's status: five times a second it writes what the status widgets show to a file, so
// the test reads the texts back from the widgets themselves while it drives the program from
// outside. Every box is a real one.
//
// Usage: granolux-status-driver --dump <file>
// The file holds "name=text" lines for the status labels, then "silo|" + the seven cells of
// each overview row and "alarm|" + the six cells of each alarm row.
#include "gui/main/MainWindow.h"
#include "app/ProgramEntry.h"
#include "gui/main/StatusPanel.h"

#include <QLabel>
#include <QSaveFile>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>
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
    for (const QLabel* label : {panel->laLine, panel->laLastReading, panel->laLog,
                                panel->laAlarmActions, panel->laWeb}) {
        text += label->objectName() + QLatin1Char('=') + label->text().replace('\n', ' ') +
                QLatin1Char('\n');
    }
    text += rows(panel->tvSilos, "silo");
    text += rows(panel->tvAlarms, "alarm");
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text.toUtf8());
        file.commit();
    }
}

} // namespace

int main(int argc, char** argv) {
    QString path;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc) {
            path = QString::fromLocal8Bit(argv[++i]);
        }
    }
    if (path.isEmpty()) {
        std::fprintf(stderr, "usage: %s --dump <file>\n", argv[0]);
        return 2;
    }
    granolux::ProgramHooks hooks;
    hooks.started = [path](granolux::ProgramRun& run) {
        auto* timer = new QTimer(&run.mainWindow);
        const granolux::StatusPanel* panel = run.mainWindow.StatusPanel1;
        QObject::connect(timer, &QTimer::timeout, timer, [path, panel] { dump(path, panel); });
        timer->start(200);
    };
    int qtArgc = 1;
    return granolux::RunProgram(qtArgc, argv, 0, hooks);
}
