/*
 * Drives a tty through termios2 ioctls and offers blocking reads, writes and event waits that
 * other threads can interrupt. Input goes in two steps: drainLocked moves bytes from the tty into
 * input_, and takeLocked serves reads from there, so an event wait can notice arrivals without
 * losing them. mutex_ guards the queue, the event and error bits and the hang-up flag; methods
 * ending in Locked expect it to be held, and it is released around poll. Interruption goes through
 * eventfds, wakeFd_ for the event wait and a separate one for each transfer.
 * LinuxSerialDeviceProvider turns a port name into a path and opens that.
 */
#include "platform/serialdevice/LinuxSerialDevice.h"

#include "platform/serialdevice/TtyLine.h"

// The kernel's termios2 (any baud rate through BOTHER); glibc's <termios.h> must stay out of
// this file because it declares a different struct termios.
#include <asm/termbits.h>
#include <linux/serial.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace granolux {
namespace {

using Clock = SerialClock;

// A blocking read re-examines the queue this often, so bytes the event wait moved there are
// seen.
constexpr int kReadSliceMs = 10;
// The largest size setQueueSizes accepts for either queue, 16777216 bytes.
constexpr std::int32_t kMaxQueueSize = 1 << 24;

// These can be followed by comparing line levels, so they work on a driver without counters too.
constexpr std::uint32_t kModemEvents =
    comm_event::Cts | comm_event::Dsr | comm_event::Rlsd | comm_event::Ring;
constexpr std::uint32_t kCounterEvents = kModemEvents | comm_event::Err | comm_event::Break;

// These errors mean that the driver has no modem lines. setState and modemStatus treat that as
// nothing to do, not as a failure.
bool noModemLines(int error) {
    return error == ENOTTY || error == EINVAL;
}

// errno still belongs to the last ioctl on return, and callers read it right after a failure.
int retryingIoctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Separate from retryingIoctl because TCFLSH takes the queue selector as an integer, not as a
// pointer.
int flushQueue(int fd, int queue) {
    int r;
    do {
        r = ::ioctl(fd, TCFLSH, queue);
    } while (r < 0 && errno == EINTR);
    return r;
}

// The eventfd stays readable until it is read, so a signal sent just before the other thread
// enters poll is not lost. Several signals merge into one wake-up.
void signalFd(int fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(fd, &one, sizeof one);
}

// One read resets the counter to zero however many signals came in. The descriptor is
// non-blocking, so reading an unsignalled one returns at once.
void clearFd(int fd) {
    std::uint64_t value;
    [[maybe_unused]] const auto n = ::read(fd, &value, sizeof value);
}

ModemLines linesOf(int bits) {
    return {(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_CD) != 0,
            (bits & TIOCM_RNG) != 0};
}

// The raw line every apply starts from: no echo, no line editing, no translation, bytes as
// they come; VMIN 1 so that a read without data answers EAGAIN and 0 means end of file.
void makeRaw(termios2& t) {
    t.c_iflag = IGNBRK;
    t.c_oflag = 0;
    t.c_lflag = 0;
    // Added with |= so that the speed and character size already in c_cflag survive. CLOCAL makes
    // the tty ignore carrier, so a missing or dropped carrier does not count as a hang-up.
    t.c_cflag |= CREAD | CLOCAL;
    std::memset(t.c_cc, 0, sizeof t.c_cc);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

} // namespace

// One call in progress: close() waits until none is left. A call on a closed device fails
// with EBADF; with Live, a call on a hung-up device fails with EIO.
class LinuxSerialDevice::Operation {
public:
    // Open lets a call run on a hung-up device: received bytes can still be read or counted there,
    // pending events reported and transfers aborted.
    enum Need { Open, Live };
    Operation(LinuxSerialDevice& device, Need need) : device_(device) {
        std::lock_guard lock(device_.mutex_);
        if (device_.closed_) {
            failure_ = device_.closedResult();
        } else if (need == Live && device_.hungUp_) {
            failure_ = device_.hungUpResult();
        } else {
            ++device_.active_;
        }
    }
    // Only a call that was counted in has an ok failure_, so a refused one must not lower active_.
    // Declare the Operation before any lock_guard on mutex_: locals are destroyed in reverse
    // order, and otherwise this destructor would lock a mutex its own thread still holds.
    ~Operation() {
        if (failure_.ok()) {
            std::lock_guard lock(device_.mutex_);
            if (--device_.active_ == 0) {
                device_.idle_.notify_all();
            }
        }
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    explicit operator bool() const { return failure_.ok(); }
    const DeviceResult& failure() const { return failure_; }

private:
    LinuxSerialDevice& device_;
    DeviceResult failure_;
};

// Sets result on each path out and returns null on failure. The tty check and the lock come before
// the first change of settings, so a file that is no tty or a port in use elsewhere keeps its
// state.
std::unique_ptr<LinuxSerialDevice> LinuxSerialDevice::open(const std::string& path,
                                                           DeviceResult& result) {
    if (path.empty()) {
        result = DeviceResult::failure(ENOENT, deviceErrorDetail(ENOENT, "(no path)"));
        return nullptr;
    }
    // Never O_CREAT: a mistyped port map must not make files.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        result = DeviceResult::failure(e, deviceErrorDetail(e, path));
        return nullptr;
    }
    // e is passed by value, so the errno it came from is already read when close runs. Closing
    // also releases the flock.
    auto fail = [&](int e) {
        ::close(fd);
        result = DeviceResult::failure(e, deviceErrorDetail(e, path));
        return nullptr;
    };
    termios2 t{};
    if (retryingIoctl(fd, TCGETS2, &t) < 0) {
        // Anything that is not a tty (a regular file, a pipe) is refused.
        return fail(errno == EINVAL ? ENOTTY : errno);
    }
    // TIOCEXCL keeps out other users' opens (not root's); the lock also catches root and a
    // second open inside this process. Either way the port is busy.
    if (::flock(fd, LOCK_EX | LOCK_NB) < 0) {
        return fail(errno == EWOULDBLOCK ? EBUSY : errno);
    }
    retryingIoctl(fd, TIOCEXCL, nullptr);
    // t still holds what TCGETS2 read, so the speed and character size stay as they were until
    // setState.
    makeRaw(t);
    if (retryingIoctl(fd, TCSETS2, &t) < 0) {
        return fail(errno);
    }
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        return fail(errno);
    }
    // From here the object owns both descriptors, and its destructor closes them.
    std::unique_ptr<LinuxSerialDevice> device(new LinuxSerialDevice(fd, wakeFd, path));
    std::lock_guard lock(device->mutex_);
    struct stat st {};
    // Unix98 pseudo-terminal slaves have majors 136 to 143.
    device->isPty_ = ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
                     major(st.st_rdev) <= 143;
    LineCounters counters;
    // The counters and line levels read here are the baseline for statusLocked, so that only
    // changes after the open raise events. The two probes also decide which way of polling is used
    // later.
    device->hasIcount_ = device->readCountersLocked(counters);
    device->counters_ = counters;
    int lines = 0;
    device->hasModemLines_ = retryingIoctl(fd, TIOCMGET, &lines) == 0;
    device->modemLines_ = linesOf(lines);
    result = DeviceResult::success();
    return device;
}

LinuxSerialDevice::LinuxSerialDevice(int fd, int wakeFd, std::string path)
    : path_(std::move(path)), fd_(fd), wakeFd_(wakeFd) {}

LinuxSerialDevice::~LinuxSerialDevice() {
    close();
}

// closed_ is set first so that new calls are refused, then running transfers and the event wait
// are signalled, and the wait on idle_ lets them leave. The descriptors are closed only after
// that; a number closed earlier could be reused by another open while a call still polls it. A
// second close returns at once.
void LinuxSerialDevice::close() {
    {
        std::unique_lock lock(mutex_);
        if (closed_) {
            return;
        }
        closed_ = true;
        for (int c : writeCancels_) {
            signalFd(c);
        }
        for (int c : readCancels_) {
            signalFd(c);
        }
        signalFd(wakeFd_);
        idle_.wait(lock, [this] { return active_ == 0; });
    }
    // Exclusive mode belongs to the tty and not to this descriptor, so it is taken back explicitly
    // in case something else still holds the tty open.
    retryingIoctl(fd_, TIOCNXCL, nullptr);
    ::close(fd_);
    ::close(wakeFd_);
}

bool LinuxSerialDevice::eventWaitInProgress() const {
    std::lock_guard lock(mutex_);
    return waiterPolling_;
}

// Each transfer keeps its eventfd in one of these sets from openCancel to closeCancel, so the sets
// double as the list of running transfers. Transfers of zero bytes do not register.
bool LinuxSerialDevice::transferInProgress() const {
    std::lock_guard lock(mutex_);
    return !writeCancels_.empty() || !readCancels_.empty();
}

DeviceResult LinuxSerialDevice::closedResult() const {
    return DeviceResult::failure(EBADF, deviceErrorDetail(EBADF, path_));
}

DeviceResult LinuxSerialDevice::systemFailure(int error) const {
    return DeviceResult::failure(error, deviceErrorDetail(error, path_));
}

DeviceResult LinuxSerialDevice::hungUpResult() const {
    return DeviceResult::failure(EIO, deviceErrorDetail(EIO, path_));
}

// Call with mutex_ held. When the waiter is not polling no signal is needed, because it looks at
// the state again under the lock before it polls.
void LinuxSerialDevice::wakeWaiter() {
    if (waiterPolling_) {
        signalFd(wakeFd_);
    }
}

// Bits outside the mask are dropped, not kept for a later mask. Only a new bit wakes the waiter:
// with events_ 01, recording 11 wakes it, recording 01 again does not.
void LinuxSerialDevice::recordLocked(std::uint32_t events) {
    events &= eventMask_;
    if ((events & ~events_) != 0) {
        events_ |= events;
        wakeWaiter();
    }
}

// Nothing resets hungUp_, so a device that went away has to be opened anew.
void LinuxSerialDevice::hangUpLocked() {
    if (!hungUp_) {
        hungUp_ = true;
        wakeWaiter();
    }
}

// Reads until the tty is empty or input_ is full. The descriptor is non-blocking, so this does not
// wait for data while holding the mutex.
void LinuxSerialDevice::drainLocked() {
    if (closed_ || hungUp_) {
        return;
    }
    unsigned char buffer[1024];
    while (!input_.full()) {
        // Never reads more than input_ can take; what does not fit stays in the kernel. With 100
        // bytes of room the read asks for 100, not 1024.
        const std::size_t room = std::min(sizeof buffer, input_.room());
        const ssize_t n = ::read(fd_, buffer, room);
        if (n > 0) {
            appendLocked(buffer, static_cast<std::size_t>(n));
            // A short read means the tty had no more for now: 200 bytes for a request of 1024 ends
            // the drain, a full 1024 reads again.
            if (static_cast<std::size_t>(n) < room) {
                return;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        // End of file on a tty (it was hung up), EIO (the device went away) or worse.
        hangUpLocked();
        return;
    }
}

void LinuxSerialDevice::appendLocked(const unsigned char* data, std::size_t size) {
    // Without the driver's counters a marked byte is the only sign of a parity error.
    recordLocked(input_.append(data, size, !hasIcount_, errors_));
}

// On failure c is left untouched and errno tells the reason, which statusLocked uses to recognise
// a hang-up.
bool LinuxSerialDevice::readCountersLocked(LineCounters& c) {
    serial_icounter_struct ic{};
    if (retryingIoctl(fd_, TIOCGICOUNT, &ic) < 0) {
        return false;
    }
    c.cts = ic.cts;
    c.dsr = ic.dsr;
    c.rng = ic.rng;
    c.dcd = ic.dcd;
    c.frame = ic.frame;
    c.overrun = ic.overrun;
    c.parity = ic.parity;
    c.brk = ic.brk;
    c.bufOverrun = ic.buf_overrun;
    return true;
}

// Finds the events that do not come with input bytes: output run empty, and changes of modem
// lines, errors or break. Nothing reports these by itself, so waitEvent calls this again at the
// interval pollTimeoutLocked gives.
void LinuxSerialDevice::statusLocked() {
    if (closed_ || hungUp_) {
        return;
    }
    if (txPending_) {
        int queued = 0;
        if (retryingIoctl(fd_, TIOCOUTQ, &queued) == 0) {
            if (queued == 0) {
                // Cleared before recording, so one write gives at most one TxEmpty. It is cleared
                // even when the mask does not ask for the event, which is then dropped.
                txPending_ = false;
                recordLocked(comm_event::TxEmpty);
            }
        } else if (errno == EIO) {
            hangUpLocked();
            return;
        }
    }
    // Counters are preferred to levels because they also show a pulse that came and went between
    // two polls, when both samples of the level look the same.
    if (hasIcount_ && (eventMask_ & kCounterEvents) != 0) {
        LineCounters now;
        if (!readCountersLocked(now)) {
            if (errno == EIO) {
                hangUpLocked();
            }
            return;
        }
        const std::uint32_t events =
            counterEvents(counters_, now, (dcb_.Flags & dcb_flag::Parity) != 0, errors_);
        // The new reading becomes the baseline, otherwise the same change would be reported at
        // each poll.
        counters_ = now;
        recordLocked(events);
    } else if (hasModemLines_ && (eventMask_ & kModemEvents) != 0) {
        int lines = 0;
        if (retryingIoctl(fd_, TIOCMGET, &lines) < 0) {
            if (errno == EIO) {
                hangUpLocked();
            }
            return;
        }
        const ModemLines now = linesOf(lines);
        const std::uint32_t events = modemLineEvents(modemLines_, now);
        modemLines_ = now;
        recordLocked(events);
    }
}

// A timed poll is needed only while the mask asks for something that poll on the tty does not
// announce. An empty output queue counts only while written bytes are pending.
int LinuxSerialDevice::pollTimeoutLocked() const {
    const bool counters = hasIcount_ && (eventMask_ & kCounterEvents) != 0;
    const bool lines = hasModemLines_ && (eventMask_ & kModemEvents) != 0;
    return statusPollMs(txPending_ && (eventMask_ & comm_event::TxEmpty) != 0, counters || lines);
}

std::size_t LinuxSerialDevice::takeLocked(char* buffer, std::size_t size) {
    bool wasFull = false;
    const std::size_t n = input_.take(buffer, size, wasFull);
    // waitEvent polls a full queue's tty without POLLIN. Waking it makes it build its poll set
    // again, now with POLLIN.
    if (wasFull && n > 0) {
        // The wait stopped watching the tty while the queue was full.
        wakeWaiter();
    }
    return n;
}

// Checks the request, writes it, reads it back and sets the line levels, in that order. dcb_ and
// the input queue are changed last, so that they describe settings the device has accepted.
DeviceResult LinuxSerialDevice::setState(const DeviceControlBlock& dcb) {
    Operation op(*this, Operation::Live);
    if (!op) {
        return op.failure();
    }
    auto unsupported = [this](const std::string& what) {
        return DeviceResult::failure(EINVAL, what + " not supported on " + path_);
    };
    TtyLine line;
    // ttyLineFor answers with the name of what it cannot express, and an empty answer means that
    // line is filled in. Nothing has been sent to the device at this point.
    if (const std::string lacking = ttyLineFor(dcb, line); !lacking.empty()) {
        return unsupported(lacking);
    }
    termios2 old{};
    if (retryingIoctl(fd_, TCGETS2, &old) < 0) {
        return systemFailure(errno);
    }
    termios2 t = old;
    // The flag words are replaced just below; what remains of makeRaw is the control characters,
    // above all VMIN 1, on which drainLocked depends to tell no data from end of file.
    makeRaw(t);
    t.c_iflag = line.iflag;
    t.c_oflag = line.oflag;
    t.c_lflag = line.lflag;
    t.c_cflag = line.cflag;
    t.c_ispeed = line.speed;
    t.c_ospeed = line.speed;
    t.c_cc[VSTART] = line.vstart;
    t.c_cc[VSTOP] = line.vstop;
    if (retryingIoctl(fd_, TCSETS2, &t) < 0) {
        return systemFailure(errno);
    }
    // A driver drops what its hardware cannot do: then the old settings stay. (A pseudo-
    // terminal has no hardware; it forces 8 bits without parity whatever is asked.)
    termios2 back{};
    if (!isPty_ && retryingIoctl(fd_, TCGETS2, &back) == 0) {
        // TCSETS2 can succeed although the driver dropped some flags, so only the flags a driver
        // may refuse are compared. If CRTSCTS was asked for and is missing in back, the old
        // settings return and the call fails with EINVAL.
        const tcflag_t held = CMSPAR | CRTSCTS | CSIZE | PARENB;
        if ((back.c_cflag & held) != (t.c_cflag & held)) {
            retryingIoctl(fd_, TCSETS2, &old);
            if ((t.c_cflag & CMSPAR) && !(back.c_cflag & CMSPAR)) {
                return unsupported("mark and space parity");
            }
            if ((t.c_cflag & CRTSCTS) && !(back.c_cflag & CRTSCTS)) {
                return unsupported("hardware flow control");
            }
            // Parity kind and flow control are ruled out above, so the difference lies in CSIZE or
            // PARENB. A ByteSize of 5 gives "5 data bits with this parity not supported on" and
            // the path.
            return unsupported(std::to_string(dcb.ByteSize) + " data bits with this parity");
        }
    }
    // Line levels; a device without modem lines (a pseudo-terminal) has nothing to set.
    auto level = [this](int bit, bool on) -> int {
        int bits = bit;
        // TIOCMBIS and TIOCMBIC change only the bit given, so DTR and RTS can be set one after the
        // other without disturbing each other.
        if (retryingIoctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) < 0 && !noModemLines(errno)) {
            return errno;
        }
        return 0;
    };
    int e = level(TIOCM_DTR, line.dtrOn);
    if (e == 0 && line.setRts) {
        e = level(TIOCM_RTS, line.rtsOn);
    }
    if (e != 0) {
        return systemFailure(e);
    }
    std::lock_guard lock(mutex_);
    input_.configure(dcb);
    dcb_ = dcb;
    return DeviceResult::success();
}

// A transfer copies the time-outs when it starts, so a change applies from the next read or write.
DeviceResult LinuxSerialDevice::setTimeouts(const CommTimeouts& timeouts) {
    Operation op(*this, Operation::Live);
    if (!op) {
        return op.failure();
    }
    std::lock_guard lock(mutex_);
    timeouts_ = timeouts;
    return DeviceResult::success();
}

DeviceResult LinuxSerialDevice::setQueueSizes(std::int32_t inputSize, std::int32_t outputSize) {
    Operation op(*this, Operation::Live);
    if (!op) {
        return op.failure();
    }
    std::lock_guard lock(mutex_);
    // Both sizes must lie between 1 and kMaxQueueSize, although only the input size is used
    // further on.
    if (inputSize <= 0 || outputSize <= 0 || inputSize > kMaxQueueSize ||
        outputSize > kMaxQueueSize) {
        return DeviceResult::failure(EINVAL, "queue sizes " + std::to_string(inputSize) + "/" +
                                                 std::to_string(outputSize) + " not supported on " +
                                                 path_);
    }
    // The kernel sizes the output queue itself; the input queue is ours.
    input_.setCapacity(static_cast<std::size_t>(inputSize));
    // The new capacity may change whether the queue counts as full, and a polling waiter chose its
    // POLLIN by the old one.
    wakeWaiter();
    return DeviceResult::success();
}

DeviceResult LinuxSerialDevice::setEventMask(std::uint32_t mask) {
    Operation op(*this, Operation::Open);
    if (!op) {
        return op.failure();
    }
    std::lock_guard lock(mutex_);
    eventMask_ = mask;
    // Recorded events the new mask leaves out are forgotten, so setting the old mask again does
    // not bring them back.
    events_ &= mask;
    // This does not end the wait; it lets the waiter work out its poll time-out for the new mask.
    wakeWaiter();
    return DeviceResult::success();
}

// Each round gathers the state under the lock, returns if there is something to report, and
// otherwise polls without the lock. What poll saw is only noted; the next round turns it into a
// result. occurred is written only for the Events outcome.
WaitResult LinuxSerialDevice::waitEvent(std::uint32_t& occurred, const StopSignal& stop) {
    Operation op(*this, Operation::Open);
    if (!op) {
        return {WaitOutcome::Failed, op.failure()};
    }
    for (;;) {
        pollfd fds[3];
        int timeout = -1;
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return {WaitOutcome::Failed, closedResult()};
            }
            drainLocked();
            statusLocked();
            // What arrived before a hang-up is still reported (once); then the wait fails.
            const std::uint32_t ready = events_ & eventMask_;
            if (ready != 0) {
                // A stopped wait leaves the events recorded, so the next wait can still report
                // them.
                if (stop.isSet()) {
                    return {WaitOutcome::Stopped, {}};
                }
                events_ &= ~ready;
                occurred = ready;
                return {WaitOutcome::Events, {}};
            }
            if (hungUp_) {
                return {WaitOutcome::Failed, hungUpResult()};
            }
            fds[0] = {stop.fd(), POLLIN, 0};
            fds[1] = {wakeFd_, POLLIN, 0};
            // A full queue is not read further, and POLLIN would then stay up for ever; the
            // hang-up conditions are reported whatever is asked for.
            fds[2] = {fd_, static_cast<short>(input_.full() ? 0 : POLLIN), 0};
            timeout = pollTimeoutLocked();
            // Set under the same lock as the checks above. A change made after the unlock
            // therefore signals wakeFd_, and poll returns at once even if it had not started yet.
            waiterPolling_ = true;
        }
        const int r = ::poll(fds, 3, timeout);
        // Saved before the mutex is locked, which could change errno.
        const int e = errno;
        std::lock_guard lock(mutex_);
        waiterPolling_ = false;
        if (r < 0) {
            if (e == EINTR) {
                continue;
            }
            return {WaitOutcome::Failed, systemFailure(e)};
        }
        if (fds[0].revents != 0) {
            return {WaitOutcome::Stopped, {}};
        }
        if (fds[1].revents != 0) {
            // Cleared under the lock and before the next look at the state, so a change signalled
            // later leaves the descriptor readable again.
            clearFd(wakeFd_);
        }
        if ((fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            drainLocked(); // the last bytes, if the driver still has any
            // The loop goes round once more, so events from the last bytes are reported before the
            // wait fails.
            hangUpLocked();
        }
    }
}

// Gives a transfer its own eventfd, through which purge and close can end it. When none can be
// made the result is -1, and the transfer polls the tty alone.
int LinuxSerialDevice::openCancel(std::set<int>& registry) {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd >= 0) {
        std::lock_guard lock(mutex_);
        registry.insert(fd);
    }
    return fd;
}

void LinuxSerialDevice::closeCancel(std::set<int>& registry, int fd) {
    if (fd < 0) {
        return;
    }
    {
        // Taken out of the set before it is closed; purge and close signal the set's members under
        // this lock and could otherwise write to a descriptor that has been reused.
        std::lock_guard lock(mutex_);
        registry.erase(fd);
    }
    ::close(fd);
}

// The transfer runs to its end before this returns. The return value tells whether it was started,
// and io receives its outcome and the byte count. A write that times out completes as a success
// with fewer bytes than size.
DeviceResult LinuxSerialDevice::beginWrite(const char* data, std::size_t size, IoCompletion& io) {
    Operation op(*this, Operation::Live);
    if (!op) {
        return op.failure();
    }
    CommTimeouts timeouts;
    {
        std::lock_guard lock(mutex_);
        timeouts = timeouts_;
    }
    io.reset();
    if (size == 0) {
        io.complete(DeviceResult::success(), 0);
        return DeviceResult::success();
    }
    // The time runs from before the first write, so time spent waiting for room counts against the
    // whole transfer.
    const WriteTimer timer(timeouts, size, Clock::now());
    const int cancel = openCancel(writeCancels_);
    std::size_t written = 0;
    DeviceResult result;
    bool hungUp = false;
    // The mutex is not held here, so reads and event waits go on meanwhile. If the kernel takes
    // 4000 of 5000 bytes and then answers EAGAIN, the loop waits for room and goes on with the
    // 1000 bytes at data + 4000.
    while (written < size) {
        const ssize_t n = ::write(fd_, data + written, size - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            const int e = errno;
            hungUp = e == EIO;
            result = systemFailure(e);
            break;
        }
        // The output queue is full: wait for room until the write's time-out.
        const int wait = timer.waitMs(Clock::now());
        if (wait == 0) {
            break;
        }
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {cancel, POLLIN, 0}};
        // Without a cancel descriptor only the first entry is polled, and fds[1].revents keeps its
        // initial 0.
        const int r = ::poll(fds, cancel >= 0 ? 2 : 1, wait);
        if (r < 0 && errno != EINTR) {
            const int e = errno;
            result = systemFailure(e);
            break;
        }
        if (r > 0 && fds[1].revents != 0) {
            result = DeviceResult::failure(ECANCELED, "transfer aborted on " + path_);
            break;
        }
        if (r > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            hungUp = true;
            result = hungUpResult();
            break;
        }
    }
    closeCancel(writeCancels_, cancel);
    {
        std::lock_guard lock(mutex_);
        if (hungUp) {
            hangUpLocked();
        }
        if (written > 0) {
            // Set after a partial write too, since those bytes still have to leave the output
            // queue. The waiter is woken because it may be polling without a time-out and would
            // not look for the empty queue.
            txPending_ = true;
            if ((eventMask_ & comm_event::TxEmpty) != 0) {
                wakeWaiter();
            }
        }
    }
    io.complete(std::move(result), written);
    return DeviceResult::success();
}

// got is kept up to date on each way out, so beginRead can report the bytes already copied along
// with an abort or a hang-up.
DeviceResult LinuxSerialDevice::readWithTimeouts(char* buffer, std::size_t size, std::size_t& got,
                                                 int cancel) {
    CommTimeouts t;
    {
        std::lock_guard lock(mutex_);
        // What is already in the tty or the queue is taken first, and the timer then decides
        // whether that is enough to return without waiting.
        drainLocked();
        got = takeLocked(buffer, size);
        if (hungUp_ && got == 0) {
            return hungUpResult();
        }
        t = timeouts_;
    }
    const ReadTimer timer(t, size, Clock::now());
    if (timer.doneAtStart(got)) {
        return DeviceResult::success();
    }
    auto lastByte = Clock::now();
    for (;;) {
        const int wait = timer.nextWaitMs(Clock::now(), got, lastByte, kReadSliceMs);
        if (wait == 0) {
            break;
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {cancel, POLLIN, 0}};
        const int r = ::poll(fds, cancel >= 0 ? 2 : 1, wait);
        if (r > 0 && fds[1].revents != 0) {
            return DeviceResult::failure(ECANCELED, "transfer aborted on " + path_);
        }
        std::lock_guard lock(mutex_);
        if (r > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            hangUpLocked();
        }
        drainLocked();
        // With size 10 and got 4 this takes at most 6 bytes and puts them at buffer + 4.
        const std::size_t n = takeLocked(buffer + got, size - got);
        if (n > 0) {
            got += n;
            // The timer measures the gap between bytes from here, so each arrival starts that gap
            // anew.
            lastByte = Clock::now();
            if (timer.firstByte()) {
                break;
            }
        }
        // Tested after takeLocked, so bytes received before the hang-up reach the caller first.
        if (hungUp_) {
            return hungUpResult();
        }
    }
    return DeviceResult::success();
}

DeviceResult LinuxSerialDevice::beginRead(char* buffer, std::size_t size, IoCompletion& io) {
    Operation op(*this, Operation::Open);
    if (!op) {
        return op.failure();
    }
    {
        std::lock_guard lock(mutex_);
        // This refusal is returned directly and leaves io untouched. With bytes still queued the
        // read goes ahead.
        if (hungUp_ && input_.empty()) {
            return hungUpResult();
        }
    }
    io.reset();
    // A read of zero bytes needs no cancel descriptor; it completes at once as a success with a
    // count of 0.
    const int cancel = size > 0 ? openCancel(readCancels_) : -1;
    std::size_t got = 0;
    DeviceResult result =
        size > 0 ? readWithTimeouts(buffer, size, got, cancel) : DeviceResult::success();
    closeCancel(readCancels_, cancel);
    io.complete(std::move(result), got);
    return DeviceResult::success();
}

// Reports the collected error bits and resets them, so each is told once. The tty is drained and
// the status polled first, because both can add errors and the count should include bytes still in
// the kernel.
DeviceResult LinuxSerialDevice::clearError(std::uint32_t& errors, std::uint32_t& inputCount) {
    Operation op(*this, Operation::Open);
    if (!op) {
        return op.failure();
    }
    std::lock_guard lock(mutex_);
    drainLocked();
    statusLocked();
    // After a hang-up the bytes already received can still be counted and read.
    if (hungUp_ && input_.empty()) {
        return hungUpResult();
    }
    errors = errors_;
    errors_ = 0;
    inputCount = static_cast<std::uint32_t>(input_.size());
    return DeviceResult::success();
}

// Asks the driver directly and leaves modemLines_ alone, so that a query does not swallow a change
// the event wait has yet to report.
DeviceResult LinuxSerialDevice::modemStatus(std::uint32_t& status) {
    Operation op(*this, Operation::Live);
    if (!op) {
        return op.failure();
    }
    int lines = 0;
    status = 0;
    if (retryingIoctl(fd_, TIOCMGET, &lines) < 0) {
        const int e = errno;
        if (noModemLines(e)) {
            return DeviceResult::success(); // no lines, none on
        }
        if (e == EIO) {
            std::lock_guard lock(mutex_);
            // Recorded here as well, so that a polling event wait learns of the hang-up at once.
            hangUpLocked();
        }
        return systemFailure(e);
    }
    status = modemStatusBits(linesOf(lines));
    return DeviceResult::success();
}

DeviceResult LinuxSerialDevice::purge(std::uint32_t flags) {
    Operation op(*this, Operation::Open);
    if (!op) {
        return op.failure();
    }
    std::lock_guard lock(mutex_);
    // Aborting touches only our own transfers, so it works on a hung-up device too: Close
    // must always get through.
    if ((flags & comm_purge::TxAbort) != 0) {
        // This only signals. The transfers need mutex_ to finish, so they may still be running
        // when purge returns.
        for (int c : writeCancels_) {
            signalFd(c);
        }
    }
    if ((flags & comm_purge::RxAbort) != 0) {
        for (int c : readCancels_) {
            signalFd(c);
        }
    }
    DeviceResult result;
    auto flush = [&](int queue) {
        if (hungUp_) {
            result = hungUpResult();
        } else if (flushQueue(fd_, queue) < 0 && result.ok()) {
            const int e = errno;
            result = systemFailure(e);
        }
    };
    if ((flags & comm_purge::TxClear) != 0) {
        flush(TCOFLUSH);
        // Thrown-away output does not count as sent, so no TxEmpty follows for it.
        txPending_ = false;
    }
    if ((flags & comm_purge::RxClear) != 0) {
        // Received bytes sit in two places, in input_ and in the kernel's queue, and both have to
        // be emptied.
        input_.clear();
        flush(TCIFLUSH);
    }
    return result;
}

LinuxSerialDeviceProvider::LinuxSerialDeviceProvider(PortPathLookup lookup)
    : lookup_(std::move(lookup)) {}

// The lookup is asked at each open and nothing is remembered here. Its exceptions become an EINVAL
// result, so a bad port map reaches the caller as a failed open.
std::unique_ptr<SerialDevice> LinuxSerialDeviceProvider::open(const std::string& portName,
                                                              DeviceResult& result) {
    const int number = comPortNumber(portName);
    if (number < 1) {
        result = DeviceResult::failure(ENOENT, "no such port: " + portName);
        return nullptr;
    }
    std::string path;
    try {
        path = lookup_(number);
    } catch (const std::exception& e) {
        result = DeviceResult::failure(EINVAL, "port map for " + portName + ": " + e.what());
        return nullptr;
    }
    if (path.empty()) {
        result = DeviceResult::failure(ENOENT, "no device named for " + portName);
        return nullptr;
    }
    return LinuxSerialDevice::open(path, result);
}

// An unknown port and a lookup that throws both give an empty path, so callers need not handle
// exceptions from the map.
std::string LinuxSerialDeviceProvider::devicePath(const std::string& portName) const {
    const int number = comPortNumber(portName);
    if (number < 1) {
        return {};
    }
    try {
        return lookup_(number);
    } catch (const std::exception&) {
        return {}; // open tells what is wrong with the map
    }
}

} // namespace granolux
