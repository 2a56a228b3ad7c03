// Reports on a log of ten million records, side by side in one run:
//   1. the first build of the summary against python3-dbfread reading the same file
//      (goal: at least 20 times faster, and at most 2 s);
//   2. reopening the window with a current summary until the chart is shown (goal: 100 ms);
//   3. memory the open window adds (goal: at most 64 MB);
//   4. the chart of 12 months of hourly points redrawn (goal: 50 ms).
// Usage: bench_reports [--records N] [--no-python] [--keep]; the table goes to GRANOLUX_BENCH_DIR
// or /tmp (--keep leaves it there, for running other benchmarks beside a report build).
#include "BenchTables.h"

#include "platform/base/Dialogs.h"
#include "platform/base/ErrorReport.h"
#include "platform/dbase/Table.h"
#include "gui/reports/ReportChart.h"
#include "gui/reports/ReportsWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QXYSeries>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>

#include <algorithm>
#include <cstdio>
#include <malloc.h>

using namespace granolux;
using namespace granolux::reports;

namespace {

// Eight silos, a record each per minute (about 2.4 years for ten million), falling and
// refilled, the program not running for a few hours now and then.
void writeShapedLog(const std::string& path, std::int64_t records) {
    std::int64_t minute = 0;
    double level[8] = {9000, 8000, 7000, 6000, 5000, 4000, 3000, 2000};
    bench::WriteLogRecords(path, records, [&](std::int64_t i, char* record) {
        const int silo = static_cast<int>(i % 8);
        if (silo == 0) {
            minute += (minute % (60 * 24 * 17) == 0) ? 240 : 1;
        }
        level[silo] -= 0.05 * (silo + 1);
        if (level[silo] < 500) {
            level[silo] = 9500;
        }
        int y = 0;
        int m = 0;
        int d = 0;
        CivilDate(DayNumber(2022, 1, 1) + static_cast<int>(minute / 1440), y, m, d);
        const int t = static_cast<int>(minute % 1440);
        std::snprintf(record, 33, " %04d%02d%02d%02d:%02d:00%d%7.1f", y % 10000, m % 100, d % 100,
                      t / 60, t % 60, silo + 1, level[silo]);
    });
}

std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

ReportSettings settingsFor(const std::string& table, const std::string& cache) {
    ReportSettings s;
    s.tablePath = table;
    s.cacheDirectory = cache;
    for (int n = 1; n <= SiloCount; ++n) {
        s.labels.names[static_cast<std::size_t>(n - 1)] = "Silo " + std::to_string(n);
        s.labels.capacities[static_cast<std::size_t>(n - 1)] = "10000";
        s.labels.lowLevels[static_cast<std::size_t>(n - 1)] = "1000";
    }
    return s;
}

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    StderrDialogs dialogs;
    const ExceptionBox box(dialogs, "granolux");
    std::int64_t records = 10000000;
    bool python = true;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--records" && i + 1 < argc) {
            records = std::atoll(argv[++i]);
        } else if (a == "--no-python") {
            python = false;
        } else if (a == "--keep") {
            keep = true;
        }
    }
    const std::string dir = bench::benchDirectory();
    const std::string table = dir + "/bench-reports-LOG.DBF";
    const std::string cache = dir + "/bench-reports-cache";
    writeShapedLog(table, records);
    std::printf("log: %lld records, %.0f MB\n", static_cast<long long>(records),
                static_cast<double>(records) * 25 / 1e6);

    // 1. First build (the file in the page cache for both readers: read once before).
    {
        BuildOptions warm;
        warm.useCache = false;
        BuildSummary(table, warm);
    }
    double best = 1e9;
    std::size_t summaryBytes = 0;
    for (int run = 0; run < 3; ++run) {
        BuildOptions options;
        options.useCache = false;
        const auto start = std::chrono::steady_clock::now();
        const BuildResult r = BuildSummary(table, options);
        best = std::min(best, bench::msSince(start));
        summaryBytes = r.summary.bytes();
    }
    std::printf("first build: %.0f ms (best of 3), summary %.1f MB\n", best,
                static_cast<double>(summaryBytes) / 1e6);
    if (python) {
        QProcess py;
        const auto start = std::chrono::steady_clock::now();
        py.start("/usr/bin/python3",
                 {"-c", "import sys, dbfread\nn = 0\nfor r in dbfread.DBF(sys.argv[1]):\n"
                        "    n += 1\nprint(n)",
                  QString::fromStdString(table)});
        py.waitForFinished(-1);
        const double ms = bench::msSince(start);
        std::printf("python3-dbfread reading the same records: %.0f ms (%s records): "
                    "%.1f times slower\n",
                    ms, py.readAllStandardOutput().trimmed().constData(), ms / best);
    }

    // 2. Reopen with a current summary: from the window's creation until its chart is shown.
    QDir(QString::fromStdString(cache)).removeRecursively();
    {
        TfmReports first(box, settingsFor(table, cache));
        first.show();
        QSignalSpy shown(&first, &TfmReports::ReportShown);
        shown.wait(120000);
        settle();
    }
    {
        BuildOptions options;
        options.cacheDirectory = cache;
        const auto start = std::chrono::steady_clock::now();
        const BuildResult r = BuildSummary(table, options);
        std::printf("summary from the cache alone (%s): %.1f ms\n",
                    r.kind == BuildKind::Reused ? "reused" : "NOT reused", bench::msSince(start));
    }
    const long before = bench::residentKiB();
    const std::size_t heapBefore = heapInUse();
    QElapsedTimer opened;
    opened.start();
    auto* window = new TfmReports(box, settingsFor(table, cache));
    QSignalSpy shown(window, &TfmReports::ReportShown);
    window->show();
    shown.wait(120000);
    window->chHistory->viewport()->repaint();
    const qint64 reopen = opened.elapsed();
    std::printf("reopen with a current summary (%s): chart shown in %lld ms\n",
                window->LastBuild() == BuildKind::Reused ? "reused" : "NOT reused",
                static_cast<long long>(reopen));
    settle();
    // 3. Memory the window adds, with every silo over the whole log on screen.
    std::printf("memory added while open: resident %+.1f MB, heap %+.1f MB\n",
                static_cast<double>(bench::residentKiB() - before) / 1024.0,
                static_cast<double>(static_cast<long long>(heapInUse()) -
                                    static_cast<long long>(heapBefore)) /
                    (1024.0 * 1024.0));

    // 4. Twelve months of hourly points of every silo, redrawn.
    const auto [from, to] = std::pair{DayNumber(2022, 3, 1), DayNumber(2023, 2, 28)};
    window->cbRange->setCurrentIndex(5);
    window->deFrom->setDate(QDate(2022, 3, 1));
    window->deTo->setDate(QDate(2023, 2, 28));
    settle();
    int points = 0;
    for (QAbstractSeries* s : window->chHistory->chart()->series()) {
        points += static_cast<QXYSeries*>(s)->count();
    }
    QElapsedTimer fill;
    fill.start();
    FillChart(*window->chHistory->chart(), window->summary(), window->ChosenSilos(), from, to,
              settingsFor(table, cache).labels);
    window->chHistory->viewport()->repaint();
    const qint64 filled = fill.elapsed();
    double redraw = 1e9;
    for (int i = 0; i < 5; ++i) {
        window->chHistory->chart()->update();
        QElapsedTimer t;
        t.start();
        window->chHistory->viewport()->repaint();
        redraw = std::min(redraw, static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::printf("12 months of hourly points (%d points in %lld series): filled and drawn in "
                "%lld ms, redrawn in %.1f ms (best of 5)\n",
                points, static_cast<long long>(window->chHistory->chart()->series().size()),
                static_cast<long long>(filled), redraw);
    delete window;
    // The common reopening while the program logs: records appended since the summary.
    {
        TTable log;
        log.setTableName(table);
        log.Open();
        for (int i = 0; i < 8; ++i) {
            log.Append();
            log.FieldByName("Date").SetAsString("20240601");
            log.FieldByName("Time").SetAsString("12:00:00");
            log.FieldByName("Silo").SetAsString(std::to_string(i + 1));
            log.FieldByName("weight").SetAsString("5000");
            log.Post();
        }
    }
    {
        BuildOptions options;
        options.cacheDirectory = cache;
        const auto start = std::chrono::steady_clock::now();
        const BuildResult r = BuildSummary(table, options);
        std::printf("summary extended by 8 appended records (%s; every cached block hashed "
                    "again): %.0f ms\n",
                    r.kind == BuildKind::Extended ? "extended" : "NOT extended",
                    bench::msSince(start));
    }
    QDir(QString::fromStdString(cache)).removeRecursively();
    if (!keep) {
        std::remove(table.c_str());
    }
    return 0;
}
