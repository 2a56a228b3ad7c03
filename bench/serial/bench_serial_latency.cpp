// Time from a byte written at the pseudo-terminal's far end to the start of OnRxChar on the
// GUI thread, over many bytes (the GUI thread idles in its event loop between bytes).
//   bench_serial_latency [bytes]
#include "bench/serial/BenchPty.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

using namespace granolux;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int samples = argc > 1 ? std::max(10, std::atoi(argv[1])) : 5000;
    bench::Pty pty;
    TSerialPort port;
    port.Buffer().setInputSize(1 << 22); // room for every byte: none is read back
    QEventLoop loop;
    Clock::time_point fired;
    port.OnRxChar = [&](QObject*, std::int32_t) {
        fired = Clock::now();
        loop.quit();
    };
    bench::openOn(port, pty);

    std::mt19937 random(42);
    std::uniform_int_distribution<int> pause(0, 1500);
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(samples));
    Clock::time_point sent;
    for (int i = 0; i < samples; ++i) {
        // Let the line go quiet, so each byte finds the event thread asleep in its wait and the
        // GUI thread asleep in its event loop.
        QTimer::singleShot(0, [&] {
            std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
            sent = Clock::now();
            if (::write(pty.master, "x", 1) != 1) {
                std::perror("write");
                std::exit(1);
            }
        });
        loop.exec();
        micros.push_back(std::chrono::duration<double, std::micro>(fired - sent).count());
    }
    port.Close();

    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) {
        return micros[std::min(micros.size() - 1,
                               static_cast<std::size_t>(q * static_cast<double>(micros.size())))];
    };
    std::printf("pty byte -> OnRxChar on the GUI thread, %d bytes\n", samples);
    std::printf("  median %.1f us   p90 %.1f us   p99 %.1f us   max %.1f us\n", at(0.5), at(0.9),
                at(0.99), micros.back());
    return 0;
}
