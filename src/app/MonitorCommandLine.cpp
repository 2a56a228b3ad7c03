/*
 * Parses the monitor's arguments in two passes. The first offers them to the web user commands; if
 * none applies, the second handles usage errors, help, version and the data folder. Each path but
 * the last sets exitCode, so an unset one means start monitoring. In the second pass the statuses
 * are the monitor's own constants, not what the cli helpers return.
 */
#include "app/MonitorCommandLine.h"

#include "core/Version.h"
#include "log/DataFolder.h"
#include "platform/base/CommandLine.h"
#include "web/WebUsers.h"

#include <cerrno>
#include <cstring>

namespace granolux {
namespace {

constexpr const char* Program = "granolux-monitor";
constexpr const char* Usage =
    "usage: granolux-monitor [--data-folder | -h | --help | -v | --version]\n"
    "       granolux-monitor --set-web-password NAME | --remove-web-user NAME | --list-web-users\n";

std::string helpText() {
    std::string text = Usage;
    text += "Monitors a Granolux site without a display: polls the scale named in the settings,\n"
            "logs the weights to LOG.DBF in the working folder, raises the low-level alarms and\n"
            "tells each event on standard error (with journal priorities under systemd).\n"
            "\n";
    text += "  --data-folder  start in " + DefaultDataFolder() + " (made, with an\n";
    text += "                 empty LOG.DBF, when missing or empty); $XDG_DATA_HOME moves it\n"
            "  -h, --help     show this help and exit\n"
            "  -v, --version  show the version and exit\n"
            "The web view's users (stored as Argon2id hashes in the settings file):\n";
    text += web::WebUserOptionsHelp();
    text += "\n"
            "Settings: $GRANOLUX_REGISTRY, else $XDG_CONFIG_HOME/granolux/registry.reg.\n"
            "SIGTERM or SIGINT end it. Exit status: 0 fine, 1 cannot run, 2 usage error.\n"
            "See granolux-monitor(1).\n";
    return text;
}

} // namespace

// fwrite may only fill the buffer, so a full disk can show first at the flush; both results are
// taken before the test so that the flush runs even after a short write. ferror also catches a
// failure left on the stream by an earlier write.
bool WriteAll(std::FILE* out, const std::string& text) {
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    const bool flushed = std::fflush(out) == 0;
    return written && flushed && !std::ferror(out);
}

MonitorCommandLine ParseMonitorCommandLine(const std::vector<std::string>& args, std::FILE* out,
                                           std::FILE* err) {
    MonitorCommandLine result;
    // The web view's users: the password comes from standard input. "--name=value" as
    // "--name value", as everywhere.
    std::vector<std::string> split;
    for (const std::string& arg : args) {
        const std::size_t equals = arg.find('=');
        // --set-web-password=ann becomes the two arguments --set-web-password and ann. The cut is
        // at the first equals sign, so the value may contain one itself; other arguments pass
        // unchanged.
        if (equals != std::string::npos &&
            (arg.rfind("--set-web-password=", 0) == 0 || arg.rfind("--remove-web-user=", 0) == 0)) {
            split.push_back(arg.substr(0, equals));
            split.push_back(arg.substr(equals + 1));
        } else {
            split.push_back(arg);
        }
    }
    // This comes first because the option list below does not hold the web user options. The test
    // is whether a code came back at all, so a status of 0 ends the program too.
    if (const auto code = web::WebUserCommand(split, stdin, out, err, Program)) {
        result.exitCode = cli::Finish(Program, out, err, *code);
        return result;
    }
    const cli::ParsedArguments parsed = cli::ParseArguments(
        args, {{"--data-folder", ""}, {"--help", ""}, {"-h", ""}, {"--version", ""}, {"-v", ""}});
    if (!parsed.error.empty() || !parsed.positional.empty()) {
        // Without a parsing error the positional list cannot be empty here, so reading its first
        // element is in bounds.
        cli::UsageError(Program,
                        !parsed.error.empty() ? parsed.error
                                              : cli::UnexpectedArgument(parsed.positional[0]),
                        Usage, err);
        result.exitCode = MonitorExitUsage;
        return result;
    }
    auto answer = [&](const std::string& text) {
        std::fputs(text.c_str(), out);
        result.exitCode = cli::Finish(Program, out, err, MonitorExitFine) == cli::ExitOk
                              ? MonitorExitFine
                              : MonitorExitCannotRun;
    };
    if (parsed.has("--help") || parsed.has("-h")) {
        answer(helpText());
        return result;
    }
    if (parsed.has("--version") || parsed.has("-v")) {
        answer(std::string(Program) + " " + ProjectVersion + "\n");
        return result;
    }
    result.dataFolder = parsed.has("--data-folder");
    return result;
}

} // namespace granolux
