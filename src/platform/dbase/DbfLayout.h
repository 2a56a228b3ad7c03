#pragma once
// The structure of a dBase file as its header describes it, checked against the file itself
// before any other code reads a record: a file that passes can be read without running past a
// buffer or the end of the file.
#include <cstdint>
#include <string>
#include <vector>

namespace granolux::dbf {

struct FieldLayout {
    std::string name; // as stored, up to the first NUL (at most 11 bytes)
    char type = 'C';  // the descriptor's type letter
    int width = 0;    // bytes in the record
    int decimals = 0;
    int offset = 0; // from the start of the record (byte 0 is the deletion flag)
};

struct Layout {
    std::uint8_t version = 0;
    int headerLength = 0;
    int recordLength = 0;
    std::uint32_t headerRecordCount = 0;
    std::uint8_t languageDriver = 0;
    std::vector<FieldLayout> fields;
    std::uint64_t fileSize = 0;
    // Whole records between the header and the end of the file.
    std::int64_t wholeRecords = 0;
    // Bytes after the last whole record: 0, the 0x1A end marker, or the remains of a record.
    std::int64_t tailBytes = 0;
    bool endMarker = false;
    // The header ends where its fields do: after their descriptors, the 0x0D terminator (and
    // a 0x00 some writers add, or the 263 bytes Visual FoxPro keeps there). Otherwise the
    // header is misread, and records written at its lengths would land on others.
    bool headerFitsFields = true;

    bool countMatches() const {
        return static_cast<std::int64_t>(headerRecordCount) == wholeRecords;
    }
    std::uint64_t recordOffset(std::int64_t record) const {
        return static_cast<std::uint64_t>(headerLength) +
               static_cast<std::uint64_t>(record) * static_cast<std::uint64_t>(recordLength);
    }
};

// Largest record count the layer handles (shapelib counts records in an int).
constexpr std::int64_t MaxRecords = 0x7FFFFFFE;

// Reads the header of the file open on fd and checks it; raises EDatabaseError
// "'<path>' is not a dBase table: <what is wrong>" otherwise.
Layout ReadLayout(int fd, const std::string& path);

// The same checks on a header held in memory (fileSize is the size of the whole file).
Layout ParseLayout(const unsigned char* data, std::size_t size, std::uint64_t fileSize,
                   const std::string& path);

// The text that says a header's record count disagrees with the records in the file: a count
// behind the whole records (a write cut off before its count) is corrected, one beyond them
// means records are missing.
std::string CountMismatchText(const Layout& layout, const std::string& path);

} // namespace granolux::dbf
