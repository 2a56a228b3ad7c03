/*
 * Lists, reads and changes the Granolux settings and the serial port map from the command line.
 * Main sorts out the options, then hands "set" and "port" to functions of their own and serves
 * "list" and "get" itself. Names and kinds come from the schema, so a setting it does not know can
 * be neither read nor written. Values are text on the command line and typed in the registry:
 * stored turns them into text, and parseInteger and parseReal turn them back. No function here
 * ends the process; each failure is printed to err and returned as an exit status.
 */
#include "SettingsTool.h"

#include "platform/base/CommandLine.h"

#include "core/SettingsSchema.h"
#include "core/UDF.h"
#include "core/Version.h"
#include "platform/registry/Registry.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace granolux::settingstool {
namespace {

// Help describes these three numbers to the user, so they have to change together.
constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

constexpr const char* Usage =
    "usage: granolux-settings list | get NAME | set NAME=VALUE... | port COMn [DEVICE]\n"
    "       granolux-settings -h | --help | -v | --version\n";

constexpr const char* Help =
    "Reads and writes the Granolux settings file ($GRANOLUX_REGISTRY, else\n"
    "$XDG_CONFIG_HOME/granolux/registry.reg), as the Setup screen and the Options window do.\n"
    "\n"
    "  list                    every setting with its kind and stored value\n"
    "  get NAME                the stored value of one setting\n"
    "  set NAME=VALUE...       store the values, all in one replacement of the file\n"
    "  port COMn [DEVICE]      map COM1 ... COM8 to a device; without DEVICE the standard one\n"
    "  -h, --help              show this help and exit\n"
    "  -v, --version           show the version and exit\n"
    "\n"
    "Flags take 0 or 1, numbers use '.' as the decimal point. Exit status: 0 done, 1 the\n"
    "file could not be read or written, 2 a usage error (unknown command or setting, a value\n"
    "of the wrong kind).\n";

// The words appear both in the second column of "list" and in the messages of set, where Real is
// called "number".
const char* kindName(schema::Kind kind) {
    switch (kind) {
    case schema::Kind::Text: return "text";
    case schema::Kind::Flag: return "flag";
    case schema::Kind::Integer: return "integer";
    case schema::Kind::Real: return "number";
    }
    return "";
}

// Returns the status instead of exiting, so a caller can write "return usage(...)" and both tell
// the problem and stop.
int usage(std::FILE* err, const std::string& problem) {
    std::fprintf(err, "%s: %s\n%s", ProgramName, problem.c_str(), Usage);
    return ExitUsage;
}

int failed(std::FILE* err, const std::string& problem) {
    std::fprintf(err, "%s: %s\n", ProgramName, problem.c_str());
    return ExitFailure;
}

// The output was written whole, or the failure is told.
int finish(std::FILE* out, std::FILE* err, int status) {
    return cli::Finish(ProgramName, out, err, status);
}

// Gives a value in the form that set accepts: flags as 0 or 1, numbers with '.' whatever the
// locale. A value that is not stored gives an empty text, just as a stored empty text does.
std::string stored(TRegistry& registry, const schema::ValueSpec& spec) {
    if (!registry.ValueExists(spec.name)) {
        return {};
    }
    try {
        switch (spec.kind) {
        case schema::Kind::Text: return registry.ReadString(spec.name);
        case schema::Kind::Flag: return registry.ReadBool(spec.name) ? "1" : "0";
        case schema::Kind::Integer: return std::to_string(registry.ReadInteger(spec.name));
        case schema::Kind::Real: return FloatToStrGeneral(registry.ReadFloat(spec.name), '.');
        }
    } catch (const Exception& e) {
        // The error takes the place of the value, so one entry that cannot be read does not cut
        // "list" short.
        return std::string("(") + e.what() + ")";
    }
    return {};
}

bool parseInteger(const std::string& text, std::int32_t& value) {
    // strtoll reads an empty text as 0 and stops at its end, which would look like a valid number.
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old error has to be wiped first.
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // "12x" stops at the x and is refused. 2147483648 fits a long long but is one above INT32_MAX,
    // so the range test catches it, and far longer numbers set errno.
    if (*end != '\0' || errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX) {
        return false;
    }
    value = static_cast<std::int32_t>(parsed);
    return true;
}

bool parseReal(const std::string& text, double& value) {
    // isfinite turns down an infinity or NaN, should the conversion yield one.
    return TryStrToFloat(text, value, '.') && std::isfinite(value);
}

// One checked NAME=VALUE. The spec is not owned; it points to the schema's entry, and the value
// stays text until store converts it.
struct Assignment {
    const schema::ValueSpec* spec;
    std::string value;
};

// Expects a value that set has already checked. The parse results are not looked at again here, so
// a text that does not parse would be stored as 0.
void store(TRegistry& registry, const Assignment& a) {
    switch (a.spec->kind) {
    case schema::Kind::Text: registry.WriteString(a.spec->name, a.value); break;
    case schema::Kind::Flag: registry.WriteBool(a.spec->name, a.value == "1"); break;
    case schema::Kind::Integer: {
        std::int32_t v = 0;
        parseInteger(a.value, v);
        registry.WriteInteger(a.spec->name, v);
        break;
    }
    case schema::Kind::Real: {
        double v = 0;
        parseReal(a.value, v);
        registry.WriteFloat(a.spec->name, v);
        break;
    }
    }
}

// Checks all arguments before it opens the registry, so one bad value among several leaves the
// file as it was. If a name is given twice, both are stored in order and the last one stands.
int set(const std::vector<std::string>& args, std::FILE* err) {
    if (args.empty()) {
        return usage(err, "set needs NAME=VALUE");
    }
    std::vector<Assignment> assignments;
    for (const std::string& arg : args) {
        // Splits at the first '=', so the value may hold more of them: "NAME=a=b" stores "a=b".
        // "NAME=" gives an empty value, which fits a text but no other kind.
        const std::size_t eq = arg.find('=');
        if (eq == std::string::npos) {
            return usage(err, "'" + arg + "' is not NAME=VALUE");
        }
        const std::string name = arg.substr(0, eq);
        const schema::ValueSpec* spec = schema::FindValue(name);
        if (spec == nullptr) {
            return usage(err, "'" + name + "' is not a Granolux setting (see 'list')");
        }
        Assignment a{spec, arg.substr(eq + 1)};
        // These two only receive the results of the trial parse; store parses the text again.
        std::int32_t integer = 0;
        double real = 0;
        const bool fits = spec->kind == schema::Kind::Text ||
                          (spec->kind == schema::Kind::Flag && (a.value == "0" || a.value == "1")) ||
                          (spec->kind == schema::Kind::Integer && parseInteger(a.value, integer)) ||
                          (spec->kind == schema::Kind::Real && parseReal(a.value, real));
        if (!fits) {
            return usage(err, "'" + a.value + "' is not a " + kindName(spec->kind) + " for " +
                                  spec->name);
        }
        assignments.push_back(a);
    }
    try {
        TRegistry registry;
        if (!schema::OpenForWriting(registry, RootKey::HKEY_CLASSES_ROOT)) {
            return failed(err, "cannot open the settings in " + RegistryFilePath());
        }
        // The bracket around the loop gathers the writes into the single replacement of the file
        // that Help promises.
        registry.BeginUpdate();
        for (const Assignment& a : assignments) {
            store(registry, a);
        }
        registry.EndUpdate();
    } catch (const std::exception& e) {
        return failed(err, e.what());
    }
    return ExitOk;
}

int port(const std::vector<std::string>& args, std::FILE* err) {
    if (args.empty() || args.size() > 2) {
        return usage(err, "port needs COMn and at most one device");
    }
    const std::string& com = args[0];
    // The match is exact and in capitals, so "com1" and "COM10" are both refused.
    if (com.size() != 4 || com.compare(0, 3, "COM") != 0 || com[3] < '1' || com[3] > '8') {
        return usage(err, "'" + com + "' is not COM1 ... COM8");
    }
    try {
        // The digit's distance from '0' is the port number: "COM3" gives 3. An empty device stands
        // for the standard one, so leaving it out and passing "" come to the same.
        SetPortDevicePath(com[3] - '0', args.size() == 2 ? args[1] : std::string());
    } catch (const std::exception& e) {
        return failed(err, e.what());
    }
    return ExitOk;
}

} // namespace

// Takes its streams as parameters and returns the exit status, so it can be called with other
// streams than the standard ones. argv must hold at least the program name.
int Main(int argc, char** argv, std::FILE* out, std::FILE* err) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Only a leading "--" is dropped. The next word is then taken as the command even if it starts
    // with a dash.
    if (!args.empty() && args[0] == "--") {
        args.erase(args.begin());
    } else if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fprintf(out, "%s\n%s", Usage, Help);
        return finish(out, err, ExitOk);
    } else if (!args.empty() && (args[0] == "--version" || args[0] == "-v" || args[0] == "-V")) {
        std::fprintf(out, "%s %s\n", ProgramName, ProjectVersion);
        return finish(out, err, ExitOk);
    } else if (!args.empty() && args[0].size() > 1 && args[0][0] == '-') {
        // Worded as every program words it.
        const cli::ParsedArguments parsed = cli::ParseArguments(
            {args[0]}, {{"--help", ""}, {"-h", ""}, {"--version", ""}, {"-v", ""}});
        // The shared parser is called only for its wording. If it finds nothing wrong with the
        // argument, it is still no option known here and is reported as such.
        return usage(err, parsed.error.empty() ? cli::UnknownOption(args[0]) : parsed.error);
    }
    if (args.empty()) {
        return usage(err, "no command given");
    }
    const std::string command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "set") {
        return set(rest, err);
    }
    if (command == "port") {
        return port(rest, err);
    }
    if (command != "list" && command != "get") {
        return usage(err, cli::UnknownCommand(command));
    }
    if ((command == "list" && !rest.empty()) || (command == "get" && rest.size() != 1)) {
        return usage(err, command == "list" ? "list takes no argument" : "get needs one NAME");
    }
    // Asked before reading, because settings that cannot be opened are shown below as empty values
    // with status 0. A damaged file would then look like one with nothing stored.
    const std::string problem = RegistryLoadProblem();
    if (!problem.empty()) {
        return failed(err, problem);
    }
    try {
        TRegistry registry;
        const bool open = schema::OpenForReading(registry, RootKey::HKEY_CLASSES_ROOT);
        if (command == "get") {
            const schema::ValueSpec* spec = schema::FindValue(rest[0]);
            if (spec == nullptr) {
                return usage(err, "'" + rest[0] + "' is not a Granolux setting (see 'list')");
            }
            // Prints a line even when nothing is stored, so a script always gets one line to read.
            std::fprintf(out, "%s\n", open ? stored(registry, *spec).c_str() : "");
        } else {
            for (const schema::ValueSpec& spec : schema::Values()) {
                // Three fields separated by tabs. A setting without a stored value keeps its line,
                // with the third field empty.
                std::fprintf(out, "%s\t%s\t%s\n", spec.name.c_str(), kindName(spec.kind),
                             open ? stored(registry, spec).c_str() : "");
            }
        }
    } catch (const std::exception& e) {
        return failed(err, e.what());
    }
    // The status is settled only after the output has been written, so a full disk or a failed
    // write does not pass as success.
    return finish(out, err, ExitOk);
}

} // namespace granolux::settingstool
