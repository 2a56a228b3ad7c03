#include "platform/dbase/DbfLayout.h"

#include "platform/dbase/DatabaseError.h"
#include "platform/dbase/FileIO.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace granolux::dbf {
namespace {

constexpr int FileHeaderSize = 32;
constexpr int DescriptorSize = 32;
constexpr unsigned char HeaderTerminator = 0x0D;
constexpr unsigned char EndMarker = 0x1A;

[[noreturn]] void notATable(const std::string& path, const std::string& what) {
    throw EDatabaseError("'" + path + "' is not a dBase table: " + what);
}

std::string number(long long value) {
    return std::to_string(value);
}

std::string hexByte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

// Version bytes of dBase II/III/IV/V, FoxBASE and FoxPro tables, with and without memo files.
bool knownVersion(unsigned char version) {
    switch (version) {
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x30:
    case 0x31:
    case 0x32:
    case 0x43:
    case 0x63:
    case 0x83:
    case 0x8B:
    case 0x8E:
    case 0xCB:
    case 0xF5:
    case 0xFB:
        return true;
    default:
        return false;
    }
}

// Put together byte by byte, so the machine's byte order does not matter: the bytes 0xA1 0x00 give
// 161.
int le16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}

std::uint32_t le32(const unsigned char* p) {
    // Each byte is widened to unsigned before the shift, since a byte of 0x80 or more moved up by
    // 24 bits does not fit a signed int.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

} // namespace

Layout ParseLayout(const unsigned char* data, std::size_t size, std::uint64_t fileSize,
                   const std::string& path) {
    if (fileSize < FileHeaderSize || size < FileHeaderSize) {
        notATable(path, "the file is shorter than a dBase header (" +
                            number(static_cast<long long>(fileSize)) + " bytes)");
    }
    Layout layout;
    layout.fileSize = fileSize;
    layout.version = data[0];
    if (!knownVersion(layout.version)) {
        notATable(path, "version byte " + hexByte(layout.version) + " is not a dBase version");
    }
    layout.headerRecordCount = le32(data + 4);
    layout.headerLength = le16(data + 8);
    layout.recordLength = le16(data + 10);
    layout.languageDriver = data[29];
    if (layout.headerLength < FileHeaderSize + 1) {
        notATable(path, "header length " + number(layout.headerLength) +
                            " is shorter than the smallest header (33 bytes)");
    }
    if (static_cast<std::uint64_t>(layout.headerLength) > fileSize) {
        notATable(path, "header length " + number(layout.headerLength) +
                            " runs past the end of the file (" +
                            number(static_cast<long long>(fileSize)) + " bytes)");
    }
    if (size < static_cast<std::size_t>(layout.headerLength)) {
        notATable(path, "the header could not be read whole");
    }
    if (layout.recordLength < 2) {
        notATable(path, "record length " + number(layout.recordLength) + " is too short");
    }

    int offset = 1; // the deletion flag
    int fieldsEnd = layout.headerLength;
    for (int pos = FileHeaderSize; pos < layout.headerLength; pos += DescriptorSize) {
        const unsigned char* d = data + pos;
        if (d[0] == HeaderTerminator) {
            fieldsEnd = pos;
            break;
        }
        const int index = static_cast<int>(layout.fields.size()) + 1;
        if (pos + DescriptorSize > layout.headerLength) {
            notATable(path, "field descriptor " + number(index) + " overruns the header (" +
                                number(layout.headerLength) + " bytes)");
        }
        FieldLayout field;
        std::size_t nameLength = 0;
        while (nameLength < 11 && d[nameLength] != 0) {
            ++nameLength;
        }
        field.name.assign(reinterpret_cast<const char*>(d), nameLength);
        if (field.name.empty()) {
            notATable(path, "field " + number(index) + " has no name");
        }
        for (unsigned char c : field.name) {
            if (c < 0x20 || c == 0x7F) {
                notATable(path, "field " + number(index) + " has an unreadable name");
            }
        }
        const unsigned char type = d[11];
        if (!((type >= 'A' && type <= 'Z') || (type >= 'a' && type <= 'z') || type == '@' ||
              type == '+')) {
            notATable(path,
                      "field '" + field.name + "' has the invalid type byte " + hexByte(type));
        }
        field.type = static_cast<char>(type);
        // Width is the one byte that shapelib also reads; the next byte is the decimals.
        field.width = d[16];
        field.decimals = (field.type == 'N' || field.type == 'F') ? d[17] : 0;
        if (field.width == 0) {
            notATable(path, "field '" + field.name + "' has width 0");
        }
        if (field.decimals >= field.width && field.decimals != 0) {
            notATable(path, "field '" + field.name + "' has more decimals (" +
                                number(field.decimals) + ") than its width allows (" +
                                number(field.width) + ")");
        }
        field.offset = offset;
        offset += field.width;
        layout.fields.push_back(field);
    }
    if (layout.fields.empty()) {
        notATable(path, "the table has no fields");
    }
    if (offset > layout.recordLength) {
        notATable(path, "the fields need " + number(offset) +
                            " bytes per record but the record length is " +
                            number(layout.recordLength));
    }

    const bool foxPro = layout.version == 0x30 || layout.version == 0x31 || layout.version == 0x32;
    const int extra = layout.headerLength - (fieldsEnd + 1);
    layout.headerFitsFields =
        fieldsEnd < layout.headerLength &&
        (extra == 0 || (foxPro && extra == 263) || (extra == 1 && data[fieldsEnd + 1] == 0));

    const std::uint64_t body = fileSize - static_cast<std::uint64_t>(layout.headerLength);
    const auto recordLength = static_cast<std::uint64_t>(layout.recordLength);
    const std::uint64_t whole = body / recordLength;
    if (whole > static_cast<std::uint64_t>(MaxRecords)) {
        notATable(path, "the file holds more records than a table can have");
    }
    layout.wholeRecords = static_cast<std::int64_t>(whole);
    layout.tailBytes = static_cast<std::int64_t>(body % recordLength);
    return layout;
}

Layout ReadLayout(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        throw EDatabaseError("Cannot read table '" + path + "': " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        notATable(path, "it is not a regular file");
    }
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    std::array<unsigned char, FileHeaderSize> head{};
    if (fileSize < FileHeaderSize || ReadAt(fd, head.data(), head.size(), 0) != head.size()) {
        notATable(path, "the file is shorter than a dBase header (" +
                            number(static_cast<long long>(fileSize)) + " bytes)");
    }
    const int headerLength = le16(head.data() + 8);
    // These conditions match tests ParseLayout makes on the first 32 bytes alone, so the call
    // always throws. Handling them here means no buffer is allocated for a header longer than the
    // file.
    if (!knownVersion(head[0]) || headerLength <= FileHeaderSize ||
        static_cast<std::uint64_t>(headerLength) > fileSize) {
        return ParseLayout(head.data(), head.size(), fileSize, path); // raises the reason
    }
    std::vector<unsigned char> header(static_cast<std::size_t>(headerLength));
    if (ReadAt(fd, header.data(), header.size(), 0) != header.size()) {
        throw EDatabaseError("Cannot read table '" + path + "': " + std::strerror(errno));
    }
    Layout layout = ParseLayout(header.data(), header.size(), fileSize, path);
    // Records have at least 2 bytes, so a tail of 1 may be the end marker, but only if it holds
    // 0x1A. With any other tail endMarker stays false.
    if (layout.tailBytes == 1) {
        unsigned char last = 0;
        layout.endMarker =
            ReadAt(fd, &last, 1, static_cast<off_t>(fileSize - 1)) == 1 && last == EndMarker;
    }
    return layout;
}

std::string CountMismatchText(const Layout& layout, const std::string& path) {
    const std::int64_t missing =
        static_cast<std::int64_t>(layout.headerRecordCount) - layout.wholeRecords;
    if (missing > 0) {
        return "'" + path + "': the header counts " + std::to_string(layout.headerRecordCount) +
               " records but the file holds only " + std::to_string(layout.wholeRecords) +
               " whole records: " + std::to_string(missing) +
               (missing == 1 ? " record is missing" : " records are missing");
    }
    return "'" + path + "': the header counts " + std::to_string(layout.headerRecordCount) +
           " records but the file holds " + std::to_string(layout.wholeRecords) +
           " whole records; the table is read with " + std::to_string(layout.wholeRecords) +
           " and its count is corrected on the next write";
}

} // namespace granolux::dbf
