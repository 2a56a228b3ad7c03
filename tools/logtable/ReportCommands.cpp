// granolux-logtable summary and forecast: the Reports window's daily table and forecast for
// scripts, from the same summary (and the same cache) as the window.
#include "LogTableTool.h"

#include "core/SettingsSchema.h"
#include "platform/base/CommandLine.h"
#include "platform/registry/Registry.h"
#include "reports/ReportData.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace granolux::logtable {
namespace {

// Both arrays are indexed by silo number minus one, unlike the array in siloNames. What was not
// found stays an empty string.
struct SiloSettings {
    std::array<std::string, reports::SiloCount> names;
    std::array<std::string, reports::SiloCount> lowLevels;
};

// The silo names and low levels of the program's settings file, when there is one; a file
// that cannot be read gives none (the figures do not depend on them).
SiloSettings readSiloSettings() {
    SiloSettings s;
    TRegistry registry;
    if (!schema::OpenForReading(registry, RootKey::HKEY_CLASSES_ROOT)) {
        return s;
    }
    try {
        for (int n = 1; n <= reports::SiloCount; ++n) {
            const auto i = static_cast<std::size_t>(n - 1);
            s.names[i] = registry.ReadString(schema::SiloValue(n, schema::SiloField::Name));
            s.lowLevels[i] = registry.ReadString(schema::SiloValue(n, schema::SiloField::LowLevel));
        }
    } catch (const std::exception&) {
        return SiloSettings{};
    }
    return s;
}

bool write(const std::string& text, std::FILE* out) {
    // A failure is told once all is written (see Main), as for every command.
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

// Starts with the values that hold when an option is absent; parse overwrites only what is given.
// The threshold starts from the one in BuildOptions, so the default is kept in one place.
struct Arguments {
    std::string path;
    std::vector<int> silos;
    int from = 0;
    int to = 10000000;
    double noise = reports::BuildOptions{}.threshold;
};

constexpr const char* DateValue = "a date yyyy-mm-dd";
constexpr const char* SiloValue = "a silo number 1 to 8";
constexpr const char* WeightValue = "a weight of 0 or more";

// 0, or 2 after saying what is wrong. The silo and date options only where ranged.
int parse(const std::vector<std::string>& args, const char* command, bool ranged,
          Arguments& parsed, std::FILE* err) {
    std::vector<cli::OptionSpec> specs = {{"--threshold", WeightValue}};
    if (ranged) {
        specs.push_back({"--silo", SiloValue});
        specs.push_back({"--from", DateValue});
        specs.push_back({"--to", DateValue});
    }
    const cli::ParsedArguments split = cli::ParseArguments(args, specs, command);
    auto usage = [err](const std::string& text) {
        return cli::UsageError(ProgramName, text, UsageLine, err);
    };
    if (!split.error.empty()) {
        return usage(split.error);
    }
    for (const auto& [name, v] : split.options) {
        if (name == "--silo") {
            if (v.size() != 1 || v[0] < '1' || v[0] > '8') {
                return usage(cli::BadValue(name, SiloValue, v));
            }
            parsed.silos.push_back(v[0] - '0');
        } else if (name == "--from" || name == "--to") {
            const auto day = reports::ParseDate(v);
            if (!day) {
                return usage(cli::BadValue(name, DateValue, v));
            }
            (name == "--from" ? parsed.from : parsed.to) = *day;
        } else if (name == "--threshold") {
            if (!reports::ParseWeight(v.data(), v.size(), parsed.noise) || parsed.noise < 0) {
                return usage(cli::BadValue(name, WeightValue, v));
            }
        }
    }
    if (split.positional.empty()) {
        return usage(std::string(command) + " needs the path of the log table");
    }
    if (split.positional.size() > 1) {
        return usage(cli::UnexpectedArgument(split.positional[1]));
    }
    if (parsed.from > parsed.to) {
        // As export refuses it: an empty table would pass for a range without readings.
        return usage("--from " + reports::DateText(parsed.from) + " is after --to " +
                     reports::DateText(parsed.to));
    }
    parsed.path = TableToRead(split.positional[0], err);
    return 0;
}

// The figures go on without the cache; why it could not be kept is said once, on err.
reports::Summary build(const Arguments& parsed, std::FILE* err) {
    reports::BuildOptions options;
    options.threshold = parsed.noise;
    reports::BuildResult result = reports::BuildSummary(parsed.path, options);
    if (!result.cacheWarning.empty()) {
        std::fprintf(err, "%s: %s\n", ProgramName, result.cacheWarning.c_str());
    }
    return std::move(result.summary);
}

} // namespace

int Summary(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    Arguments parsed;
    if (const int code = parse(args, "summary", true, parsed, err); code != 0) {
        return code;
    }
    if (parsed.silos.empty()) {
        parsed.silos = {1, 2, 3, 4, 5, 6, 7, 8};
    }
    try {
        const reports::Summary summary = build(parsed, err);
        if (summary.leftOut.total() > 0) {
            std::fprintf(err, "%s: %s\n", ProgramName, summary.leftOut.text().c_str());
        }
        const std::string csv = reports::DailyCsv(
            reports::DailyFigures(summary, parsed.silos, parsed.from, parsed.to),
            readSiloSettings().names);
        return write(csv, out) ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(err, "%s: %s\n", ProgramName, e.what());
        return 1;
    }
}

int Forecast(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    Arguments parsed;
    if (const int code = parse(args, "forecast", false, parsed, err); code != 0) {
        return code;
    }
    try {
        const reports::Summary summary = build(parsed, err);
        const SiloSettings settings = readSiloSettings();
        std::vector<reports::Forecast> rows;
        for (int n = 1; n <= reports::SiloCount; ++n) {
            if (summary.silo(n).seen) {
                rows.push_back(reports::MakeForecast(
                    summary, n,
                    reports::SettingNumber(settings.lowLevels[static_cast<std::size_t>(n - 1)]),
                    reports::LocalWallNow()));
            }
        }
        return write(reports::ForecastCsv(rows, settings.names), out) ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(err, "%s: %s\n", ProgramName, e.what());
        return 1;
    }
}

} // namespace granolux::logtable
