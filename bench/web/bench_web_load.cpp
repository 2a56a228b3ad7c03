// The web view under load: 200 clients polling /api/v1/status twice a second and 50 event
// streams, while a reading is published every 100 ms: answer times and this process's
// memory each minute (memory should stay flat).
// Usage: granolux-bench-web-load [seconds (default 60; 600 for ten minutes)] [pollers] [streams]
#include "WebLoad.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <vector>
#include <mutex>

using namespace granolux;

// Readings and reports run as timers on this thread's event loop, the clients on WebLoad's own
// thread. Server and clients share the process, so the memory figures cover both.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int pollers = argc > 2 ? std::atoi(argv[2]) : 200;
    const int streams = argc > 3 ? std::atoi(argv[3]) : 50;

    std::mutex mutex;
    auto site = std::make_shared<SiteSnapshot>();
    for (int n = 1; n <= 8; ++n) {
        SiloSnapshot& s = site->silos.at(static_cast<std::size_t>(n - 1));
        s.silo = n;
        s.enabled = true;
        s.name = "Silo " + std::to_string(n);
        s.capacity = 30000;
        s.lowLevel = 3000;
    }
    SiteSnapshotPtr current = site;
    // The callback holds mutex and current by reference; both are declared before service and so
    // outlive it.
    auto service = bench::startBenchServer([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return current;
    });
    if (!service) {
        return 1;
    }
    // Declared after service, so destroyed first: the clients go while the server still exists.
    bench::WebLoad load(service->server()->port(), pollers, streams);
    std::printf("web view at %s: %d pollers, %d event streams, %d s\n", qPrintable(service->url()),
                pollers, streams, seconds);
    std::fflush(stdout);
    const long startKb = bench::residentKb();
    int tick = 0;
    QTimer readings;
    readings.setInterval(100);
    QObject::connect(&readings, &QTimer::timeout, &app, [&] {
        ++tick;
        // A published snapshot is not altered: a copy is changed and then swapped in, so a request
        // holding the old one keeps a consistent view. Reading current here needs no lock, as only
        // this thread replaces it.
        auto next = std::make_shared<SiteSnapshot>(*current);
        // Tick 1 updates index 1, silo 2, and tick 8 index 0, silo 1, so each silo gets a new
        // weight every 800 ms.
        SiloSnapshot& s = next->silos.at(static_cast<std::size_t>(tick % 8));
        s.weight = 1000 + tick % 20000;
        s.weightText = std::to_string(1000 + tick % 20000);
        s.time = QDateTime::currentDateTime();
        s.current = true;
        {
            std::lock_guard<std::mutex> lock(mutex);
            current = next;
        }
        SiloReading reading{s.silo, *s.weight, s.weightText, s.time};
        // Runs on the thread the server object lives in. The reading is captured by value because
        // the call may come after this handler has returned.
        QMetaObject::invokeMethod(service->server(), [server = service->server(), reading] {
            server->publishReading(reading);
        });
    });
    readings.start();
    QElapsedTimer clock;
    clock.start();
    // All answers' times in 0.1 ms steps, allocated now: what the benchmark keeps must not
    // show as growth of the process it measures.
    std::vector<long> histogram(20001, 0);
    std::fill(histogram.begin(), histogram.end(), 0);
    long answers = 0;
    QTimer report;
    const int period = std::min(seconds, 60) * 1000;
    report.setInterval(period);
    report.setTimerType(Qt::PreciseTimer);
    QObject::connect(&report, &QTimer::timeout, &app, [&] {
        const auto l = load.takeLatencies();
        for (const double ms : l) {
            // 3.47 ms goes to slot 34; the last slot, 20000, collects everything from 2000 ms up.
            ++histogram[static_cast<std::size_t>(std::min(20000.0, ms * 10))];
        }
        answers += static_cast<long>(l.size());
        std::printf("%4lld s: %zu answers, median %.2f ms, p99 %.2f ms, max %.2f ms; events %ld; "
                    "failures %ld; memory %ld kB\n",
                    clock.elapsed() / 1000, l.size(), bench::percentile(l, 0.5),
                    bench::percentile(l, 0.99), l.empty() ? 0.0 : l.back(), load.events(),
                    load.failures(), bench::residentKb());
        std::fflush(stdout);
        // Half a period of slack lets the last report end the run even if it comes slightly early.
        // For 600 s the limit is 570 s: the ninth report, near 540 s, goes on and the tenth quits.
        if (clock.elapsed() >= seconds * 1000 - period / 2) {
            QCoreApplication::quit();
        }
    });
    report.start();
    QCoreApplication::exec();
    // Adds up slots until they hold the share q of all answers: for 1000 answers the median is the
    // slot where the sum reaches 500. Slot 34 reads back as 3.4 ms, so results are rounded down to
    // 0.1 ms.
    auto quantile = [&](double q) {
        long seen = 0;
        for (std::size_t i = 0; i < histogram.size(); ++i) {
            seen += histogram[i];
            if (static_cast<double>(seen) >= q * static_cast<double>(answers)) {
                return static_cast<double>(i) / 10.0;
            }
        }
        return 2000.0;
    };
    // Can exceed the answers, since requests may still be under way at the last report.
    std::printf("requests sent: %ld\n", load.sent());
    std::printf("all: %ld answers (%.0f a second), median %.1f ms, p99 %.1f ms; memory %ld kB at "
                "the start, %ld kB at the end\n",
                answers, static_cast<double>(answers) * 1000.0 / static_cast<double>(clock.elapsed()),
                quantile(0.5), quantile(0.99), startKb, bench::residentKb());
    return load.failures() == 0 ? 0 : 1;
}
