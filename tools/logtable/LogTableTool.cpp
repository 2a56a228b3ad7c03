#include "LogTableTool.h"

#include "platform/base/Csv.h"
#include "platform/dbase/CreateTable.h"
#include "platform/dbase/DatabaseError.h"
#include "platform/dbase/DbfLayout.h"
#include "platform/dbase/FieldCodec.h"
#include "platform/dbase/ReadOnlyFile.h"
#include "platform/dbase/RecordScanner.h"
#include "platform/dbase/Table.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace granolux::logtable {
namespace {

constexpr int ReportedDamage = 20;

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

} // namespace

int Create(const std::string& path, std::FILE* out, std::FILE* err) {
    try {
        dbf::CreateTable(path, dbf::LogTableFields());
    } catch (const std::exception& e) {
        std::fprintf(err, "%s\n", e.what());
        return 1;
    }
    std::fprintf(out, "%s: empty log table created\n", path.c_str());
    return 0;
}

int Check(const std::string& path, std::FILE* out, std::FILE* err) {
    try {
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
                   " records but the file holds " + std::to_string(layout.wholeRecords) +
                   " whole records");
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
        return damaged == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(err, "%s\n", e.what());
        return 1;
    }
}

int Export(const std::string& path, std::FILE* out, std::FILE* err) {
    try {
        dbf::ReadOnlyFile file(path);
        const dbf::Layout layout = dbf::ReadLayout(file.fd(), path);
        if (!layout.countMatches()) {
            std::fprintf(err, "%s\n", dbf::CountMismatchText(layout, path).c_str());
        }
        std::string line;
        for (std::size_t i = 0; i < layout.fields.size(); ++i) {
            if (i > 0) {
                line += ',';
            }
            AppendCsvField(line, layout.fields[i].name);
        }
        line += "\r\n";
        std::fwrite(line.data(), 1, line.size(), out);
        dbf::RecordScanner scan(file.fd(), layout, layout.wholeRecords, 0, path);
        while (const char* raw = scan.next()) {
            if (raw[0] == '*') {
                continue;
            }
            line.clear();
            for (std::size_t i = 0; i < layout.fields.size(); ++i) {
                if (i > 0) {
                    line += ',';
                }
                const auto& field = layout.fields[i];
                AppendCsvField(line, dbf::DecodeField(field, raw + field.offset));
            }
            line += "\r\n";
            if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) {
                break;
            }
        }
        if (std::fflush(out) != 0 || std::ferror(out)) {
            std::fprintf(err, "Cannot write the export: %s\n", std::strerror(errno));
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(err, "%s\n", e.what());
        return 1;
    }
}

int Main(int argc, char** argv, std::FILE* out, std::FILE* err) {
    const std::string command = argc >= 2 ? argv[1] : "";
    if (command == "summary" || command == "forecast") {
        const std::vector<std::string> args(argv + 2, argv + argc);
        return command == "summary" ? Summary(args, out, err) : Forecast(args, out, err);
    }
    if (argc != 3 || (command != "create" && command != "check" && command != "export")) {
        std::fprintf(err, "usage: granolux-logtable create|check|export PATH\n"
                          "       granolux-logtable summary PATH [--silo N]... [--from yyyy-mm-dd]"
                          " [--to yyyy-mm-dd] [--threshold W]\n"
                          "       granolux-logtable forecast PATH [--threshold W]\n"
                          "  create  make an empty log table (Date, Time, Silo, weight)\n"
                          "  check   read the whole table, report its records and any damage\n"
                          "  export  write the live records as CSV to standard output\n"
                          "  summary    each silo's figures a day as CSV\n"
                          "  forecast   each silo's use a day and when it runs low and empty\n");
        return 2;
    }
    const std::string path = argv[2];
    if (command == "create") {
        return Create(path, out, err);
    }
    if (command == "check") {
        return Check(path, out, err);
    }
    return Export(path, out, err);
}

} // namespace granolux::logtable
