#pragma once
// The serial device as the port component sees it: a handful of operations with the meaning
// of the Windows communications calls (line settings record, time-outs, queue sizes, event
// mask and event wait, transfers, error flags, modem status, purge). The component speaks
// only to this interface; LinuxSerialDevice puts it over a tty, tests put a fake under it.
//
// Every operation returns a DeviceResult: error 0 on success, otherwise the system's error
// number and a reason text for the user.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace granolux {

// Event-mask bits of the event wait.
namespace comm_event {
constexpr std::uint32_t RxChar = 0x0001;
constexpr std::uint32_t RxFlag = 0x0002;
constexpr std::uint32_t TxEmpty = 0x0004;
constexpr std::uint32_t Cts = 0x0008;
constexpr std::uint32_t Dsr = 0x0010;
constexpr std::uint32_t Rlsd = 0x0020;
constexpr std::uint32_t Break = 0x0040;
constexpr std::uint32_t Err = 0x0080;
constexpr std::uint32_t Ring = 0x0100;
constexpr std::uint32_t Rx80Full = 0x0400;
constexpr std::uint32_t All = 0x05FF;
} // namespace comm_event

// Pending error flags of clearError.
namespace comm_error {
constexpr std::uint32_t RxOver = 0x0001;   // input queue overflow
constexpr std::uint32_t Overrun = 0x0002;  // character lost in the hardware
constexpr std::uint32_t RxParity = 0x0004; // parity error
constexpr std::uint32_t Frame = 0x0008;    // framing error
constexpr std::uint32_t Break = 0x0010;    // break received
constexpr std::uint32_t TxFull = 0x0100;   // output queue full
constexpr std::uint32_t IoError = 0x0400;
constexpr std::uint32_t Mode = 0x8000; // requested mode not supported
} // namespace comm_error

// Modem status bits.
namespace comm_modem {
constexpr std::uint32_t CtsOn = 0x0010;
constexpr std::uint32_t DsrOn = 0x0020;
constexpr std::uint32_t RingOn = 0x0040;
constexpr std::uint32_t RlsdOn = 0x0080;
} // namespace comm_modem

// Purge flags.
namespace comm_purge {
constexpr std::uint32_t TxAbort = 0x0001;
constexpr std::uint32_t RxAbort = 0x0002;
constexpr std::uint32_t TxClear = 0x0004;
constexpr std::uint32_t RxClear = 0x0008;
} // namespace comm_purge

// Flag word of the device control record.
namespace dcb_flag {
constexpr std::uint32_t Binary = 0x0001;
constexpr std::uint32_t Parity = 0x0002;
constexpr std::uint32_t OutxCtsFlow = 0x0004;
constexpr std::uint32_t OutxDsrFlow = 0x0008;
constexpr std::uint32_t DtrControlMask = 0x0030;
constexpr std::uint32_t DtrControlEnable = 0x0010;
constexpr std::uint32_t DtrControlHandshake = 0x0020;
constexpr std::uint32_t DsrSensitivity = 0x0040;
constexpr std::uint32_t TxContinueOnXoff = 0x0080;
constexpr std::uint32_t OutX = 0x0100;
constexpr std::uint32_t InX = 0x0200;
constexpr std::uint32_t ErrorChar = 0x0400;
constexpr std::uint32_t Null = 0x0800;
constexpr std::uint32_t RtsControlMask = 0x3000;
constexpr std::uint32_t RtsControlEnable = 0x1000;
constexpr std::uint32_t RtsControlHandshake = 0x2000;
constexpr std::uint32_t RtsControlToggle = 0x3000;
constexpr std::uint32_t AbortOnError = 0x4000;
} // namespace dcb_flag

// The device control record: line settings handed to the device in one piece.
struct DeviceControlBlock {
    std::uint32_t DCBlength = 28;
    std::uint32_t BaudRate = 0;
    std::uint32_t Flags = 0; // dcb_flag bits
    std::uint16_t wReserved = 0;
    std::uint16_t XonLim = 0;
    std::uint16_t XoffLim = 0;
    std::uint8_t ByteSize = 8;
    std::uint8_t Parity = 0;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint8_t StopBits = 0; // 0 one, 1 one and a half, 2 two
    char XonChar = 0;
    char XoffChar = 0;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
    std::uint16_t wReserved1 = 0;

    bool operator==(const DeviceControlBlock&) const = default;
};

// The five time-outs in milliseconds; 0xFFFFFFFF is the maximum.
struct CommTimeouts {
    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;

    bool operator==(const CommTimeouts&) const = default;
};
constexpr std::uint32_t kTimeoutMaximum = 0xFFFFFFFFu;

struct DeviceResult {
    int error = 0;      // errno; 0 = success
    std::string detail; // why, in words, with the device's path; empty on success

    bool ok() const { return error == 0; }
    static DeviceResult success() { return {}; }
    static DeviceResult failure(int error, std::string detail);
};

// The reason text for a system error on a device path, e.g.
// "permission denied: /dev/ttyUSB0; is the user in the dialout group?".
std::string deviceErrorDetail(int error, const std::string& path);

// The completion record of one transfer: reset when the transfer starts, signalled when it
// has ended, with its outcome. A new record is signalled.
class IoCompletion {
public:
    IoCompletion() = default;
    IoCompletion(const IoCompletion&) = delete;
    IoCompletion& operator=(const IoCompletion&) = delete;

    void reset();
    void complete(DeviceResult result, std::size_t transferred);
    // Blocks until signalled.
    void wait();
    // The outcome without waiting: false (with the error) when the transfer failed.
    DeviceResult result(std::size_t& transferred) const;

private:
    mutable std::mutex mutex_;
    std::condition_variable done_;
    bool signalled_ = true;
    DeviceResult result_;
    std::size_t transferred_ = 0;
};

// A manual-reset stop flag that a waiting thread can poll on (an eventfd).
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void set();
    bool isSet() const;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

enum class WaitOutcome {
    Events,  // one or more chosen events occurred; the mask says which
    Stopped, // the stop signal was set (it wins over events)
    Failed   // the wait failed (device gone, closed): the waiter must not wait again
};

struct WaitResult {
    WaitOutcome outcome = WaitOutcome::Failed;
    DeviceResult failure; // with Failed
};

class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    // The system path the device was opened on (for messages).
    virtual std::string path() const = 0;

    virtual DeviceResult setState(const DeviceControlBlock& dcb) = 0;
    virtual DeviceResult setTimeouts(const CommTimeouts& timeouts) = 0;
    virtual DeviceResult setQueueSizes(std::int32_t inputSize, std::int32_t outputSize) = 0;
    virtual DeviceResult setEventMask(std::uint32_t mask) = 0;

    // Waits until an event of the mask occurs (events that occurred while nobody waited are
    // reported at once) or until stop is set.
    virtual WaitResult waitEvent(std::uint32_t& occurred, const StopSignal& stop) = 0;

    // Starts a transfer whose end is signalled through io (the device may finish it before
    // returning). A failure returned here means the transfer did not start; io is then
    // left as it was.
    virtual DeviceResult beginWrite(const char* data, std::size_t size, IoCompletion& io) = 0;
    virtual DeviceResult beginRead(char* buffer, std::size_t size, IoCompletion& io) = 0;

    // Returns and clears the pending error flags; gives the bytes waiting in the input queue.
    virtual DeviceResult clearError(std::uint32_t& errors, std::uint32_t& inputCount) = 0;
    virtual DeviceResult modemStatus(std::uint32_t& status) = 0;
    virtual DeviceResult purge(std::uint32_t flags) = 0;

    // Releases the system resources. Every later operation fails with EBADF; a wait or
    // transfer in progress on another thread ends first.
    virtual void close() = 0;
};

// Opens devices by port name ("COM1" ... "COM8").
class SerialDeviceProvider {
public:
    virtual ~SerialDeviceProvider() = default;
    // Null with the failure in result when the device cannot be opened.
    virtual std::unique_ptr<SerialDevice> open(const std::string& portName,
                                               DeviceResult& result) = 0;
    // The path that open(portName) would use; empty when there is none to tell.
    virtual std::string devicePath(const std::string& portName) const {
        (void)portName;
        return {};
    }
};

// A device that is not there: every call fails with EBADF ("the port is not open"), the wait
// fails at once. What a port talks to while it has no device.
std::shared_ptr<SerialDevice> absentSerialDevice();

// "COM3" -> 3; 0 when the name is not of that form.
int comPortNumber(const std::string& portName);

} // namespace granolux
