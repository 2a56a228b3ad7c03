#pragma once
// The part of a serial device that needs no system calls: the input queue the received bytes
// go through (parity marks decoded, NUL bytes dropped, the event character and the 80 % mark
// seen), the events that changed line counters and modem lines stand for, and the time-out
// arithmetic of reads and writes. LinuxSerialDevice feeds it what the tty gives; another
// system's device would feed it the same way.
#include "platform/serialdevice/SerialDevice.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace granolux {

using SerialClock = std::chrono::steady_clock;

class InputQueue {
public:
    // Takes the settings that shape what is queued: parity checking (the driver then marks a
    // bad byte X as 0xFF 0x00 X and doubles a real 0xFF), NUL discarding, the error
    // replacement and the event character. A change of parity checking forgets a half-read
    // mark.
    void configure(const DeviceControlBlock& dcb);

    // Adds bytes as the driver delivered them; returns the events they raise (RxChar, RxFlag,
    // Rx80Full, and Err for a marked byte when markedIsError, with RxParity added to errors).
    std::uint32_t append(const unsigned char* data, std::size_t size, bool markedIsError,
                         std::uint32_t& errors);
    // Moves up to size bytes into buffer; wasFull tells whether the queue was full before.
    std::size_t take(char* buffer, std::size_t size, bool& wasFull);
    void clear();

    void setCapacity(std::size_t capacity);
    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::size_t room() const { return bytes_.size() < capacity_ ? capacity_ - bytes_.size() : 0; }
    bool full() const { return bytes_.size() >= capacity_; }

private:
    std::size_t mark() const { return capacity_ - capacity_ / 5; }

    std::deque<char> bytes_;
    std::size_t capacity_ = 4096;
    bool parityChecked_ = false;
    bool discardNull_ = false;
    bool replaceBad_ = false;
    char errorChar_ = 0;
    char eventChar_ = 0;
    int markState_ = 0; // position in a mark sequence (0: none, 1: after 0xFF, 2: after 0 0)
    bool above80_ = false;
};

// The driver's line counters (a snapshot; the events are in the differences).
struct LineCounters {
    int cts = 0, dsr = 0, rng = 0, dcd = 0, frame = 0, overrun = 0, parity = 0, brk = 0,
        bufOverrun = 0;
};
// Events between two snapshots; the error flags they stand for are added to errors. A parity
// count only counts while parity is checked.
std::uint32_t counterEvents(const LineCounters& was, const LineCounters& now, bool parityChecked,
                            std::uint32_t& errors);

struct ModemLines {
    bool cts = false, dsr = false, cd = false, ring = false;
};
// Events between two readings of the lines; a ring counts when the indicator falls, as the
// drivers count it.
std::uint32_t modemLineEvents(const ModemLines& was, const ModemLines& now);
// The modem status bits (comm_modem) of the lines.
std::uint32_t modemStatusBits(const ModemLines& lines);

// How long the event wait may sleep before it must look at the line itself: output queued
// with TxEmpty asked for, or modem lines and counters the driver cannot signal. -1: no limit.
int statusPollMs(bool txEmptyWatched, bool statusWatched);

// Milliseconds from now to deadline, rounded up (so a wait never ends just before its deadline
// and comes back for nothing), 0 once it has passed.
int remainingMs(SerialClock::time_point deadline, SerialClock::time_point now);

// The time-outs of one write: the total limit, or none when both of its values are 0.
class WriteTimer {
public:
    WriteTimer(const CommTimeouts& timeouts, std::size_t size, SerialClock::time_point start);
    // How long to wait for room in the output queue: -1 without a limit, 0 once time is up.
    int waitMs(SerialClock::time_point now) const;

private:
    bool limited_;
    SerialClock::time_point deadline_;
};

// The time-outs of one read of size bytes, as the Windows calls define them.
class ReadTimer {
public:
    ReadTimer(const CommTimeouts& timeouts, std::size_t size, SerialClock::time_point start);
    // Maximum interval and nothing else: return what is queued, never wait.
    bool immediate() const { return immediate_; }
    // Maximum interval and multiplier with a constant: the first byte ends the read.
    bool firstByte() const { return firstByte_; }
    // Whether the read is over with got bytes taken at once, before any waiting.
    bool doneAtStart(std::size_t got) const;
    // How long the next wait may last, at most sliceMs; 0 when the read is over: all size
    // bytes are there, it is immediate, the first byte is (firstByte), its total time is up, or the
    // gap since lastByte passed the interval once a byte has come.
    int nextWaitMs(SerialClock::time_point now, std::size_t got, SerialClock::time_point lastByte,
                   int sliceMs) const;

private:
    std::size_t size_;
    bool immediate_;
    bool firstByte_;
    bool limited_;
    bool interval_;
    std::uint32_t intervalMs_;
    SerialClock::time_point deadline_;
};

} // namespace granolux
