/*
 * Makes, checks and exports the weight log table from the command line, and hands the summary and
 * forecast commands on with their arguments. Main turns argv into strings, run picks the command
 * and checks its options, and the command's function returns the exit status, which goes through
 * cli::Finish. Check and Export read alike: ReadLayout gives the header, a RecordScanner walks the
 * records and a DamageReport tests each one, with finish called after the last. Results go to out,
 * damage and notes to err, so they never mix with exported CSV.
 */
#include "LogTableTool.h"

#include "core/SettingsSchema.h"
#include "core/UDF.h"
#include "platform/base/Ascii.h"
#include "platform/base/Calendar.h"
#include "platform/base/CodePage.h"
#include "platform/base/CommandLine.h"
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

// The limit is on the lines printed for one table; further damage is still counted and decides the
// exit status.
constexpr int ReportedDamage = 20;
constexpr const char* Program = ProgramName;

} // namespace

const char* const UsageLine =
    "usage: granolux-logtable create PATH\n"
    "       granolux-logtable check PATH\n"
    "       granolux-logtable export [--from DATE] [--to DATE] [--names] [--numbers]\n"
    "                                [--encoding utf-8|windows-1252] PATH\n"
    "       granolux-logtable summary PATH [--silo N]... [--from DATE] [--to DATE]"
    " [--threshold W]\n"
    "       granolux-logtable forecast PATH [--threshold W]\n"
    "       granolux-logtable -h | --help | -v | --version\n";

namespace {

void failure(std::FILE* err, const std::string& text) {
    cli::Message(Program, text, err);
}

// yyyy-mm-dd with a real day.
bool validDate(const std::string& text) {
    return ParseDate(text).has_value();
}


// The names given on the Setup screen; a silo without one keeps its number.
std::array<std::string, 9> siloNames() {
    // Nine places let the silo number be the index; place 0 stays empty. If the settings cannot be
    // opened all stay empty, and Export then keeps the numbers.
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
    // Reached by any byte not listed above, so the name is a label for the summary line, not a
    // sign that the version was recognised.
    default:
        return "FoxBASE/FoxPro";
    }
}

std::string trimBlanks(const std::string& value) {
    const auto first = value.find_first_not_of(' ');
    // Without this return an all-blank value would make substr start at npos and throw. For "  3 "
    // the first and the last non-blank are both at 2, which gives one character, "3".
    if (first == std::string::npos) {
        return {};
    }
    return value.substr(first, value.find_last_not_of(' ') - first + 1);
}

} // namespace

std::string TableToRead(const std::string& path, std::FILE* err) {
    const std::string found = dbf::FindTableFile(path);
    // Only a notice: reading goes on with the file found, and the exit status is not touched.
    if (found != path) {
        failure(err, "'" + path + "' is not there; reading '" + found +
                         "', whose name differs only in case");
    }
    return found;
}

int Create(const std::string& path, std::FILE* out, std::FILE* err) {
    // A std::exception from the table layer becomes one line on err and ExitFailure; the success
    // line is printed only when CreateTable has returned.
    try {
        dbf::CreateTable(path, dbf::LogTableFields());
    } catch (const std::exception& e) {
        failure(err, e.what());
        return ExitFailure;
    }
    std::fprintf(out, "%s: empty log table created\n", path.c_str());
    return ExitOk;
}

namespace {

// What check and export tell of a table's damage, on err with the program's name: the first
// lines in full, then how many more.
class DamageReport {
public:
    // Holds the layout by reference, so the layout must outlive the report. Faults in the header
    // are told right here, before a record is looked at.
    DamageReport(const dbf::Layout& layout, std::FILE* err)
        : layout_(layout), err_(err) {
        // Whole records past the count are what posts leave when they are cut off between
        // syncing the record and syncing the count (one per run cut off so, until a post
        // goes through): nothing is lost, the table reads them and corrects the count on its
        // next write. Their values are checked like all others.
        pastCount_ = layout.wholeRecords - static_cast<std::int64_t>(layout.headerRecordCount);
        // A header count of 100 with 97 whole records gives -3, which is damage: "3 records are
        // missing". With 102 whole records it gives 2, which only finish() mentions, as a note.
        if (!layout.countMatches() && pastCount_ <= 0) {
            damage("the header counts " + std::to_string(layout.headerRecordCount) +
                   " records but the file holds only " + std::to_string(layout.wholeRecords) +
                   " whole records: " + std::to_string(-pastCount_) +
                   (pastCount_ == -1 ? " record is missing" : " records are missing"));
        }
        // Starts at 1 for the deletion flag, the byte before the first field: fields of 8, 5 and 1
        // bytes need records of 15.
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
    }

    // index counts from zero, messages from one. Deleted records are tested like live ones, and a
    // record with several bad fields adds one finding for each, so damaged() counts findings, not
    // records.
    void record(std::int64_t index, const char* raw) {
        const std::string where = "record " + std::to_string(index + 1);
        if (raw[0] != '*' && raw[0] != ' ') {
            char flag[8];
            // Without the cast a byte from 0x80 up could be negative as a char and widen to
            // 0xFFFFFF80, which the buffer would cut off. One byte needs five places with the
            // closing null.
            std::snprintf(flag, sizeof flag, "0x%02X", static_cast<unsigned char>(raw[0]));
            damage(where + " has the deletion flag " + flag);
        }
        for (const auto& field : layout_.fields) {
            std::string why;
            if (!dbf::StoredValueValid(field, raw + field.offset, &why)) {
                damage(where + ", field '" + field.name + "': " + why);
            }
        }
    }

    // After the last record: the count of what was not shown, and the notes.
    void finish() {
        // With 25 findings, 20 have been printed by damage() and this line says "5 more".
        if (damaged_ > ReportedDamage) {
            cli::Message(Program, "damage: " + std::to_string(damaged_ - ReportedDamage) + " more",
                         err_);
        }
        // The notes from here on do not go through damage(), so an unfinished write alone leaves
        // the status at ExitOk.
        if (pastCount_ > 0) {
            cli::Message(Program,
                         "note: " + std::to_string(pastCount_) +
                             " whole record(s) after the " +
                             std::to_string(layout_.headerRecordCount) +
                             " that the header counts (unfinished writes; the count is "
                             "corrected on the next write)",
                         err_);
        }
        if (layout_.tailBytes > 0 && !layout_.endMarker) {
            cli::Message(Program,
                         "note: " + std::to_string(layout_.tailBytes) +
                             " bytes after the last record (an unfinished write)",
                         err_);
        }
    }

    long long damaged() const { return damaged_; }

private:
    void damage(const std::string& text) {
        if (++damaged_ <= ReportedDamage) {
            cli::Message(Program, "damage: " + text, err_);
        }
    }

    const dbf::Layout& layout_;
    std::FILE* err_;
    std::int64_t pastCount_ = 0;
    long long damaged_ = 0;
};

} // namespace

int Check(const std::string& given, std::FILE* out, std::FILE* err) {
    try {
        const std::string path = TableToRead(given, err);
        dbf::ReadOnlyFile file(path);
        const dbf::Layout layout = dbf::ReadLayout(file.fd(), path);
        {
            // The table layer must open it too (shapelib reads the same header).
            TTable table;
            // Set before Open, so that the check opens the table for reading only. An exception
            // from Open ends the check with its message and ExitFailure.
            table.setReadOnly(true);
            table.setTableName(path);
            table.Open();
        }
        DamageReport report(layout, err);
        long long live = 0;
        long long deleted = 0;
        // Given the whole records in the file, not the header's count, so records that the count
        // does not cover yet are read and tested too. Export does the same.
        dbf::RecordScanner scan(file.fd(), layout, layout.wholeRecords, 0, path);
        while (const char* raw = scan.next()) {
            // The conditional picks the counter to raise. Any flag other than '*' counts as live,
            // also one that record() reports as damage.
            ++(raw[0] == '*' ? deleted : live);
            report.record(scan.record(), raw);
        }
        report.finish();
        std::fprintf(out, "%s: %s table, %zu fields, %lld records (%lld live, %lld deleted)%s\n",
                     path.c_str(), versionName(layout.version).c_str(), layout.fields.size(),
                     live + deleted, live, deleted, report.damaged() == 0 ? "" : ", damaged");
        return report.damaged() == 0 ? ExitOk : ExitFailure;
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
        // Every record is written as stored; damage is told as check tells it, and the
        // status says it.
        DamageReport report(layout, err);
        // Stored texts are Windows-1252 bytes.
        auto encoded = [&options](const std::string& stored) {
            // Applied to field names and values alike; with Windows-1252 asked for, the stored
            // bytes go out unchanged.
            return options.windows1252 ? stored : Cp1252ToUtf8(stored);
        };
        // Columns by their names as the program writes them, any case.
        std::size_t dateColumn = layout.fields.size();
        // fields.size() stands for "no such column": no index in the loops below equals it, so
        // without a silo or weight column --names and --numbers simply change nothing.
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
        // Only choosing by date cannot do without its column. This is thrown before the heading is
        // written, so out stays empty.
        if (byDate && dateColumn == layout.fields.size()) {
            throw EDatabaseError("Table '" + path + "' has no field Date to choose by");
        }
        std::array<std::string, 9> names;
        if (options.names) {
            names = siloNames();
            // The names are UTF-8; in the table's code page they go as it holds them.
            for (std::string& name : names) {
                std::string bytes;
                // All names are tried, also those of silos that do not occur in the table, and
                // before the first output, so a refusal leaves no half-written CSV.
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
            // Tested before deleted and out-of-range records are skipped, so damage in a record
            // that is not exported still counts.
            report.record(scan.record(), raw);
            if (raw[0] == '*') {
                continue;
            }
            if (byDate) {
                const auto& field = layout.fields[dateColumn];
                // Dates are compared as text, which works because yyyy-mm-dd sorts in date order.
                // Both ends are included: with --to 2024-03-31 a record of that day is kept and
                // one of 2024-04-01 skipped.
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
                    // A stored " 3" is trimmed to "3" and takes names[3]. "0", "9", "12" or a silo
                    // without a name keeps the stored text, blanks included.
                    if (trimmed.size() == 1 && trimmed[0] >= '1' && trimmed[0] <= '8' &&
                        !names[static_cast<std::size_t>(trimmed[0] - '0')].empty()) {
                        // Taken as it is: the name is already in the output's encoding, and
                        // encoded() would convert it a second time.
                        value = names[static_cast<std::size_t>(trimmed[0] - '0')];
                    }
                } else if (i == weightColumn && options.numbers) {
                    // The one number rule of the reports: "-   3.5" is -3.5, "  12,5" no number.
                    value = WeightFieldText(value);
                }
                AppendCsvField(line, value);
            }
            line += "\r\n";
            // A short write ends the loop at once; records after it are neither written nor
            // tested.
            if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) {
                break; // told by the caller, which checks every output
            }
        }
        report.finish();
        return report.damaged() == 0 ? ExitOk : ExitFailure;
    } catch (const std::exception& e) {
        failure(err, e.what());
        return ExitFailure;
    }
}

namespace {

const std::vector<cli::OptionSpec> HelpOptions = {{"--help", ""}, {"-h", ""}};
const cli::OptionSpec FromOption{"--from", "a date yyyy-mm-dd"};
const cli::OptionSpec ToOption{"--to", "a date yyyy-mm-dd"};
const cli::OptionSpec EncodingOption{"--encoding", "utf-8 or windows-1252"};

std::vector<cli::OptionSpec> withHelp(std::vector<cli::OptionSpec> specs) {
    specs.insert(specs.end(), HelpOptions.begin(), HelpOptions.end());
    return specs;
}

int help(std::FILE* out) {
    std::fprintf(out,
                 "%s"
                 "\n"
                 "Makes, checks and exports Granolux's weight log table LOG.DBF.\n"
                 "  create    make an empty log table (Date, Time, Silo, weight)\n"
                 "  check     read the whole table, report its records and any damage\n"
                 "  export    write the live records as CSV to standard output\n"
                 "            --from DATE, --to DATE  only the records of these days\n"
                 "                                    (yyyy-mm-dd, both included)\n"
                 "            --names    silo names from the settings instead of numbers\n"
                 "            --numbers  weights as numbers, without the scale's blanks\n"
                 "            --encoding utf-8|windows-1252  the bytes written (default\n"
                 "                       utf-8; windows-1252 for old spreadsheets)\n"
                 "  summary   each silo's figures a day as CSV\n"
                 "            --silo N   only this silo (1 to 8; repeatable)\n"
                 "            --from DATE, --to DATE  only these days\n"
                 "            --threshold W  rises below W are scale noise (default 10)\n"
                 "  forecast  each silo's use a day and when it runs low and empty\n"
                 "            --threshold W  as for summary\n"
                 "\n"
                 "  -h, --help     show this help and exit\n"
                 "  -v, --version  show the version and exit\n"
                 "Options take their value as --from DATE or --from=DATE; -- ends the options.\n"
                 "\n"
                 "Exit status: 0 fine, 1 damage found or the table could not be made,\n"
                 "read or written, 2 usage error. See granolux-logtable(1).\n",
                 UsageLine);
    return ExitOk;
}

// Returns the exit status. Help and version are answered first. For create, check and export the
// options are then checked in full before a table is touched, so a usage error creates or reads no
// file.
int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    if (args.empty()) {
        return cli::UsageError(Program, "a command is needed", UsageLine, err);
    }
    const std::string command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        return help(out);
    }
    if (command == "--version" || command == "-v") {
        std::fprintf(out, "%s %s\n", Program, GRANOLUX_VERSION);
        return ExitOk;
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // These two parse their own arguments, so only a help request is answered here. The search
    // ends at "--", after which "--help" is no longer an option.
    if (command == "summary" || command == "forecast") {
        for (const std::string& arg : rest) {
            if (arg == "--") {
                break;
            }
            if (arg == "--help" || arg == "-h") {
                return help(out);
            }
        }
        return command == "summary" ? Summary(rest, out, err) : Forecast(rest, out, err);
    }
    if (command.size() > 1 && command[0] == '-') {
        // Not one of the options above: worded as every program words it.
        const cli::ParsedArguments parsed = cli::ParseArguments(
            {command}, {{"--help", ""}, {"-h", ""}, {"--version", ""}, {"-v", ""}});
        // An error either way: if the parser has no complaint of its own, the option is told as
        // unknown.
        return cli::UsageError(Program,
                               parsed.error.empty() ? cli::UnknownOption(command) : parsed.error,
                               UsageLine, err);
    }
    if (command != "create" && command != "check" && command != "export") {
        return cli::UsageError(Program, cli::UnknownCommand(command), UsageLine, err);
    }
    std::vector<cli::OptionSpec> specs;
    if (command == "export") {
        // Only export adds options; create and check are left with the help options, so --from
        // after check is refused by the parser.
        specs = {FromOption, ToOption, {"--names", ""}, {"--numbers", ""}, EncodingOption};
    }
    const cli::ParsedArguments parsed = cli::ParseArguments(rest, withHelp(specs), command);
    if (!parsed.error.empty()) {
        return cli::UsageError(Program, parsed.error, UsageLine, err);
    }
    ExportOptions options;
    // Taken in the parser's order; the first bad value or help request ends the run.
    for (const auto& [name, value] : parsed.options) {
        if (name == "--help" || name == "-h") {
            return help(out);
        }
        if (name == "--from" || name == "--to") {
            if (!validDate(value)) {
                return cli::UsageError(Program, cli::BadValue(name, FromOption.value, value),
                                       UsageLine, err);
            }
            (name == "--from" ? options.from : options.to) = value;
        } else if (name == "--encoding") {
            // Lower case first, so "UTF-8" and "Windows-1252" pass as well; the short forms cp1252
            // and utf8 are accepted too.
            const std::string encoding = AsciiLower(value);
            if (encoding == "windows-1252" || encoding == "cp1252") {
                options.windows1252 = true;
            } else if (encoding == "utf-8" || encoding == "utf8") {
                options.windows1252 = false;
            } else {
                return cli::UsageError(Program, cli::BadValue(name, EncodingOption.value, value),
                                       UsageLine, err);
            }
        } else if (name == "--names") {
            options.names = true;
        } else if (name == "--numbers") {
            options.numbers = true;
        }
    }
    // Tested after the options, so that "check --help" needs no path.
    if (parsed.positional.empty()) {
        return cli::UsageError(Program, command + " needs the path of the log table", UsageLine,
                               err);
    }
    if (parsed.positional.size() > 1) {
        return cli::UsageError(Program, cli::UnexpectedArgument(parsed.positional[1]), UsageLine,
                               err);
    }
    // Compared as text, as in Export. Equal dates pass and mean a single day.
    if (!options.from.empty() && !options.to.empty() && options.from > options.to) {
        return cli::UsageError(Program, "--from " + options.from + " is after --to " + options.to,
                               UsageLine, err);
    }
    const std::string& path = parsed.positional[0];
    if (command == "create") {
        return Create(path, out, err);
    }
    if (command == "check") {
        return Check(path, out, err);
    }
    return Export(path, out, err, options);
}

} // namespace

int Main(int argc, char** argv, std::FILE* out, std::FILE* err) {
    // Skips the program's name. With argc 0 there is none, and starting at argv + 1 would put the
    // start behind the end.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // run() has returned before Finish is entered, so Finish gets its status after the command has
    // written its output.
    return cli::Finish(Program, out, err, run(args, out, err));
}

} // namespace granolux::logtable
