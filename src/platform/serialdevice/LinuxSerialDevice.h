#pragma once
// The serial device over a Linux tty (termios): opened read/write, never created, held
// exclusively (TIOCEXCL and an advisory flock), all I/O non-blocking.
//
// Received bytes are moved from the tty into an input queue of our own (sized by
// setQueueSizes), so the event wait reports each arrival once, sees the event character and
// the 80 % mark, and can discard NUL bytes; line errors, breaks and modem-line changes come
// from TIOCGICOUNT and TIOCMGET where the driver has them (a pseudo-terminal has neither: the
// wait never reports those events there). A device that hangs up (pulled USB adapter, closed
// peer of a pseudo-terminal) makes the event wait fail, once the bytes received before are
// reported, and every later call fail with EIO (reads and counts once those bytes are taken);
// nothing polls a hung-up descriptor again.
#include "platform/serialdevice/SerialDevice.h"
#include "platform/serialdevice/SerialDeviceCore.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace granolux {

class LinuxSerialDevice final : public SerialDevice {
public:
    // Opens the tty at path exclusively; null with the failure in result (errno and a reason
    // such as "port busy: /dev/ttyUSB0 is in use by another program").
    static std::unique_ptr<LinuxSerialDevice> open(const std::string& path, DeviceResult& result);
    ~LinuxSerialDevice() override;

    std::string path() const override { return path_; }
    DeviceResult setState(const DeviceControlBlock& dcb) override;
    DeviceResult setTimeouts(const CommTimeouts& timeouts) override;
    DeviceResult setQueueSizes(std::int32_t inputSize, std::int32_t outputSize) override;
    DeviceResult setEventMask(std::uint32_t mask) override;
    WaitResult waitEvent(std::uint32_t& occurred, const StopSignal& stop) override;
    DeviceResult beginWrite(const char* data, std::size_t size, IoCompletion& io) override;
    DeviceResult beginRead(char* buffer, std::size_t size, IoCompletion& io) override;
    DeviceResult clearError(std::uint32_t& errors, std::uint32_t& inputCount) override;
    DeviceResult modemStatus(std::uint32_t& status) override;
    DeviceResult purge(std::uint32_t flags) override;
    void close() override;

    // Whether the driver reports line errors and modem-line changes (not on a pty).
    bool hasLineCounters() const { return hasIcount_; }
    bool hasModemLines() const { return hasModemLines_; }

    // Whether a thread is in the event wait, or in a transfer that an abort ends (what tests
    // wait for before they close, hang up or abort under it).
    bool eventWaitInProgress() const;
    bool transferInProgress() const;

private:
    class Operation;

    LinuxSerialDevice(int fd, int wakeFd, std::string path);

    DeviceResult closedResult() const;
    DeviceResult hungUpResult() const;
    DeviceResult systemFailure(int error) const;
    void wakeWaiter();
    void recordLocked(std::uint32_t events);
    void hangUpLocked();
    void drainLocked();
    void appendLocked(const unsigned char* data, std::size_t size);
    void statusLocked();
    bool readCountersLocked(LineCounters& counters);
    std::size_t takeLocked(char* buffer, std::size_t size);
    int pollTimeoutLocked() const;
    int openCancel(std::set<int>& registry);
    void closeCancel(std::set<int>& registry, int fd);
    DeviceResult readWithTimeouts(char* buffer, std::size_t size, std::size_t& got, int cancel);

    const std::string path_;
    const int fd_;
    const int wakeFd_;

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    int active_ = 0;
    bool closed_ = false;
    bool hungUp_ = false;
    bool waiterPolling_ = false;

    DeviceControlBlock dcb_{};
    CommTimeouts timeouts_{};
    std::uint32_t eventMask_ = 0;

    InputQueue input_;
    std::uint32_t events_ = 0;
    std::uint32_t errors_ = 0;
    bool txPending_ = false;

    bool isPty_ = false;
    bool hasIcount_ = false;
    bool hasModemLines_ = false;
    LineCounters counters_{};
    ModemLines modemLines_{};

    std::set<int> writeCancels_;
    std::set<int> readCancels_;
};

// Maps COM1 ... COM8 to a device path; the program's lookup reads the port map of the
// settings store at each call.
using PortPathLookup = std::function<std::string(int comNumber)>;

class LinuxSerialDeviceProvider final : public SerialDeviceProvider {
public:
    explicit LinuxSerialDeviceProvider(PortPathLookup lookup);
    std::unique_ptr<SerialDevice> open(const std::string& portName, DeviceResult& result) override;
    std::string devicePath(const std::string& portName) const override;

private:
    PortPathLookup lookup_;
};

} // namespace granolux
