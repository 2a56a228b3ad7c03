#pragma once
// The command-line conventions every Granolux program keeps, so that each behaves as the
// system's own tools and the same mistake reads the same in all of them:
//  - "--name value" and "--name=value"; "--" ends the options; "-" alone is an argument;
//  - every message starts with the program's name; a usage error is followed by the usage
//    and ends with status 2;
//  - a closed pipe ends the program quietly, by SIGPIPE, as it ends cat or grep;
//  - output that could not be written (a full disk, /dev/full) is an error: a message and
//    status 1.
// Header-only: granolux-scale-sim, which links nothing of the program, uses it too.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace granolux::cli {

constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

// At the start of main: a parent that ignored or blocked SIGPIPE (Python, some services)
// would turn a closed pipe into a write error reported at length.
inline void EndQuietlyOnClosedPipe() {
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
}

// The wording of the mistakes, one for all programs.
// command: the command of a program with several, when the option is not one of its own.
inline std::string UnknownOption(const std::string& option, const std::string& command = {}) {
    return "unknown option '" + option + "'" + (command.empty() ? "" : " for " + command);
}
inline std::string UnknownCommand(const std::string& command) {
    return "unknown command '" + command + "'";
}
inline std::string UnexpectedArgument(const std::string& argument) {
    return "unexpected argument '" + argument + "'";
}
// what: "a date yyyy-mm-dd", "the path of the log table", ...
inline std::string NeedsValue(const std::string& option, const std::string& what) {
    return option + " needs " + what;
}
inline std::string TakesNoValue(const std::string& option) {
    return option + " takes no value";
}
inline std::string BadValue(const std::string& option, const std::string& what,
                            const std::string& value) {
    return option + " takes " + what + ", not '" + value + "'";
}

// "program: text" on err.
inline void Message(const char* program, const std::string& text, std::FILE* err) {
    std::fprintf(err, "%s: %s\n", program, text.c_str());
}

// The message, then the usage; returns ExitUsage.
inline int UsageError(const char* program, const std::string& text, const char* usage,
                      std::FILE* err) {
    Message(program, text, err);
    std::fputs(usage, err);
    return ExitUsage;
}

// Once everything is written: status when out holds all of it, else ExitFailure after saying
// why. A reader that went away ends the program as SIGPIPE does.
inline int Finish(const char* program, std::FILE* out, std::FILE* err, int status) {
    // A write that failed before (a block too large for the buffer) left its reason in errno.
    const int before = errno;
    errno = 0;
    const bool flushed = std::fflush(out) == 0;
    if (flushed && !std::ferror(out)) {
        return status;
    }
    int error = flushed ? 0 : errno;
    if (error == 0) {
        for (int likely : {EPIPE, ENOSPC, EIO, EFBIG, EDQUOT, EBADF}) {
            error = before == likely ? before : error;
        }
    }
    if (error == EPIPE) {
        EndQuietlyOnClosedPipe();
        std::raise(SIGPIPE);
    }
    Message(program,
            std::string("cannot write the output") +
                (error != 0 ? std::string(": ") + std::strerror(error) : std::string()),
            err);
    return ExitFailure;
}

// One option a command takes. value: what its value is, for the messages ("a date
// yyyy-mm-dd"); empty for an option without a value.
struct OptionSpec {
    std::string name; // "--from", "-h"
    std::string value;
};

struct ParsedArguments {
    std::vector<std::pair<std::string, std::string>> options; // name, value, in order
    std::vector<std::string> positional;
    std::string error; // in the shared wording; empty when the arguments are usable

    bool has(const std::string& name) const {
        for (const auto& option : options) {
            if (option.first == name) {
                return true;
            }
        }
        return false;
    }
};

// Splits args by the options given: "--name value", "--name=value", "--" before arguments
// that start with a dash. Stops at the first mistake. command: see UnknownOption.
inline ParsedArguments ParseArguments(const std::vector<std::string>& args,
                                      const std::vector<OptionSpec>& specs,
                                      const std::string& command = {}) {
    ParsedArguments parsed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, equals);
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& s : specs) {
            if (s.name == name) {
                spec = &s;
            }
        }
        if (!spec) {
            parsed.error = UnknownOption(name, command);
            return parsed;
        }
        if (spec->value.empty()) {
            if (equals != std::string::npos) {
                parsed.error = TakesNoValue(name);
                return parsed;
            }
            parsed.options.emplace_back(name, std::string());
        } else if (equals != std::string::npos) {
            parsed.options.emplace_back(name, arg.substr(equals + 1));
        } else if (i + 1 < args.size()) {
            parsed.options.emplace_back(name, args[++i]);
        } else {
            parsed.error = NeedsValue(name, spec->value);
            return parsed;
        }
    }
    return parsed;
}

} // namespace granolux::cli
