// granolux-logtable summary and forecast: the Reports window's daily table and forecast for
// scripts, from the same summary (and the same cache) as the window.
#include "LogTableTool.h"

#include "core/SettingsSchema.h"
#include "platform/registry/Registry.h"
#include "reports/ReportData.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace granolux::logtable {
namespace {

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

bool write(const std::string& text, std::FILE* out, std::FILE* err) {
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
        std::fprintf(err, "%s: cannot write the output: %s\n", ProgramName, std::strerror(errno));
        return false;
    }
    return true;
}

struct Arguments {
    std::string path;
    std::vector<int> silos;
    int from = 0;
    int to = 10000000;
    double noise = reports::BuildOptions{}.threshold;
};

// 0, or 2 after saying what is wrong. The silo and date options only where ranged.
int parse(const std::vector<std::string>& args, const char* command, bool ranged,
          Arguments& parsed, std::FILE* err) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (ranged && a == "--silo" && hasValue) {
            const std::string& v = args[++i];
            if (v.size() != 1 || v[0] < '1' || v[0] > '8') {
                std::fprintf(err, "%s: --silo takes a silo number 1 to 8, not '%s'\n",
                             ProgramName, v.c_str());
                return 2;
            }
            parsed.silos.push_back(v[0] - '0');
        } else if (ranged && (a == "--from" || a == "--to") && hasValue) {
            const std::string& v = args[++i];
            const auto day = reports::ParseDate(v);
            if (!day) {
                std::fprintf(err, "%s: %s takes a date yyyy-mm-dd, not '%s'\n", ProgramName,
                             a.c_str(), v.c_str());
                return 2;
            }
            (a == "--from" ? parsed.from : parsed.to) = *day;
        } else if (a == "--threshold" && hasValue) {
            const std::string& v = args[++i];
            if (!reports::ParseWeight(v.data(), v.size(), parsed.noise) || parsed.noise < 0) {
                std::fprintf(err, "%s: --threshold takes a weight of 0 or more, not '%s'\n",
                             ProgramName, v.c_str());
                return 2;
            }
        } else if (parsed.path.empty() && !a.empty() && a[0] != '-') {
            parsed.path = TableToRead(a, err);
        } else {
            std::fprintf(err, "%s: %s: unexpected argument '%s'\n", ProgramName, command,
                         a.c_str());
            return 2;
        }
    }
    if (parsed.path.empty()) {
        std::fprintf(err, "%s: %s needs the path of the log table\n", ProgramName, command);
        return 2;
    }
    if (parsed.from > parsed.to) {
        // As export refuses it: an empty table would pass for a range without readings.
        std::fprintf(err, "%s: --from %s is after --to %s\n", ProgramName,
                     reports::DateText(parsed.from).c_str(), reports::DateText(parsed.to).c_str());
        return 2;
    }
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
        return write(csv, out, err) ? 0 : 1;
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
        return write(reports::ForecastCsv(rows, settings.names), out, err) ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(err, "%s: %s\n", ProgramName, e.what());
        return 1;
    }
}

} // namespace granolux::logtable
