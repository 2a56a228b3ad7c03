// granolux-monitor: the site monitor with no display, for a service manager.
#include "app/EventLines.h"
#include "app/MonitorCommandLine.h"
#include "app/MonitorProgram.h"
#include "log/DataFolder.h"

#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const granolux::MonitorCommandLine line = granolux::ParseMonitorCommandLine(
        std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), stdout, stderr);
    if (line.exitCode) {
        return *line.exitCode;
    }
    if (line.dataFolder) {
        // An empty folder is a first start too: systemd makes the state folder before us.
        const std::string problem = granolux::EnterDataFolder(granolux::DefaultDataFolder(),
                                                              granolux::FirstStart::FolderEmpty);
        if (!problem.empty()) {
            const granolux::EventLines lines(
                stderr, granolux::IsJournalStream(2, std::getenv("JOURNAL_STREAM")));
            lines.report(granolux::LinePriority::Error, "granolux-monitor: " + problem);
            return granolux::MonitorExitCannotRun;
        }
    }
    // Qt sees only the program name: every argument was ours.
    int qtArgc = argc > 0 ? 1 : 0;
    return granolux::RunMonitor(qtArgc, argv);
}
