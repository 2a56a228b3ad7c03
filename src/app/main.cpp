// Granolux: remote silo monitoring.
#include "app/CommandLine.h"
#include "app/ProgramEntry.h"
#include "log/DataFolder.h"
#include "platform/base/CommandLine.h"

#include <string>
#include <vector>

// Each check ends the run with its own exit status before any window is made. The data folder is
// entered before RunProgram, which builds its context on the settings and the folder.
int main(int argc, char** argv) {
    granolux::cli::EndQuietlyOnClosedPipe();
    // With argc 0 the list is empty, since there is no program name to skip.
    const granolux::CommandLine line = granolux::ParseCommandLine(
        std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), stdout, stderr);
    // Set when the command line alone settles the run.
    if (line.exitCode) {
        return *line.exitCode;
    }
    if (const std::string problem = granolux::DisplayProblem(); !problem.empty()) {
        granolux::cli::Message("granolux", problem, stderr);
        return granolux::cli::ExitFailure;
    }
    std::string note;
    if (line.dataFolder) {
        const std::string problem =
            granolux::EnterDataFolder(
            granolux::DefaultDataFolder(), granolux::FirstStart::LogMissing, &note);
        if (!problem.empty()) {
            granolux::cli::Message("granolux", problem, stderr);
            return granolux::cli::ExitFailure;
        }
        // The note goes to standard error here and, through startNote, into a box later.
        if (!note.empty()) {
            granolux::cli::Message("granolux", note, stderr);
        }
    }
    // Qt sees only the program name: every argument was ours.
    int qtArgc = argc > 0 ? 1 : 0;
    granolux::ProgramHooks hooks;
    hooks.startNote = note;
    return granolux::RunProgram(qtArgc, argv, 5000, hooks);
}
