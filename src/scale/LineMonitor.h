#pragma once
// What the installer sees of the scale line: every byte sent and received, with its time, and
// the program's own reading of what arrived. The link calls its tap only while one is
// installed (a null check otherwise); the ring keeps the newest records, so its memory stays
// bounded however long it runs.
#include "scale/ReplyDecoder.h"

#include <QDateTime>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace granolux {

// What the program made of the bytes: "weight 1234 for silo 2", "ignored: no frame start",
// "modem: CONNECT".
std::string DescribeReplyEvent(const ReplyEvent& event);

class LineTap {
public:
    virtual ~LineTap() = default;
    virtual void sent(std::string_view bytes) = 0;
    virtual void received(std::string_view bytes) = 0;
    // The program's reading: "weight 1234 for silo 2", "ignored: no frame start".
    virtual void reading(std::string_view text) = 0;
};

struct LineRecord {
    enum class Kind : std::uint8_t { Sent, Received, Reading };
    qint64 time = 0; // milliseconds since the epoch
    Kind kind = Kind::Received;
    std::string bytes;
};

// Bytes as text: printable ASCII as it is, the control characters by name (<CR>, <LF>,
// <STX>, ...), everything else as <xx> in hex.
std::string VisibleText(std::string_view bytes);
// "5B 30 31 47"
std::string HexText(std::string_view bytes);
// One line: "21:05:01.234 sent      [01GPG?]   | 5B 30 31 ..."; a reading has no hex.
std::string FormatLineRecord(const LineRecord& record);

class LineMonitorRing final : public LineTap {
public:
    // Longer chunks are split into records of this many bytes.
    static constexpr std::size_t ChunkLimit = 64;

    explicit LineMonitorRing(std::size_t capacity = 10000);

    void sent(std::string_view bytes) override { add(LineRecord::Kind::Sent, bytes); }
    void received(std::string_view bytes) override { add(LineRecord::Kind::Received, bytes); }
    void reading(std::string_view text) override { add(LineRecord::Kind::Reading, text); }

    // While paused nothing is recorded.
    bool paused = false;

    std::size_t capacity() const { return slots_.size(); }
    std::size_t size() const { return size_; }
    // Oldest first.
    const LineRecord& at(std::size_t i) const { return slots_[(head_ + i) % slots_.size()]; }
    void clear();
    // Records ever added, so a view can tell what is new since it last looked.
    std::uint64_t added() const { return added_; }
    // Bytes held by the records' texts (their capacity), for the memory figures.
    std::size_t heldBytes() const;
    // Every record, one line each.
    std::string text() const;

private:
    void add(LineRecord::Kind kind, std::string_view bytes);

    std::vector<LineRecord> slots_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    std::uint64_t added_ = 0;
};

} // namespace granolux
