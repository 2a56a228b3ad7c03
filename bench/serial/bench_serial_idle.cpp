// CPU time of the process over a stretch with one open, idle port (event thread waiting, GUI
// thread in its event loop).
//   bench_serial_idle [seconds]
#include "bench/serial/BenchPty.h"

#include <QCoreApplication>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace granolux;

namespace {
double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    bench::Pty pty;
    TSerialPort port;
    int received = 0;
    port.OnRxChar = [&](QObject*, std::int32_t) { ++received; };
    bench::openOn(port, pty);

    const double cpu0 = cpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const double cpu = cpuSeconds() - cpu0;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    port.Close();
    std::printf("open idle port for %.1f s: CPU %.4f s = %.4f %% of one core (%d dispatches)\n",
                wall, cpu, 100.0 * cpu / wall, received);
    return 0;
}
