#include "app/MonitorCommandLine.h"

#include "core/Version.h"
#include "log/DataFolder.h"
#include "web/WebUsers.h"

#include <cerrno>
#include <cstring>

namespace granolux {
namespace {

constexpr const char* Usage =
    "usage: granolux-monitor [--data-folder | --help | --version]\n"
    "       granolux-monitor --set-web-password NAME | --remove-web-user NAME | --list-web-users\n";

std::string helpText() {
    std::string text = Usage;
    text += "Monitors a Granolux site without a display: polls the scale named in the settings,\n"
            "logs the weights to LOG.DBF in the working folder, raises the low-level alarms and\n"
            "tells each event on standard error (with journal priorities under systemd).\n"
            "\n";
    text += "  --data-folder  start in " + DefaultDataFolder() + " (made, with an\n";
    text += "                 empty LOG.DBF, when missing or empty); $XDG_DATA_HOME moves it\n"
            "  --help         show this help and exit\n"
            "  --version      show the version and exit\n"
            "The web view's users (stored as Argon2id hashes in the settings file):\n";
    text += web::WebUserOptionsHelp();
    text += "\n"
            "Settings: $GRANOLUX_REGISTRY, else $XDG_CONFIG_HOME/granolux/registry.reg.\n"
            "SIGTERM or SIGINT end it. Exit status: 0 fine, 1 cannot run, 2 usage error.\n"
            "See granolux-monitor(1).\n";
    return text;
}

} // namespace

bool WriteAll(std::FILE* out, const std::string& text) {
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    const bool flushed = std::fflush(out) == 0;
    return written && flushed && !std::ferror(out);
}

MonitorCommandLine ParseMonitorCommandLine(const std::vector<std::string>& args, std::FILE* out,
                                           std::FILE* err) {
    MonitorCommandLine result;
    auto answer = [&](const std::string& text) {
        if (WriteAll(out, text)) {
            result.exitCode = MonitorExitFine;
            return;
        }
        const int error = errno != 0 ? errno : EIO;
        WriteAll(err, std::string("granolux-monitor: cannot write the output: ") +
                          std::strerror(error) + "\n");
        result.exitCode = MonitorExitCannotRun;
    };
    // The web view's users: the password comes from standard input.
    if (const auto code = web::WebUserCommand(args, stdin, out, err, "granolux-monitor")) {
        result.exitCode = *code;
        return result;
    }
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            answer(helpText());
            return result;
        }
        if (arg == "--version") {
            answer(std::string("granolux-monitor ") + ProjectVersion + "\n");
            return result;
        }
        if (arg == "--data-folder") {
            result.dataFolder = true;
            continue;
        }
        WriteAll(err, "granolux-monitor: unknown argument '" + arg + "'\n" + Usage);
        result.exitCode = MonitorExitUsage;
        return result;
    }
    return result;
}

} // namespace granolux
