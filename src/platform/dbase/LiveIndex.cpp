/*
 * Keeps one bit per record and, for each block of 512 records, the number of live records before
 * it. append fills both in record order; setLive flips a bit and corrects the counts of the later
 * blocks. The two lookups start from a block count and finish with popcounts over at most a
 * block's words, so neither has to walk the whole table.
 */
#include "platform/dbase/LiveIndex.h"

#include <algorithm>
#include <bit>

namespace granolux::dbf {

void LiveIndex::clear() {
    words_.clear();
    blockRank_.clear();
    records_ = 0;
    live_ = 0;
}

void LiveIndex::reserve(std::int64_t records) {
    words_.reserve(static_cast<std::size_t>(records / 64 + 1));
    blockRank_.reserve(static_cast<std::size_t>(records / BitsPerBlock + 1));
}

void LiveIndex::append(bool live) {
    if (records_ % 64 == 0) {
        words_.push_back(0);
    }
    // The count is stored before this record's own bit is added to live_, so it covers only the
    // records of earlier blocks.
    if (records_ % BitsPerBlock == 0) {
        blockRank_.push_back(static_cast<std::uint32_t>(live_));
    }
    if (live) {
        words_.back() |= std::uint64_t{1} << (records_ % 64);
        ++live_;
    }
    ++records_;
}

bool LiveIndex::isLive(std::int64_t record) const {
    if (record < 0 || record >= records_) {
        return false;
    }
    return (words_[static_cast<std::size_t>(record / 64)] >> (record % 64)) & 1u;
}

void LiveIndex::setLive(std::int64_t record, bool live) {
    // Setting a state the record already has must change nothing, or live_ and the block counts
    // would drift from the bits.
    if (record < 0 || record >= records_ || isLive(record) == live) {
        return;
    }
    const std::uint64_t bit = std::uint64_t{1} << (record % 64);
    auto& word = words_[static_cast<std::size_t>(record / 64)];
    word = live ? (word | bit) : (word & ~bit);
    live_ += live ? 1 : -1;
    // The record's own block keeps its count, which covers only what lies before the block. With
    // ten million records a change to record 0 adjusts 19,531 counts.
    for (auto b = static_cast<std::size_t>(record / BitsPerBlock) + 1; b < blockRank_.size(); ++b) {
        blockRank_[b] = live ? blockRank_[b] + 1 : blockRank_[b] - 1;
    }
}

std::int64_t LiveIndex::rowOfRecord(std::int64_t record) const {
    if (record <= 0) {
        return 0;
    }
    if (record >= records_) {
        return live_;
    }
    // Record 1000 is in block 1: the block's count, plus words 8 to 14, plus the low 40 bits of
    // word 15.
    const auto block = static_cast<std::size_t>(record / BitsPerBlock);
    std::int64_t rank = blockRank_[block];
    const std::size_t lastWord = static_cast<std::size_t>(record / 64);
    for (std::size_t w = block * WordsPerBlock; w < lastWord; ++w) {
        rank += std::popcount(words_[w]);
    }
    const int bits = static_cast<int>(record % 64);
    if (bits > 0) {
        rank += std::popcount(words_[lastWord] & ((std::uint64_t{1} << bits) - 1));
    }
    return rank;
}

std::int64_t LiveIndex::recordOfRow(std::int64_t row) const {
    if (row < 0 || row >= live_) {
        return -1;
    }
    // Last block whose live records before it do not exceed row.
    const auto it =
        std::upper_bound(blockRank_.begin(), blockRank_.end(), static_cast<std::uint32_t>(row));
    // Blocks without live records repeat a count, and the last of the equals is the right one.
    // With counts 0, 500, 500, 900, row 500 lands in block 2 with nothing remaining. The first
    // count is 0, so the subtraction cannot go below block 0.
    const auto block = static_cast<std::size_t>(it - blockRank_.begin()) - 1;
    std::int64_t remaining = row - blockRank_[block];
    for (std::size_t w = block * WordsPerBlock; w < words_.size(); ++w) {
        std::uint64_t word = words_[w];
        const int count = std::popcount(word);
        if (remaining < count) {
            // With word 10110 in binary and remaining 1, bit 1 is dropped and the lowest bit left
            // is bit 2, the record's place in the word.
            for (std::int64_t k = 0; k < remaining; ++k) {
                word &= word - 1; // drop the lowest live bit
            }
            return static_cast<std::int64_t>(w) * 64 + std::countr_zero(word);
        }
        remaining -= count;
    }
    return -1;
}

std::size_t LiveIndex::bytes() const {
    return words_.capacity() * sizeof(std::uint64_t) +
           blockRank_.capacity() * sizeof(std::uint32_t);
}

} // namespace granolux::dbf
