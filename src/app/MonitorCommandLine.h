#pragma once
// granolux-monitor's command line: the same data folder choice as granolux, the usual
// --help and --version, and the web view's users (--set-web-password NAME and its kin, which
// read the password from standard input). Exit statuses: 0 fine, 1 cannot run (the log or
// the port makes running pointless, or the output cannot be written), 2 usage.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace granolux {

inline constexpr int MonitorExitFine = 0;
inline constexpr int MonitorExitCannotRun = 1;
inline constexpr int MonitorExitUsage = 2;

struct MonitorCommandLine {
    // Set when the program is to end at once with this status (help, version, usage error).
    std::optional<int> exitCode;
    bool dataFolder = false;
};

// args without the program name. Help and version go to out, messages to err; output that
// cannot be written (a full disk, a closed pipe) is told on err and ends with status 1.
MonitorCommandLine ParseMonitorCommandLine(const std::vector<std::string>& args, std::FILE* out,
                                           std::FILE* err);

// Writes text to out and flushes it; false (with errno set) when it did not all get there.
bool WriteAll(std::FILE* out, const std::string& text);

} // namespace granolux
