// The dBase table opener on any file: it opens it or refuses it with EDatabaseError (any other
// failure escapes and counts as a crash), and a table it opens can be read whole, and takes a
// new record and a deletion that a fresh open then finds, and nothing else changed.
#include "platform/dbase/DatabaseError.h"
#include "platform/dbase/Table.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace granolux;

namespace {

// The per-process folder of the files under test; left behind by a failed run.
std::string folder;

// Stops the run on a broken promise, naming it and where the table is.
void require(bool holds, const char* what) {
    if (holds) {
        return;
    }
    std::fprintf(stderr, "invariant broken: %s (tables in %s)\n", what, folder.c_str());
    std::abort();
}

void removeFolder() {
    for (const char* name : {"IN.DBF", "W.DBF"}) {
        ::unlink((folder + "/" + name).c_str());
    }
    ::rmdir(folder.c_str());
}

void writeFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    require(fd >= 0, "input file can be written");
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        require(n > 0 || errno == EINTR, "input file can be written");
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
}

bool open(TTable& table, const std::string& name, bool readOnly) {
    table.setDatabaseName(folder);
    table.setTableName(name);
    table.setReadOnly(readOnly);
    try {
        table.Open();
    } catch (const EDatabaseError&) {
        require(!table.Active(), "a refused table is closed");
        return false;
    }
    require(table.Active(), "an opened table is active");
    return true;
}

// The checked layout keeps every read inside the record and the file.
void checkLayout(const TTable& table) {
    const dbf::Layout& layout = table.FileLayout();
    require(table.FieldCount() == static_cast<int>(layout.fields.size()), "field count");
    for (const dbf::FieldLayout& field : layout.fields) {
        require(field.width > 0 && field.offset >= 1 &&
                    field.offset + field.width <= layout.recordLength,
                "field inside the record");
    }
    require(layout.wholeRecords >= 0 && layout.wholeRecords <= dbf::MaxRecords, "record count");
    require(layout.recordOffset(layout.wholeRecords) +
                    static_cast<std::uint64_t>(layout.tailBytes) ==
                layout.fileSize,
            "records inside the file");
    require(table.PhysicalRecordCount() == layout.wholeRecords, "whole records are the table");
    // Only a count that lags behind the records is a crash's trace to correct and warn of; a
    // count beyond the file is damage, told as the reason the table may not be written.
    require((static_cast<std::int64_t>(layout.headerRecordCount) < layout.wholeRecords) ==
                !table.OpenWarning().empty(),
            "warning of a lagging count");
}

std::vector<std::string> currentTexts(const TTable& table) {
    std::vector<std::string> texts;
    for (int i = 0; i < table.FieldCount(); ++i) {
        texts.push_back(table.Fields(i).AsString());
    }
    return texts;
}

// Every live record, by moving through them and by row; both ways give the same texts.
std::vector<std::vector<std::string>> readAll(TTable& table) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < table.FieldCount(); ++i) {
        const TField& field = table.Fields(i);
        require(field.DisplayWidth() >= 0 && field.FieldNo() == i + 1, "field facts");
    }
    table.First();
    while (!table.Eof()) {
        rows.push_back(currentTexts(table));
        table.Next();
        require(rows.size() <= static_cast<std::size_t>(table.PhysicalRecordCount()),
                "more rows than records");
    }
    require(static_cast<int>(rows.size()) == table.RecordCount(), "rows walked are the rows");
    for (int row = 0; row < table.RecordCount(); ++row) {
        require(table.RowTexts(row) == rows[static_cast<std::size_t>(row)], "row texts");
    }
    return rows;
}

// A text each writable type takes in a field of any width.
std::string sampleText(const TField& field) {
    switch (field.DataType()) {
    case 'C':
        return std::string("SILO 7 FLOUR").substr(0, static_cast<std::size_t>(field.Size()));
    case 'N':
    case 'F':
        return "7";
    case 'D':
        return "2024-02-29";
    case 'L':
        return "T";
    default:
        return {};
    }
}

void appendAndDelete(const std::uint8_t* data, std::size_t size,
                     const std::vector<std::vector<std::string>>& before) {
    writeFile("W.DBF", data, size);
    TTable table;
    require(open(table, "W.DBF", false), "a table that opens read only opens for writing");
    const std::int64_t records = table.PhysicalRecordCount();
    if (!table.CanModify()) {
        return;
    }

    table.Append();
    for (int i = 0; i < table.FieldCount(); ++i) {
        TField& field = table.Fields(i);
        if (!field.CanModify()) {
            continue;
        }
        try {
            field.SetAsString(sampleText(field));
        } catch (const EDatabaseError&) {
            // Too narrow for the sample (a number field with decimals wider than itself...).
        }
    }
    bool posted = true;
    std::vector<std::string> added;
    try {
        table.Post();
        added = currentTexts(table);
    } catch (const EDatabaseError&) {
        posted = false;
        table.Cancel();
    }
    require(table.PhysicalRecordCount() == records + (posted ? 1 : 0), "a post adds one record");

    bool deleted = false;
    table.First();
    if (!table.Eof()) {
        table.Delete();
        deleted = true;
    }
    const int live = table.RecordCount();
    table.Close();

    TTable again;
    require(open(again, "W.DBF", true), "a table written to opens again");
    checkLayout(again);
    require(again.OpenWarning().empty() || !posted, "the count is right after a post");
    require(again.PhysicalRecordCount() == records + (posted ? 1 : 0), "records after reopening");
    const auto rows = readAll(again);
    require(static_cast<int>(rows.size()) == live, "live records after reopening");
    // The first live record went, the new one is last; the others are as they were.
    std::vector<std::vector<std::string>> expected = before;
    if (posted) {
        expected.push_back(added);
    }
    if (deleted) {
        require(!expected.empty(), "something to delete");
        expected.erase(expected.begin());
    }
    require(rows == expected, "records kept as they were");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    struct stat shm {};
    std::string base = "/dev/shm"; // fast syncs: a post syncs twice
    if (::stat(base.c_str(), &shm) != 0 || !S_ISDIR(shm.st_mode) ||
        ::access(base.c_str(), W_OK) != 0) {
        const char* tmp = std::getenv("TMPDIR");
        base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    }
    std::string pattern = base + "/granolux-fuzz-dbase-XXXXXX";
    require(::mkdtemp(pattern.data()) != nullptr, "temporary folder");
    folder = pattern;
    std::atexit(removeFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    writeFile("IN.DBF", data, size);
    std::vector<std::vector<std::string>> rows;
    {
        TTable table;
        if (!open(table, "IN.DBF", true)) {
            return 0;
        }
        require(!table.CanModify(), "read only");
        checkLayout(table);
        rows = readAll(table);
    }
    appendAndDelete(data, size, rows);
    return 0;
}
