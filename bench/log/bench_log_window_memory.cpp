// Memory the open log window adds over a table of ten million records.
#include "BenchTables.h"

#include "gui/log/LogWindow.h"
#include "platform/base/Dialogs.h"
#include "platform/base/ErrorReport.h"
#include "platform/dbase/DataSource.h"
#include "platform/dbase/Table.h"

#include <QApplication>
#include <QTableView>

#include <cstdio>
#include <malloc.h>

using namespace granolux;

namespace {

// Bytes malloc has handed out: uordblks counts blocks inside the arenas, hblkhd the large blocks
// mapped on their own, which the first leaves out.
std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Handles the queued show and layout events in up to 20 passes of at most 5 ms each, then repaints
// at once, so that the cost of painting the cells falls inside the caller's measurement.
void showAndPaint(TfmLog& window) {
    window.show();
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    window.DBGrid1->view()->viewport()->repaint();
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    StderrDialogs dialogs;
    const ExceptionBox box(dialogs, "granolux");
    const std::string dir = bench::benchDirectory();
    const std::string small = "bench-memory-10.dbf";
    const std::string large = "bench-memory-10000000.dbf";
    bench::WriteLogTable(dir + "/" + small, 10);
    bench::WriteLogTable(dir + "/" + large, 10000000);

    TDataSource DataSource1;
    {
        // Qt's own first-window costs (fonts, styles) are paid on a small table first.
        TTable warm;
        warm.setDatabaseName(dir);
        warm.setTableName(small);
        warm.Open();
        DataSource1.setDataSet(&warm);
        TfmLog window(box, nullptr, &DataSource1);
        showAndPaint(window);
    }
    TTable tbLog;
    tbLog.setName("tbLog");
    tbLog.setDatabaseName(dir);
    tbLog.setTableName(large);
    tbLog.Open();
    DataSource1.setDataSet(&tbLog);

    // The baseline comes after the large table is opened and the warm-up window is gone, so
    // neither counts as memory the new window adds.
    const long before = bench::residentKiB();
    const std::size_t heapBefore = heapInUse();
    // Made with new, so the window object itself is part of the heap difference too.
    auto* window = new TfmLog(box, nullptr, &DataSource1);
    showAndPaint(*window);
    // Jumping to the last record makes the grid show rows from the far end of the table before the
    // second reading.
    tbLog.Last();
    window->DBGrid1->view()->viewport()->repaint();
    const long open = bench::residentKiB();
    const std::size_t heapOpen = heapInUse();
    std::printf("10000000 records: resident memory %ld KiB before the window, %ld KiB with it "
                "open (+%.2f MiB); heap in use +%.2f MiB; of it the live-record index %.2f MiB\n",
                before, open, static_cast<double>(open - before) / 1024.0,
                static_cast<double>(heapOpen - heapBefore) / (1024.0 * 1024.0),
                static_cast<double>(tbLog.IndexBytes()) / (1024.0 * 1024.0));
    // The window goes first, while the table and data source it shows still exist; both live until
    // main returns.
    delete window;
    std::remove((dir + "/" + small).c_str());
    std::remove((dir + "/" + large).c_str());
    return 0;
}
