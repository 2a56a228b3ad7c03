// Time of one Log append (one durable record: write, sync, count, sync) on tables of a
// thousand, a million and ten million records.
#include "BenchTables.h"

#include "core/ProgramContext.h"
#include "log/WeightLog.h"
#include "platform/dbase/Table.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace granolux;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    StderrDialogs dialogs;
    const SystemFacts facts;
    ProgramContext program(dialogs, facts, "granolux");
    WeightLog log(program);
    const std::string dir = bench::benchDirectory();
    const int appends = 200;
    std::printf("Log append, %d appends per table (median, mean, max in ms)\n", appends);
    // Each size gets its own file name and is deleted at the end of its round, so only one table
    // is on disk at a time; the largest takes 161 + 10000000 * 25 bytes, about 250 MB.
    for (const std::int64_t records : {1000LL, 1000000LL, 10000000LL}) {
        const std::string name = "bench-log-" + std::to_string(records) + ".dbf";
        bench::WriteLogTable(dir + "/" + name, records);
        TTable table;
        table.setName("tbLog");
        table.setDatabaseName(dir);
        table.setTableName(name);
        auto opening = std::chrono::steady_clock::now();
        table.Open();
        // Opening is timed apart, so its cost is not charged to the first append.
        const double openMs = bench::msSince(opening);
        log.setTable(&table);
        std::vector<double> times;
        for (int i = 0; i < appends; ++i) {
            const auto start = std::chrono::steady_clock::now();
            // The weight is padded to the seven characters that the log layout gives it.
            log.Log(1, "  12345");
            times.push_back(bench::msSince(start));
        }
        // A sorted copy gives the order statistics: with 200 times, the median is sorted[100], the
        // upper of the two middle values.
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        double sum = 0;
        for (double t : times) {
            sum += t;
        }
        std::printf("%9lld records: open %.3f ms; append median %.3f, mean %.3f, max %.3f ms\n",
                    static_cast<long long>(records), openMs, sorted[sorted.size() / 2],
                    sum / static_cast<double>(times.size()), sorted.back());
        // The log outlives this round's table, so it must let go of the pointer before the table
        // is destroyed.
        log.setTable(nullptr);
        table.Close();
        std::remove((dir + "/" + name).c_str());
    }
    return 0;
}
