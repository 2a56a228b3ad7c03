// The line monitor left open for an hour at 100 replies a second: the scale link polling one
// silo over a fake line as fast as it can, the window refreshed five times a second of line
// time. Prints the process's resident memory as the hour goes by; it must level off once the
// ring and the view are full.
#include "../../tests/scale/ScaleFakes.h"

#include "gui/scale/LineMonitorWindow.h"
#include "support/TestProgram.h"

#include <QApplication>
#include <QPlainTextEdit>

#include <cstdio>
#include <fstream>
#include <string>

using namespace granolux;

namespace {

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 60;
    constexpr int RepliesPerSecond = 100;
    constexpr int RepliesPerRefresh = RepliesPerSecond / 5;

    test::TestProgram program;
    test::gedgeSettings(program.context.AppSettings, {1});
    test::LinkFixture f(program.context);
    auto& line = f.line;
    auto& view = f.view;
    auto& link = f.link;
    TfmLineMonitor window(program.box(), [&](LineTap* tap) { link.setLineTap(tap); });
    window.show();
    link.FormCreate();
    link.StartSequence();

    std::printf("line monitor open, %d replies a second, ring of %zu records\n", RepliesPerSecond,
                window.ring().capacity());
    std::printf("%8s %12s %14s %12s %10s\n", "minute", "replies", "records added", "ring KiB",
                "RSS KiB");
    const long before = residentKiB();
    long atFirstMinute = 0;
    long peak = 0;
    long replies = 0;
    for (int minute = 1; minute <= minutes; ++minute) {
        for (int i = 0; i < 60 * RepliesPerSecond; ++i) {
            f.tick();
            const int weight = static_cast<int>(replies % 30000);
            char field[16];
            std::snprintf(field, sizeof field, "%7d", weight);
            line.input = test::gedgeReply("01", field);
            link.cmScaleRxChar(static_cast<std::int32_t>(line.input.size()));
            // The fakes keep what they saw: only the monitor's memory is measured.
            line.writes.clear();
            view.boxWrites.clear();
            view.levels.clear();
            view.checks.clear();
            ++replies;
            if (replies % RepliesPerRefresh == 0) {
                window.refresh();
                QCoreApplication::processEvents();
            }
        }
        const long rss = residentKiB();
        peak = std::max(peak, rss);
        if (minute == 1) {
            atFirstMinute = rss;
        }
        if (minute == 1 || minute % 10 == 0 || minute == minutes) {
            std::printf("%8d %12ld %14llu %12zu %10ld\n", minute, replies,
                        static_cast<unsigned long long>(window.ring().added()),
                        window.ring().heldBytes() / 1024, rss);
            std::fflush(stdout);
        }
    }
    std::printf("RSS before %ld KiB, after the first minute %ld KiB, peak %ld KiB, growth after "
                "the first minute %ld KiB; view holds %d lines\n",
                before, atFirstMinute, peak, peak - atFirstMinute,
                window.meTraffic->document()->blockCount());
    return 0;
}
