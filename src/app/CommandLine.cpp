/*
 * Decides from the arguments whether the program ends at once or goes on to its windows.
 * ParseCommandLine checks in a fixed order: a parsing error, a stray argument, help, version, and
 * only then the data folder. Each of the first four sets exitCode and returns, so an unset
 * exitCode means carry on. DisplayProblem is a separate question, answered from the environment
 * alone without touching Qt.
 */
#include "app/CommandLine.h"

#include "core/Version.h"
#include "log/DataFolder.h"
#include "platform/base/CommandLine.h"

#include <cstdlib>

namespace granolux {
namespace {

constexpr const char* Program = "granolux";
constexpr const char* Usage = "usage: granolux [--data-folder | -h | --help | -v | --version]\n";

// getenv gives null for an unset variable, from which a std::string must not be built; callers
// therefore see unset and empty alike.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args, std::FILE* out,
                             std::FILE* err) {
    CommandLine result;
    const cli::ParsedArguments parsed = cli::ParseArguments(
        args, {{"--data-folder", ""}, {"--help", ""}, {"-h", ""}, {"--version", ""}, {"-v", ""}});
    if (!parsed.error.empty()) {
        result.exitCode = cli::UsageError(Program, parsed.error, Usage, err);
        return result;
    }
    if (!parsed.positional.empty()) {
        result.exitCode =
            cli::UsageError(Program, cli::UnexpectedArgument(parsed.positional[0]), Usage, err);
        return result;
    }
    // Help is tested before version, so -h -v together print the help; --data-folder beside either
    // has no effect, as dataFolder is set only at the end.
    if (parsed.has("--help") || parsed.has("-h")) {
        std::fprintf(out,
                     "%s"
                     "Granolux: remote silo monitoring. Polls the weighing indicator named on\n"
                     "the Setup screen and logs the weights to LOG.DBF in the working folder.\n"
                     "It needs a graphical display; granolux-monitor watches a site without one.\n"
                     "\n"
                     "  --data-folder  start in %s (made on the first start,\n"
                     "                 with an empty LOG.DBF); $XDG_DATA_HOME moves it\n"
                     "  -h, --help     show this help and exit\n"
                     "  -v, --version  show the version and exit\n"
                     "\n"
                     "Settings: $GRANOLUX_REGISTRY, else $XDG_CONFIG_HOME/granolux/registry.reg.\n"
                     "See granolux(1).\n",
                     Usage, DefaultDataFolder().c_str());
        result.exitCode = cli::Finish(Program, out, err, cli::ExitOk);
        return result;
    }
    if (parsed.has("--version") || parsed.has("-v")) {
        std::fprintf(out, "granolux %s\n", ProjectVersion);
        result.exitCode = cli::Finish(Program, out, err, cli::ExitOk);
        return result;
    }
    result.dataFolder = parsed.has("--data-folder");
    return result;
}

std::string DisplayProblem() {
    // Qt's platform when none is named: X11 or Wayland, each of which needs its display.
    const std::string platform = environment("QT_QPA_PLATFORM");
    // rfind with position 0 tests a prefix: xcb and wayland-egl need a display, while offscreen
    // does not and returns below with no problem.
    const bool needsDisplay = platform.empty() || platform.rfind("xcb", 0) == 0 ||
                              platform.rfind("wayland", 0) == 0;
    if (!needsDisplay || !environment("DISPLAY").empty() ||
        !environment("WAYLAND_DISPLAY").empty()) {
        return {};
    }
    return "needs a graphical display, and neither DISPLAY nor WAYLAND_DISPLAY is set; "
           "granolux-monitor watches a site without one";
}

} // namespace granolux
