// From the last byte of a reply leaving the simulator to its weight in the silo window's box,
// the serial read's 20 ms wait included: median and 99th percentile over many replies.
// Usage: granolux-bench-scale-latency [seconds] [LOG.DBF]; with a table, report summaries of it
// are built over and over on a low-priority thread of the same process while replies are
// measured, as the Reports window builds them (a table of ten million records:
// bench_reports --keep).
#include "BenchLink.h"

#include "reports/ReportData.h"
#include "serial/SerialPort.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

using namespace granolux;

namespace {

std::int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int main(int argc, char** argv) {
    bench::useOffscreen();
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    bench::BenchLink link;
    if (!link.start(1, 0.1)) {
        return 1;
    }
    // The box changes inside the receive handler: note the moment it returns with a new text.
    std::vector<std::pair<std::int64_t, QString>> shown;
    TRxCharEvent handler = link.monitor->cmScale->OnRxChar;
    link.monitor->cmScale->OnRxChar = [&](QObject* sender, std::int32_t count) {
        const QString before = link.window->EBWeight1->text();
        handler(sender, count);
        const QString after = link.window->EBWeight1->text();
        if (after != before && !after.isEmpty()) {
            shown.emplace_back(nowMicros(), after);
        }
    };
    std::atomic<bool> stop{false};
    std::atomic<int> builds{0};
    std::unique_ptr<QThread> builder;
    if (argc > 2) {
        const std::string table = argv[2];
        builder.reset(QThread::create([&, table] {
            reports::BuildOptions options;
            options.useCache = false;
            options.progress = [&](std::int64_t, std::int64_t) { return !stop.load(); };
            while (!stop.load()) {
                if (reports::BuildSummary(table, options).kind != reports::BuildKind::Cancelled) {
                    ++builds;
                }
            }
        }));
        builder->start(QThread::LowPriority);
    }
    QTest::qWait(seconds * 1000);
    stop = true;
    if (builder) {
        builder->wait();
        std::printf("report builds of %s finished meanwhile: %d\n", argv[2], builds.load());
    }
    link.sim->stop();

    // When each weight's reply left the simulator: the write that ended it.
    std::map<QString, std::int64_t> sent;
    const QRegularExpression reply(R"(^(\d+) > \[01N *(-?\d+) kg\])");
    for (const QString& line : link.sim->trace()) {
        const auto m = reply.match(line);
        if (m.hasMatch()) {
            sent.emplace(m.captured(2), m.captured(1).toLongLong());
        }
    }
    std::vector<double> latencies;
    for (const auto& [at, weight] : shown) {
        const auto it = sent.find(weight);
        if (it != sent.end() && at >= it->second) {
            latencies.push_back(static_cast<double>(at - it->second) / 1000.0);
        }
    }
    if (latencies.empty()) {
        std::fprintf(stderr, "no reply reached the box\n");
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) {
        return latencies[std::min(
            latencies.size() - 1,
            static_cast<std::size_t>(q * static_cast<double>(latencies.size())))];
    };
    std::printf("replies measured: %zu (of %zu shown)\n", latencies.size(), shown.size());
    std::printf("reply to box: median %.2f ms, p99 %.2f ms, min %.2f ms, max %.2f ms\n", at(0.5),
                at(0.99), latencies.front(), latencies.back());
    return 0;
}
