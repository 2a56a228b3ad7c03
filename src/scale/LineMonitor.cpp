/*
 * Turns the traffic of the scale line into readable text and keeps the newest records of it in a
 * ring. sent, received and reading all go through add, which splits long input, stamps it with the
 * time and overwrites the oldest record once the ring is full. text() walks the ring from the
 * oldest record and formats each with FormatLineRecord, which shows bytes both as visible text and
 * in hex.
 */
#include "scale/LineMonitor.h"

#include "core/UDF.h"

#include <QDateTime>

#include <array>
#include <cstdio>

namespace granolux {

std::string DescribeReplyEvent(const ReplyEvent& event) {
    switch (event.kind) {
    case ReplyEventKind::Weight:
        return "weight " + FormatFloat0(event.weight) + " for silo " + std::to_string(event.silo);
    case ReplyEventKind::BadWeight:
        return "ignored: weight field \"" + event.weightText + "\" is not a number (silo " +
               std::to_string(event.silo) + ")";
    case ReplyEventKind::Reading:
        return "weight " + event.weightText + " for silo 1";
    case ReplyEventKind::ConnectReport:
        return "modem: CONNECT";
    case ReplyEventKind::ModemResult:
        return "modem: " + event.weightText;
    default:
        return ReplyEventName(event.kind);
    }
}

std::string VisibleText(std::string_view bytes) {
    static constexpr std::array<const char*, 32> names{
        "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
        "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
        "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // char may be signed; without the cast a byte such as 0xFF would be negative, pass the
        // test below 32 and index outside names.
        const auto u = static_cast<unsigned char>(c);
        if (u < 32) {
            out += '<';
            out += names[u];
            // '<' itself goes to the hex branch and becomes <3C>, so a '<' in the output always
            // opens a code. The bytes 02 41 0D give <STX>A<CR>.
            out += '>';
        } else if (u < 127 && u != '<') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", u);
            out += hex;
        }
    }
    return out;
}

std::string HexText(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (!out.empty()) {
            out += ' ';
        }
        out += digits[u >> 4];
        out += digits[u & 15];
    }
    return out;
}

std::string FormatLineRecord(const LineRecord& record) {
    const std::string time = QDateTime::fromMSecsSinceEpoch(record.time)
                                 .toString(QStringLiteral("HH:mm:ss.zzz"))
                                 .toStdString();
    switch (record.kind) {
    case LineRecord::Kind::Sent:
        return time + " sent     " + VisibleText(record.bytes) + "  | " + HexText(record.bytes);
    case LineRecord::Kind::Received:
        return time + " received " + VisibleText(record.bytes) + "  | " + HexText(record.bytes);
    case LineRecord::Kind::Reading:
        break;
    }
    return time + " reading  " + record.bytes;
}

// At least one slot, because add and at divide by the number of slots.
LineMonitorRing::LineMonitorRing(std::size_t capacity) : slots_(capacity == 0 ? 1 : capacity) {}

void LineMonitorRing::add(LineRecord::Kind kind, std::string_view bytes) {
    if (paused) {
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The body runs at least once, so empty input still leaves a record. 150 bytes become records
    // of 64, 64 and 22 bytes with the same time.
    do {
        const std::string_view chunk = bytes.substr(0, ChunkLimit);
        bytes.remove_prefix(chunk.size());
        // When the ring is full this is the oldest slot, and head_ moves on to the next oldest.
        // With 3 slots, head_ 0 and size_ 3, slot 0 is overwritten and head_ becomes 1.
        LineRecord& slot = slots_[(head_ + size_) % slots_.size()];
        if (size_ == slots_.size()) {
            head_ = (head_ + 1) % slots_.size();
        } else {
            ++size_;
        }
        slot.time = now;
        slot.kind = kind;
        slot.bytes.assign(chunk.data(), chunk.size());
        ++added_;
    } while (!bytes.empty());
}

// added_ keeps counting across a clear, so it does not tell how many records are held.
void LineMonitorRing::clear() {
    for (LineRecord& slot : slots_) {
        slot.bytes.clear();
    }
    head_ = 0;
    size_ = 0;
}

std::size_t LineMonitorRing::heldBytes() const {
    std::size_t total = slots_.capacity() * sizeof(LineRecord);
    for (const LineRecord& slot : slots_) {
        // Only a capacity above 15 is added; shorter texts count as part of the slots summed
        // above.
        total += slot.bytes.capacity() > 15 ? slot.bytes.capacity() : 0;
    }
    return total;
}

std::string LineMonitorRing::text() const {
    std::string out;
    for (std::size_t i = 0; i < size_; ++i) {
        out += FormatLineRecord(at(i));
        out += '\n';
    }
    return out;
}

} // namespace granolux
