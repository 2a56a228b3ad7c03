// From the last byte of a reply leaving the simulator to its weight in the silo window's box,
// the serial read's 20 ms wait included: median and 99th percentile over many replies.
// Usage: granolux-bench-scale-latency [seconds] [LOG.DBF] [--web]; with a table, report
// summaries of it are built over and over on a low-priority thread of the same process while
// replies are measured, as the Reports window builds them (a table of ten million records:
// bench_reports --keep). With --web, the web view runs in the process with its load: 200
// clients polling /api/v1/status twice a second and 50 event streams, each weight shown
// published to them.
#include "BenchLink.h"
#include "../web/WebLoad.h"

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
    std::vector<std::string> args(argv + 1, argv + argc);
    const auto webFlag = std::find(args.begin(), args.end(), "--web");
    const bool withWeb = webFlag != args.end();
    if (withWeb) {
        args.erase(webFlag);
    }
    const int seconds = !args.empty() ? std::atoi(args[0].c_str()) : 30;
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
    // The web view as the programs run it: over the monitor's snapshot and signals.
    std::unique_ptr<web::WebService> webService;
    std::unique_ptr<bench::WebLoad> webLoad;
    if (withWeb) {
        webService = bench::startBenchServer([&link] { return link.monitor->snapshot(); });
        if (!webService) {
            return 1;
        }
        webService->follow(*link.monitor);
        webLoad = std::make_unique<bench::WebLoad>(webService->server()->port(), 200, 50);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> builds{0};
    std::unique_ptr<QThread> builder;
    if (args.size() > 1) {
        const std::string table = args[1];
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
        std::printf("report builds of %s finished meanwhile: %d\n", args[1].c_str(), builds.load());
    }
    if (webLoad) {
        const auto answers = webLoad->takeLatencies();
        std::printf("web view meanwhile: %zu status answers, median %.2f ms, p99 %.2f ms; %ld "
                    "events delivered; %ld failures; memory %ld kB\n",
                    answers.size(), bench::percentile(answers, 0.5), bench::percentile(answers, 0.99),
                    webLoad->events(), webLoad->failures(), bench::residentKb());
        webLoad.reset();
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
