#pragma once
// granolux's own command line, read before anything needs a display: --help and --version
// answer without one. The program takes no other arguments, except --data-folder, which the
// desktop launcher uses to start it in its own data folder.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace granolux {

struct CommandLine {
    // Set when the program is to end at once with this status (help, version, usage error).
    std::optional<int> exitCode;
    bool dataFolder = false;
};

// args without the program name. Writes help and version to out, the usage error to err.
CommandLine ParseCommandLine(const std::vector<std::string>& args, std::FILE* out,
                             std::FILE* err);

// Why the windows cannot be shown here (no display for the platform Qt would take), empty
// when they can. Asked before anything is made, since Qt aborts without its display.
std::string DisplayProblem();

} // namespace granolux
