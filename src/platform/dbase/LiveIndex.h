#pragma once
// Which records of a table are live (not marked deleted), as one bit per record plus a count
// per block of 512 records: about 1.3 MB for ten million records. Answers "record of the
// n-th live row" and "row of a record" without touching the file.
#include <cstdint>
#include <vector>

namespace granolux::dbf {

class LiveIndex {
public:
    void clear();
    void reserve(std::int64_t records);
    void append(bool live);
    void setLive(std::int64_t record, bool live);

    std::int64_t records() const { return records_; }
    std::int64_t liveCount() const { return live_; }
    bool isLive(std::int64_t record) const;

    // Record number of the live row (0-based); -1 when row is out of range.
    std::int64_t recordOfRow(std::int64_t row) const;
    // Live records before the record (its row when it is live).
    std::int64_t rowOfRecord(std::int64_t record) const;
    // Bytes held, for the memory figures.
    std::size_t bytes() const;

private:
    static constexpr int WordsPerBlock = 8;
    static constexpr int BitsPerBlock = 64 * WordsPerBlock;

    std::vector<std::uint64_t> words_;
    std::vector<std::uint32_t> blockRank_; // live records before each block
    std::int64_t records_ = 0;
    std::int64_t live_ = 0;
};

} // namespace granolux::dbf
