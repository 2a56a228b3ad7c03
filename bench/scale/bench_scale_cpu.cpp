// CPU time the program spends over 60 s while polling eight silos at 1 s (the simulator's own
// time not counted).
#include "BenchLink.h"

#include <sys/resource.h>

#include <chrono>

using namespace granolux;

namespace {

// RUSAGE_SELF covers every thread of this process but not its children, which keeps a separately
// running simulator out of the sum. User and system time are added, so 1 s 250000 us of one counts
// as 1.25 s.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

int main(int argc, char** argv) {
    bench::useOffscreen();
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    bench::BenchLink link;
    if (!link.start(8, 1.0)) {
        return 1;
    }
    QTest::qWait(2000); // settled: the port open, the first replies drawn
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    const auto requestsBefore = link.sim->requests().size();
    // qWait keeps the event loop running, so polling and drawing go on during the measurement; a
    // plain sleep would stall this thread's events.
    QTest::qWait(seconds * 1000);
    const double cpu = cpuSeconds() - cpuBefore;
    // The measured time is the divisor because the wait can overrun: 0.6 s of CPU over 60 s prints
    // as 1.00 %.
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const auto requests = link.sim->requests().size() - requestsBefore;
    link.sim->stop();
    std::printf("polling 8 silos at 1 s for %.1f s: %lld requests, CPU %.3f s (%.2f %% of one "
                "core)\n",
                wall, static_cast<long long>(requests), cpu, 100.0 * cpu / wall);
    for (int silo = 1; silo <= 4; ++silo) {
        std::printf("  EBWeight%d = %s\n", silo, qPrintable(link.window->weightBox(silo)->text()));
    }
    return 0;
}
