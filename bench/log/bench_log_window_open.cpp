// Time from opening the log window to its last row on the screen, on a table of a million
// records, beside an independent reader (python3-dbfread) reading the same file to its last
// record.
#include "BenchTables.h"

#include "core/ProgramContext.h"
#include "gui/log/LogWindow.h"
#include "log/WeightLog.h"
#include "platform/dbase/DataSource.h"
#include "platform/dbase/Table.h"

#include <QApplication>
#include <QEvent>
#include <QProcess>
#include <QTableView>

#include <cstdio>

using namespace granolux;

namespace {

// Notes when the grid's cells are painted.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted = true;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    StderrDialogs dialogs;
    const SystemFacts facts;
    ProgramContext program(dialogs, facts, "granolux");
    WeightLog log(program);
    const std::string dir = bench::benchDirectory();
    const std::string name = "bench-window-1000000.dbf";
    const std::string path = dir + "/" + name;
    const int records = 1000000;
    bench::WriteLogTable(path, records);

    for (int round = 1; round <= 3; ++round) {
        // As in the program: the table is open, the logger has just appended a record, so
        // the current record is the last one; the window has never been opened.
        TTable tbLog;
        tbLog.setName("tbLog");
        tbLog.setDatabaseName(dir);
        tbLog.setTableName(name);
        tbLog.Open();
        TDataSource DataSource1;
        DataSource1.setDataSet(&tbLog);
        log.setTable(&tbLog);
        log.Log(1, "  12345");

        const auto start = std::chrono::steady_clock::now();
        auto* window = new TfmLog(program.Errors, nullptr, &DataSource1);
        PaintWatch watch;
        window->DBGrid1->view()->viewport()->installEventFilter(&watch);
        window->show();
        while (!watch.painted) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        const double ms = bench::msSince(start);
        const TDBGridModel* model = window->DBGrid1->model();
        const QString last = model->data(model->index(model->currentWindowRow(), 3)).toString();
        std::printf("round %d: log window open, last row (%d of %d, weight '%s') shown in "
                    "%.1f ms\n",
                    round, tbLog.CurrentRow() + 1, tbLog.RowCount(), qPrintable(last), ms);
        delete window;
        log.setTable(nullptr);
    }

    QProcess python;
    python.start("/usr/bin/python3",
                 {"-c",
                  "import sys, time\n"
                  "from dbfread import DBF\n"
                  "t = time.perf_counter()\n"
                  "last = None\n"
                  "for r in DBF(sys.argv[1]): last = r\n"
                  "print('%.1f ms, last weight %r' % ((time.perf_counter() - t) * 1000, "
                  "last['weight']))\n",
                  QString::fromStdString(path)});
    python.waitForFinished(-1);
    std::printf("python3-dbfread reading the same file to its last record: %s",
                python.exitCode() == 0 ? python.readAllStandardOutput().constData()
                                       : "(dbfread not available)\n");
    std::remove(path.c_str());
    return 0;
}
