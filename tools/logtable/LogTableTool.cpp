#include "LogTableTool.h"

#include "core/SettingsSchema.h"
#include "core/UDF.h"
#include "platform/base/Ascii.h"
#include "platform/base/Calendar.h"
#include "platform/base/CodePage.h"
#include "platform/base/Csv.h"
#include "platform/dbase/CreateTable.h"
#include "platform/dbase/DatabaseError.h"
#include "platform/dbase/DbfLayout.h"
#include "platform/dbase/FieldCodec.h"
#include "platform/dbase/ReadOnlyFile.h"
#include "platform/dbase/RecordScanner.h"
#include "platform/dbase/Table.h"
#include "platform/dbase/TableStorage.h"

#include "platform/registry/Registry.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace granolux::logtable {
namespace {

constexpr int ReportedDamage = 20;
constexpr const char* Program = ProgramName;

constexpr const char* UsageLine =
    "usage: granolux-logtable create PATH\n"
    "       granolux-logtable check PATH\n"
    "       granolux-logtable export [--from DATE] [--to DATE] [--names] [--numbers]\n"
    "                                [--encoding utf-8|windows-1252] PATH\n"
    "       granolux-logtable summary PATH [--silo N]... [--from DATE] [--to DATE]"
    " [--threshold W]\n"
    "       granolux-logtable forecast PATH [--threshold W]\n"
    "       granolux-logtable --help | --version\n";

void failure(std::FILE* err, const std::string& text) {
    std::fprintf(err, "%s: %s\n", Program, text.c_str());
}

int usageError(std::FILE* err, const std::string& text) {
    failure(err, text);
    std::fputs(UsageLine, err);
    return ExitUsage;
}

// yyyy-mm-dd with a real day.
bool validDate(const std::string& text) {
    return ParseDate(text).has_value();
}


// The names given on the Setup screen; a silo without one keeps its number.
std::array<std::string, 9> siloNames() {
    std::array<std::string, 9> names;
    TRegistry registry;
    if (!schema::OpenForReading(registry, RootKey::HKEY_CLASSES_ROOT)) {
        return names;
    }
    for (int n = 1; n <= 8; ++n) {
        names[static_cast<std::size_t>(n)] =
            registry.ReadString(schema::SiloValue(n, schema::SiloField::Name));
    }
    return names;
}

std::string versionName(std::uint8_t version) {
    switch (version) {
    case 0x03:
    case 0x83:
        return "dBase III";
    case 0x04:
    case 0x8B:
    case 0x8E:
    case 0x43:
    case 0x63:
    case 0xCB:
        return "dBase IV";
    case 0x05:
        return "dBase V";
    case 0x30:
    case 0x31:
    case 0x32:
        return "Visual FoxPro";
    default:
        return "FoxBASE/FoxPro";
    }
}

std::string trimBlanks(const std::string& value) {
    const auto first = value.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return value.substr(first, value.find_last_not_of(' ') - first + 1);
}

} // namespace

std::string TableToRead(const std::string& path, std::FILE* err) {
    const std::string found = dbf::FindTableFile(path);
    if (found != path) {
        failure(err, "'" + path + "' is not there; reading '" + found +
                         "', whose name differs only in case");
    }
    return found;
}

int Create(const std::string& path, std::FILE* out, std::FILE* err) {
    try {
        dbf::CreateTable(path, dbf::LogTableFields());
    } catch (const std::exception& e) {
        failure(err, e.what());
        return ExitFailure;
    }
    std::fprintf(out, "%s: empty log table created\n", path.c_str());
    return ExitOk;
}

int Check(const std::string& given, std::FILE* out, std::FILE* err) {
    try {
        const std::string path = TableToRead(given, err);
        dbf::ReadOnlyFile file(path);
        const dbf::Layout layout = dbf::ReadLayout(file.fd(), path);
        {
            // The table layer must open it too (shapelib reads the same header).
            TTable table;
            table.setReadOnly(true);
            table.setTableName(path);
            table.Open();
        }
        long long damaged = 0;
        auto damage = [&](const std::string& text) {
            if (++damaged <= ReportedDamage) {
                std::fprintf(out, "damage: %s\n", text.c_str());
            }
        };
        // Whole records past the count are what posts leave when they are cut off between
        // syncing the record and syncing the count (one per run cut off so, until a post goes
        // through): nothing is lost, the table reads them and corrects the count on its next
        // write. Their values are checked below like all others.
        const std::int64_t pastCount =
            layout.wholeRecords - static_cast<std::int64_t>(layout.headerRecordCount);
        const bool unfinishedPost = pastCount > 0;
        if (!layout.countMatches() && !unfinishedPost) {
            damage("the header counts " + std::to_string(layout.headerRecordCount) +
                   " records but the file holds only " + std::to_string(layout.wholeRecords) +
                   " whole records: " + std::to_string(-pastCount) +
                   (pastCount == -1 ? " record is missing" : " records are missing"));
        }
        int need = 1;
        for (const auto& field : layout.fields) {
            need += field.width;
        }
        if (layout.recordLength != need) {
            damage("the header gives records of " + std::to_string(layout.recordLength) +
                   " bytes but the fields make " + std::to_string(need));
        }
        if (!layout.headerFitsFields) {
            damage("the header length (" + std::to_string(layout.headerLength) +
                   " bytes) does not match its " + std::to_string(layout.fields.size()) +
                   " fields");
        }
        long long live = 0;
        long long deleted = 0;
        dbf::RecordScanner scan(file.fd(), layout, layout.wholeRecords, 0, path);
        while (const char* raw = scan.next()) {
            const std::string where = "record " + std::to_string(scan.record() + 1);
            if (raw[0] == '*') {
                ++deleted;
            } else {
                ++live;
                if (raw[0] != ' ') {
                    char flag[8];
                    std::snprintf(flag, sizeof flag, "0x%02X", static_cast<unsigned char>(raw[0]));
                    damage(where + " has the deletion flag " + flag);
                }
            }
            for (const auto& field : layout.fields) {
                std::string why;
                if (!dbf::StoredValueValid(field, raw + field.offset, &why)) {
                    damage(where + ", field '" + field.name + "': " + why);
                }
            }
        }
        if (damaged > ReportedDamage) {
            std::fprintf(out, "damage: %lld more\n", damaged - ReportedDamage);
        }
        if (unfinishedPost) {
            std::fprintf(out,
                         "note: %lld whole record(s) after the %lld that the header counts "
                         "(unfinished writes; the count is corrected on the next write)\n",
                         static_cast<long long>(pastCount),
                         static_cast<long long>(layout.headerRecordCount));
        }
        if (layout.tailBytes > 0 && !layout.endMarker) {
            std::fprintf(out, "note: %lld bytes after the last record (an unfinished write)\n",
                         static_cast<long long>(layout.tailBytes));
        }
        std::fprintf(out, "%s: %s table, %zu fields, %lld records (%lld live, %lld deleted)%s\n",
                     path.c_str(), versionName(layout.version).c_str(), layout.fields.size(),
                     live + deleted, live, deleted, damaged == 0 ? "" : ", damaged");
        return damaged == 0 ? ExitOk : ExitFailure;
    } catch (const std::exception& e) {
        failure(err, e.what());
        return ExitFailure;
    }
}

int Export(const std::string& given, std::FILE* out, std::FILE* err,
           const ExportOptions& options) {
    try {
        const std::string path = TableToRead(given, err);
        dbf::ReadOnlyFile file(path);
        const dbf::Layout layout = dbf::ReadLayout(file.fd(), path);
        if (!layout.countMatches()) {
            failure(err, dbf::CountMismatchText(layout, path));
        }
        // Stored texts are Windows-1252 bytes.
        auto encoded = [&options](const std::string& stored) {
            return options.windows1252 ? stored : Cp1252ToUtf8(stored);
        };
        // Columns by their names as the program writes them, any case.
        std::size_t dateColumn = layout.fields.size();
        std::size_t siloColumn = layout.fields.size();
        std::size_t weightColumn = layout.fields.size();
        std::string line;
        for (std::size_t i = 0; i < layout.fields.size(); ++i) {
            if (i > 0) {
                line += ',';
            }
            const std::string& name = layout.fields[i].name;
            if (EqualsNoCase(name, dbf::LogDateField)) {
                dateColumn = i;
            } else if (EqualsNoCase(name, dbf::LogSiloField)) {
                siloColumn = i;
            } else if (EqualsNoCase(name, dbf::LogWeightField)) {
                weightColumn = i;
            }
            AppendCsvField(line, encoded(layout.fields[i].name));
        }
        const bool byDate = !options.from.empty() || !options.to.empty();
        if (byDate && dateColumn == layout.fields.size()) {
            throw EDatabaseError("Table '" + path + "' has no field Date to choose by");
        }
        std::array<std::string, 9> names;
        if (options.names) {
            names = siloNames();
            // The names are UTF-8; in the table's code page they go as it holds them.
            for (std::string& name : names) {
                std::string bytes;
                if (options.windows1252 && !Utf8ToCp1252(name, bytes)) {
                    failure(err, "The silo name '" + name +
                                     "' cannot be written in Windows-1252 (export it without "
                                     "--encoding windows-1252)");
                    return ExitFailure;
                }
                if (options.windows1252) {
                    name = bytes;
                }
            }
        }
        line += "\r\n";
        std::fwrite(line.data(), 1, line.size(), out);
        dbf::RecordScanner scan(file.fd(), layout, layout.wholeRecords, 0, path);
        while (const char* raw = scan.next()) {
            if (raw[0] == '*') {
                continue;
            }
            if (byDate) {
                const auto& field = layout.fields[dateColumn];
                const std::string date = dbf::DecodeField(field, raw + field.offset);
                // Records without a date are outside every range.
                if (date.empty() || (!options.from.empty() && date < options.from) ||
                    (!options.to.empty() && date > options.to)) {
                    continue;
                }
            }
            line.clear();
            for (std::size_t i = 0; i < layout.fields.size(); ++i) {
                if (i > 0) {
                    line += ',';
                }
                const auto& field = layout.fields[i];
                std::string value = encoded(dbf::DecodeField(field, raw + field.offset));
                if (i == siloColumn && options.names) {
                    const std::string trimmed = trimBlanks(value);
                    if (trimmed.size() == 1 && trimmed[0] >= '1' && trimmed[0] <= '8' &&
                        !names[static_cast<std::size_t>(trimmed[0] - '0')].empty()) {
                        value = names[static_cast<std::size_t>(trimmed[0] - '0')];
                    }
                } else if (i == weightColumn && options.numbers) {
                    // The one number rule of the reports: "-   3.5" is -3.5, "  12,5" no number.
                    value = WeightFieldText(value);
                }
                AppendCsvField(line, value);
            }
            line += "\r\n";
            if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) {
                break;
            }
        }
        if (std::fflush(out) != 0 || std::ferror(out)) {
            failure(err, std::string("Cannot write the export: ") + std::strerror(errno));
            return ExitFailure;
        }
        return ExitOk;
    } catch (const std::exception& e) {
        failure(err, e.what());
        return ExitFailure;
    }
}

int Main(int argc, char** argv, std::FILE* out, std::FILE* err) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty()) {
        return usageError(err, "a command is needed");
    }
    const std::string command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fprintf(out,
                     "%s"
                     "\n"
                     "Makes, checks and exports Granolux's weight log table LOG.DBF.\n"
                     "  create  make an empty log table (Date, Time, Silo, weight)\n"
                     "  check   read the whole table, report its records and any damage\n"
                     "  export  write the live records as CSV to standard output\n"
                     "          --from DATE, --to DATE  only the records of these days\n"
                     "                                  (yyyy-mm-dd, both included)\n"
                     "          --names    silo names from the settings instead of numbers\n"
                     "          --numbers  weights as numbers, without the scale's blanks\n"
                     "          --encoding utf-8|windows-1252  the bytes written (default\n"
                     "                     utf-8; windows-1252 for old spreadsheets)\n"
                     "  summary   each silo's figures a day as CSV\n"
                     "  forecast  each silo's use a day and when it runs low and empty\n"
                     "\n"
                     "Exit status: 0 fine, 1 damage found or the table could not be made,\n"
                     "read or written, 2 usage error. See granolux-logtable(1).\n",
                     UsageLine);
        return ExitOk;
    }
    if (command == "--version") {
        std::fprintf(out, "%s %s\n", Program, GRANOLUX_VERSION);
        return ExitOk;
    }
    if (command == "summary" || command == "forecast") {
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        return command == "summary" ? Summary(rest, out, err) : Forecast(rest, out, err);
    }
    if (command != "create" && command != "check" && command != "export") {
        return usageError(err, "unknown command '" + command + "'");
    }
    ExportOptions options;
    std::vector<std::string> paths;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (command == "export" && (arg == "--from" || arg == "--to")) {
            if (i + 1 >= args.size()) {
                return usageError(err, arg + " needs a date (yyyy-mm-dd)");
            }
            const std::string& date = args[++i];
            if (!validDate(date)) {
                return usageError(err, arg + " needs a date (yyyy-mm-dd), not '" + date + "'");
            }
            (arg == "--from" ? options.from : options.to) = date;
        } else if (command == "export" && arg == "--names") {
            options.names = true;
        } else if (command == "export" && arg == "--numbers") {
            options.numbers = true;
        } else if (command == "export" && arg == "--encoding") {
            if (i + 1 >= args.size()) {
                return usageError(err, arg + " needs utf-8 or windows-1252");
            }
            const std::string encoding = AsciiLower(args[++i]);
            if (encoding == "windows-1252" || encoding == "cp1252") {
                options.windows1252 = true;
            } else if (encoding == "utf-8" || encoding == "utf8") {
                options.windows1252 = false;
            } else {
                return usageError(err, arg + " needs utf-8 or windows-1252, not '" + args[i] + "'");
            }
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
            return usageError(err, "unknown option '" + arg + "' for " + command);
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.size() != 1) {
        return usageError(err, command + " needs one PATH");
    }
    if (!options.from.empty() && !options.to.empty() && options.from > options.to) {
        return usageError(err, "--from " + options.from + " is after --to " + options.to);
    }
    const std::string& path = paths[0];
    if (command == "create") {
        return Create(path, out, err);
    }
    if (command == "check") {
        return Check(path, out, err);
    }
    return Export(path, out, err, options);
}

} // namespace granolux::logtable
