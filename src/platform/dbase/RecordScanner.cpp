/*
 * Walks a range of records in file order and hands out pointers into one reused buffer. next
 * serves records from the buffer while it can and otherwise reads the next block through ReadAt. A
 * returned pointer holds only until the following call to next, which may overwrite the buffer.
 */
#include "platform/dbase/RecordScanner.h"

#include "platform/dbase/DatabaseError.h"
#include "platform/dbase/FileIO.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace granolux::dbf {

namespace {
constexpr std::size_t BlockBytes = 1 << 20;
}

RecordScanner::RecordScanner(int fd, const Layout& layout, std::int64_t end, std::int64_t first,
                             std::string path)
    : fd_(fd), headerLength_(static_cast<std::uint64_t>(layout.headerLength)),
      recordLength_(static_cast<std::size_t>(layout.recordLength)), end_(end), current_(first - 1),
      bufferFirst_(first), path_(std::move(path)) {
    // The buffer holds whole records: with 300-byte records 3495 fit into a block. A record longer
    // than a block still gets room for one. The record length must not be 0.
    const std::size_t perBlock = std::max<std::size_t>(1, BlockBytes / recordLength_);
    buffer_.resize(perBlock * recordLength_);
}

const char* RecordScanner::next() {
    const std::int64_t wanted = current_ + 1;
    if (wanted >= end_) {
        return nullptr;
    }
    if (wanted >= bufferFirst_ + bufferCount_) {
        bufferFirst_ = wanted;
        const auto perBlock = static_cast<std::int64_t>(buffer_.size() / recordLength_);
        const std::int64_t count = std::min(perBlock, end_ - wanted);
        const std::size_t bytes = static_cast<std::size_t>(count) * recordLength_;
        const auto offset =
            static_cast<off_t>(headerLength_ + static_cast<std::uint64_t>(wanted) * recordLength_);
        int error = 0;
        const std::size_t done = ReadAt(fd_, buffer_.data(), bytes, offset, &error);
        if (error != 0) {
            throw EDatabaseError("Cannot read table '" + path_ + "': " + std::strerror(error));
        }
        // A record cut off by the end of the file is not counted. After a short read the next
        // refill starts at the first record that was not complete.
        bufferCount_ = static_cast<std::int64_t>(done / recordLength_);
        if (bufferCount_ == 0) {
            // Lowering end_ makes later calls return nullptr at once without reading the file
            // again.
            end_ = wanted; // the file became shorter
            return nullptr;
        }
    }
    current_ = wanted;
    return buffer_.data() + static_cast<std::size_t>(wanted - bufferFirst_) * recordLength_;
}

} // namespace granolux::dbf
