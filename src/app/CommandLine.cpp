#include "app/CommandLine.h"

#include "core/Version.h"
#include "log/DataFolder.h"


namespace granolux {
namespace {

constexpr const char* Usage = "usage: granolux [--data-folder | --help | --version]\n";

} // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args, std::FILE* out,
                             std::FILE* err) {
    CommandLine result;
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::fprintf(out,
                         "%s"
                         "Granolux: remote silo monitoring. Polls the weighing indicator named on\n"
                         "the Setup screen and logs the weights to LOG.DBF in the working folder.\n"
                         "\n"
                         "  --data-folder  start in %s (made on the first start,\n"
                         "                 with an empty LOG.DBF); $XDG_DATA_HOME moves it\n"
                         "  --help         show this help and exit\n"
                         "  --version      show the version and exit\n"
                         "\n"
                         "Settings: $GRANOLUX_REGISTRY, else $XDG_CONFIG_HOME/granolux/registry.reg.\n"
                         "See granolux(1).\n",
                         Usage, DefaultDataFolder().c_str());
            result.exitCode = 0;
            return result;
        }
        if (arg == "--version") {
            std::fprintf(out, "granolux %s\n", ProjectVersion);
            result.exitCode = 0;
            return result;
        }
        if (arg == "--data-folder") {
            result.dataFolder = true;
            continue;
        }
        std::fprintf(err, "granolux: unknown argument '%s'\n%s", arg.c_str(), Usage);
        result.exitCode = 2;
        return result;
    }
    return result;
}

} // namespace granolux
