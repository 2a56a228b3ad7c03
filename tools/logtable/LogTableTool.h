#pragma once
// The commands of granolux-logtable, callable from tests: each writes to the given streams and
// returns the process exit status.
#include <cstdio>
#include <string>
#include <vector>

namespace granolux::logtable {

// Exit statuses of every command.
constexpr int ExitOk = 0;
constexpr int ExitFailure = 1; // damage found, or the table could not be made, read or written
constexpr int ExitUsage = 2;

// What export writes; by default every live record as stored.
struct ExportOptions {
    std::string from; // yyyy-mm-dd, both ends included; empty: open
    std::string to;
    bool names = false;   // the silo column as the names of the settings
    bool numbers = false; // the weight column as numbers, empty where the field is none
    // The bytes written: UTF-8, or Windows-1252 (the table's own code page) for spreadsheets
    // that read nothing else.
    bool windows1252 = false;
};

// An empty log table at path; never replaces an existing file.
int Create(const std::string& path, std::FILE* out, std::FILE* err);
// Reads the whole file: its structure, record count, every deletion flag and stored value.
// 0 when sound, 1 when damaged or unreadable.
int Check(const std::string& path, std::FILE* out, std::FILE* err);
// The live records as CSV (header row, dates as yyyy-mm-dd), one block of records at a time.
int Export(const std::string& path, std::FILE* out, std::FILE* err,
           const ExportOptions& options = {});

// The name messages are prefixed with.
inline constexpr const char* ProgramName = "granolux-logtable";
// The usage every usage error ends with.
extern const char* const UsageLine;

// The table a command reads: the path, or the file beside it whose name differs only in case
// ("LOG.dbf" for LOG.DBF), which is then named on err.
std::string TableToRead(const std::string& path, std::FILE* err);

// The daily figures per silo as CSV: PATH [--silo N]... [--from yyyy-mm-dd] [--to yyyy-mm-dd]
// [--threshold W]. 0, 1 when the table cannot be read, 2 for unusable arguments.
int Summary(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
// Each silo's use a day and when it reaches its low level and runs empty, as CSV:
// PATH [--threshold W].
int Forecast(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

int Main(int argc, char** argv, std::FILE* out, std::FILE* err);

} // namespace granolux::logtable
