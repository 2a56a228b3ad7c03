#pragma once
// The file a summary is kept in between runs, as bytes: what the builder writes and reads
// back (tests forge them). Nothing in it is trusted for being there: a file that does not
// hold what a log can give (figures that are not finite, hours out of order or outside their
// dates, counts that do not add up to the records) is not a cache.
#include "reports/ReportData.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace granolux::reports {

// What tells one state of the table from the next (stat).
struct TableState {
    std::uint64_t dev = 0, ino = 0, size = 0;
    std::int64_t mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    bool operator==(const TableState&) const = default;
};

struct CacheContents {
    std::string table; // absolute path of the table
    double threshold = 0;
    TableState state;
    std::uint64_t headerHash = 0;
    std::vector<std::uint64_t> blocks; // hash of each whole block of records read
    std::uint64_t tailHash = 0;        // and of the records after them
    Summary summary;
};

// Records per hashed block.
inline constexpr std::int64_t CacheBlockRecords = 40960;

std::string EncodeCache(const CacheContents& contents);
// False unless the bytes are a sound cache of at most maxRecords records.
bool DecodeCache(const std::string& bytes, std::int64_t maxRecords, CacheContents& contents);
// The most bytes a cache of a table of this many records (at this path) can take: more is
// never read.
std::uint64_t CacheSizeLimit(std::int64_t records, std::size_t tablePathSize);

} // namespace granolux::reports
