/*
 * Turns raw driver input and line readings into queued bytes, event bits and error flags, and
 * time-out settings into wait lengths. Bytes pass through append(), which decodes parity marks and
 * reports events, and leave through take(), which re-arms the 80 % event. The timers are given the
 * current time by their caller and sleep nowhere themselves. The queue has no lock, so its caller
 * must serialise access.
 */
#include "platform/serialdevice/SerialDeviceCore.h"

#include <algorithm>

namespace granolux {
namespace {

// A time-out far beyond any real one stands for "for ever" without overflowing the clock.
constexpr std::uint64_t kLongestMs = 1ull << 40;

// The cap of 2^40 ms is about 35 years, or 1.1e18 ns, which still fits a signed 64-bit nanosecond
// count.
SerialClock::time_point after(SerialClock::time_point start, std::uint64_t ms) {
    return start + std::chrono::milliseconds(std::min(ms, kLongestMs));
}

} // namespace

void InputQueue::configure(const DeviceControlBlock& dcb) {
    const bool parity = (dcb.Flags & dcb_flag::Parity) != 0;
    if (parity != parityChecked_) {
        markState_ = 0;
    }
    parityChecked_ = parity;
    discardNull_ = (dcb.Flags & dcb_flag::Null) != 0;
    replaceBad_ = (dcb.Flags & dcb_flag::ErrorChar) != 0;
    errorChar_ = dcb.ErrorChar;
    eventChar_ = dcb.EvtChar;
}

// With parity checked, FF 00 41 queues one byte (41 or the replacement), FF FF queues one FF, and
// FF 41 queues both. markState_ outlives the call, so a mark split across two reads is still
// decoded. Capacity is not enforced here; a caller that must respect it asks room() first.
std::uint32_t InputQueue::append(const unsigned char* data, std::size_t size, bool markedIsError,
                                 std::uint32_t& errors) {
    std::uint32_t events = 0;
    auto put = [&](unsigned char c) {
        // A dropped NUL raises no events, not even RxFlag when the event character is itself 0.
        if (discardNull_ && c == 0) {
            return;
        }
        bytes_.push_back(static_cast<char>(c));
        events |= comm_event::RxChar;
        if (c == static_cast<unsigned char>(eventChar_)) {
            events |= comm_event::RxFlag;
        }
    };
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = data[i];
        if (!parityChecked_) {
            put(c);
            continue;
        }
        switch (markState_) {
        case 0:
            if (c == 0xFF) {
                markState_ = 1;
            } else {
                put(c);
            }
            break;
        case 1:
            markState_ = 0;
            if (c == 0x00) {
                markState_ = 2;
            } else {
                put(0xFF);
                if (c != 0xFF) {
                    put(c);
                }
            }
            break;
        default:
            markState_ = 0;
            // The replacement goes through put() too, so it can be dropped as NUL or raise RxFlag
            // like an ordinary byte.
            put(replaceBad_ ? static_cast<unsigned char>(errorChar_) : c);
            if (markedIsError) {
                errors |= comm_error::RxParity;
                events |= comm_event::Err;
            }
            break;
        }
    }
    // The latch gives one Rx80Full per crossing. With capacity 4096 the mark is 4096 - 819 = 3277;
    // the event comes again only after the queue has been below that.
    if (!above80_ && bytes_.size() >= mark()) {
        above80_ = true;
        events |= comm_event::Rx80Full;
    }
    return events;
}

std::size_t InputQueue::take(char* buffer, std::size_t size, bool& wasFull) {
    // Must be read before the erase, since taking bytes can make a full queue look as if it had
    // never been full.
    wasFull = full();
    const std::size_t n = std::min(size, bytes_.size());
    std::copy_n(bytes_.begin(), n, buffer);
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
    if (bytes_.size() < mark()) {
        above80_ = false;
    }
    return n;
}

void InputQueue::clear() {
    bytes_.clear();
    markState_ = 0;
    above80_ = false;
}

// Queued bytes stay even if they exceed the new capacity. The latch is set without an event: with
// 900 bytes queued and capacity 1000 (mark 800), Rx80Full waits until the queue drops below 800
// and refills.
void InputQueue::setCapacity(std::size_t capacity) {
    capacity_ = capacity;
    above80_ = bytes_.size() >= mark();
}

// Counts are compared for difference, not size, so a wrapped counter still registers; several
// errors between two snapshots merge into one bit. A buffer overrun sets only its error flag and
// raises no event.
std::uint32_t counterEvents(const LineCounters& was, const LineCounters& now, bool parityChecked,
                            std::uint32_t& errors) {
    std::uint32_t events = 0;
    if (now.frame != was.frame) {
        errors |= comm_error::Frame;
        events |= comm_event::Err;
    }
    if (now.parity != was.parity && parityChecked) {
        errors |= comm_error::RxParity;
        events |= comm_event::Err;
    }
    if (now.overrun != was.overrun) {
        errors |= comm_error::Overrun;
        events |= comm_event::Err;
    }
    if (now.bufOverrun != was.bufOverrun) {
        errors |= comm_error::RxOver;
    }
    if (now.brk != was.brk) {
        errors |= comm_error::Break;
        events |= comm_event::Break;
    }
    events |= now.cts != was.cts ? comm_event::Cts : 0;
    events |= now.dsr != was.dsr ? comm_event::Dsr : 0;
    events |= now.dcd != was.dcd ? comm_event::Rlsd : 0;
    events |= now.rng != was.rng ? comm_event::Ring : 0;
    return events;
}

// A line that changes and returns between two readings leaves no trace here.
std::uint32_t modemLineEvents(const ModemLines& was, const ModemLines& now) {
    std::uint32_t events = 0;
    events |= was.cts != now.cts ? comm_event::Cts : 0;
    events |= was.dsr != now.dsr ? comm_event::Dsr : 0;
    events |= was.cd != now.cd ? comm_event::Rlsd : 0;
    events |= was.ring && !now.ring ? comm_event::Ring : 0;
    return events;
}

std::uint32_t modemStatusBits(const ModemLines& lines) {
    std::uint32_t status = 0;
    status |= lines.cts ? comm_modem::CtsOn : 0;
    status |= lines.dsr ? comm_modem::DsrOn : 0;
    status |= lines.ring ? comm_modem::RingOn : 0;
    status |= lines.cd ? comm_modem::RlsdOn : 0;
    return status;
}

int statusPollMs(bool txEmptyWatched, bool statusWatched) {
    // While output is queued the queue is looked at this often to see it run empty; lines and
    // counters the driver cannot signal are looked at this often while asked for.
    constexpr int kTxEmptyPollMs = 5;
    constexpr int kStatusPollMs = 20;
    // The shorter period wins when both are watched, which serves the slower need as well.
    if (txEmptyWatched) {
        return kTxEmptyPollMs;
    }
    return statusWatched ? kStatusPollMs : -1;
}

int remainingMs(SerialClock::time_point deadline, SerialClock::time_point now) {
    const auto left = deadline - now;
    if (left <= SerialClock::duration::zero()) {
        return 0;
    }
    // Rounding up turns 0.2 ms into 1, so 0 is kept for an expired deadline. The cap of 2^30 ms,
    // about 12 days, keeps the value within int.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<std::int64_t>(ms, 1 << 30));
}

// Widening to 64 bits comes before the multiplication, so a large multiplier does not wrap at 32
// bits. Multiplier 2, constant 50 and 100 bytes give 250 ms.
WriteTimer::WriteTimer(const CommTimeouts& t, std::size_t size, SerialClock::time_point start)
    : limited_(t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0),
      deadline_(after(start, std::uint64_t{t.WriteTotalTimeoutMultiplier} * size +
                                 t.WriteTotalTimeoutConstant)) {}

int WriteTimer::waitMs(SerialClock::time_point now) const {
    return limited_ ? remainingMs(deadline_, now) : -1;
}

ReadTimer::ReadTimer(const CommTimeouts& t, std::size_t size, SerialClock::time_point start)
    : size_(size), immediate_(t.ReadIntervalTimeout == kTimeoutMaximum &&
                              t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0),
      firstByte_(t.ReadIntervalTimeout == kTimeoutMaximum &&
                 t.ReadTotalTimeoutMultiplier == kTimeoutMaximum &&
                 t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < kTimeoutMaximum),
      limited_(false), interval_(false), intervalMs_(t.ReadIntervalTimeout) {
    // In first-byte mode the maximum multiplier is only a marker, so it must not enter the total:
    // constant 500 then means 500 ms whatever the size.
    const std::uint64_t multiplier = firstByte_ ? 0 : t.ReadTotalTimeoutMultiplier;
    const std::uint64_t total = multiplier * size + t.ReadTotalTimeoutConstant;
    limited_ = total != 0;
    deadline_ = after(start, total);
    // An interval of 0 or the maximum is a setting, not a duration, so neither may start gap
    // timing.
    interval_ = !firstByte_ && intervalMs_ != 0 && intervalMs_ != kTimeoutMaximum;
}

bool ReadTimer::doneAtStart(std::size_t got) const {
    return immediate_ || got >= size_ || (firstByte_ && got > 0);
}

int ReadTimer::nextWaitMs(SerialClock::time_point now, std::size_t got,
                          SerialClock::time_point lastByte, int sliceMs) const {
    if (immediate_ || got >= size_ || (firstByte_ && got > 0)) {
        return 0;
    }
    // The shortest limit wins: slice 100, total left 250 and a 20 ms interval with the last byte 5
    // ms ago give 15. Getting the whole slice back only means to look again. Before the first byte
    // the interval does not run, so without a total limit the read keeps waiting in slices.
    int wait = sliceMs;
    if (limited_) {
        const int left = remainingMs(deadline_, now);
        if (left == 0) {
            return 0;
        }
        wait = std::min(wait, left);
    }
    if (interval_ && got > 0) {
        const int left = remainingMs(lastByte + std::chrono::milliseconds(intervalMs_), now);
        if (left == 0) {
            return 0;
        }
        wait = std::min(wait, left);
    }
    return wait;
}

} // namespace granolux
