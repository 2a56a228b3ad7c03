#pragma once
// Reads the records of a table one after another in large blocks straight from the file: the
// fast way through a whole table (the live-record index, the check and the export), without
// holding more than one block in memory.
#include "platform/dbase/DbfLayout.h"

#include <cstdint>
#include <string>
#include <vector>

namespace granolux::dbf {

class RecordScanner {
public:
    // Records [first, end) of the file open on fd.
    RecordScanner(int fd, const Layout& layout, std::int64_t end, std::int64_t first = 0,
                  std::string path = {});

    // The next record's bytes (layout.recordLength of them), or nullptr after the last one.
    // Raises EDatabaseError when the file cannot be read.
    const char* next();
    // Number of the record next() returned last.
    std::int64_t record() const { return current_; }

private:
    int fd_;
    std::uint64_t headerLength_;
    std::size_t recordLength_;
    std::int64_t end_;
    std::int64_t current_;
    std::int64_t bufferFirst_ = 0;
    std::int64_t bufferCount_ = 0;
    std::vector<char> buffer_;
    std::string path_;
};

} // namespace granolux::dbf
