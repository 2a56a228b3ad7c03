// Granolux: remote silo monitoring.
#include "app/CommandLine.h"
#include "app/ProgramEntry.h"
#include "log/DataFolder.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    const granolux::CommandLine line = granolux::ParseCommandLine(
        std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), stdout, stderr);
    if (line.exitCode) {
        return *line.exitCode;
    }
    if (line.dataFolder) {
        const std::string problem = granolux::EnterDataFolder(granolux::DefaultDataFolder());
        if (!problem.empty()) {
            std::fprintf(stderr, "granolux: %s\n", problem.c_str());
            return 1;
        }
    }
    // Qt sees only the program name: every argument was ours.
    int qtArgc = argc > 0 ? 1 : 0;
    return granolux::RunProgram(qtArgc, argv, 5000);
}
