#pragma once
// TSerialPort: one serial port of the machine. It opens the port by name (COM1 ... COM8, each
// mapped to a device by the settings store's port map), applies line settings, queue sizes
// and time-outs, writes and reads byte strings, and while open runs an event thread
// (TComThread) that waits for line events and fires the port's handlers: on the port's own
// (GUI) thread, one dispatch at a time, with smThreadSync and smWindowSync; on the event
// thread with smNone. Failures are EComPort exceptions with a Code, the system's error number
// (WinCode) and a reason text (detail()).
//
// Every operation is meant for the port's thread (the GUI thread); handlers may call the
// port, Close and Open included.
#include "platform/base/ErrorReport.h"
#include "platform/base/Exception.h"
#include "platform/serialdevice/SerialDevice.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QSocketNotifier;

namespace granolux {

enum TPortType : std::uint8_t { COM1, COM2, COM3, COM4, COM5, COM6, COM7, COM8 };
enum TBaudRate : std::uint8_t {
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200
};
enum TStopBits : std::uint8_t { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum TDataBits : std::uint8_t { dbFive, dbSix, dbSeven, dbEight };
enum TParityBits : std::uint8_t { prNone, prOdd, prEven, prMark, prSpace };
enum TDTRFlowControl : std::uint8_t { dtrDisable, dtrEnable, dtrHandshake };
enum TRTSFlowControl : std::uint8_t { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };
enum TEvent : std::uint8_t {
    evRxChar,
    evTxEmpty,
    evRxFlag,
    evRing,
    evBreak,
    evCTS,
    evDSR,
    evError,
    evRLSD,
    evRx80Full
};
enum TSyncMethod : std::uint8_t { smThreadSync, smWindowSync, smNone };
// Bits of TComErrors, in bit order.
enum TComError : std::uint8_t {
    ceFrame,
    ceRxParity,
    ceOverrun,
    ceBreak,
    ceIO,
    ceMode,
    ceRxOver,
    ceTxFull
};
// Bits of the modem signal set, in bit order.
enum TModemSignal : std::uint8_t { msCTS, msDSR, msRing, msRLSD };

// A set of enumeration members, one bit per member (bit = ordinal).
template <typename E, int N> class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> members) {
        for (E e : members) {
            bits_ |= bit(e);
        }
    }
    static constexpr TSet fromBits(std::uint32_t bits) {
        TSet s;
        s.bits_ = bits & allBits();
        return s;
    }
    static constexpr TSet all() { return fromBits(allBits()); }

    constexpr bool contains(E e) const { return (bits_ & bit(e)) != 0; }
    constexpr TSet& include(E e) {
        bits_ |= bit(e);
        return *this;
    }
    constexpr TSet& exclude(E e) {
        bits_ &= ~bit(e);
        return *this;
    }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr std::uint32_t bits() const { return bits_; }
    friend constexpr bool operator==(TSet a, TSet b) { return a.bits_ == b.bits_; }

private:
    static constexpr std::uint32_t bit(E e) { return 1u << static_cast<unsigned>(e); }
    static constexpr std::uint32_t allBits() { return (1u << N) - 1u; }
    std::uint32_t bits_ = 0;
};

using TEvents = TSet<TEvent, 10>;
using TComErrors = TSet<TComError, 8>;
using TModemSignals = TSet<TModemSignal, 4>;

// "COM1" ... "COM8".
const char* PortName(TPortType port);
// Bits per second.
std::uint32_t BaudRateValue(TBaudRate rate);
// The event-mask bit of the device for the event.
std::uint32_t EventMaskBit(TEvent event);
// The device event mask for a set of events.
std::uint32_t EventMask(TEvents events);

// Codes of EComPort.
namespace com_code {
constexpr std::int32_t OpenFailed = 1;
constexpr std::int32_t WriteFailed = 2;
constexpr std::int32_t ReadFailed = 3;
constexpr std::int32_t InvalidAsync = 4;
constexpr std::int32_t PurgeFailed = 5;
constexpr std::int32_t AsyncCheck = 6;
constexpr std::int32_t SetStateFailed = 7;
constexpr std::int32_t TimeoutsFailed = 8;
constexpr std::int32_t SetupComFailed = 9;
constexpr std::int32_t ClearComFailed = 10;
constexpr std::int32_t ModemStatFailed = 11;
constexpr std::int32_t EscapeComFailed = 12;
constexpr std::int32_t TransmitFailed = 13;
constexpr std::int32_t SyncMethod = 14;
} // namespace com_code

class EComPort : public Exception {
public:
    // The message is the code's text followed by " (win error code: %d)".
    EComPort(std::int32_t code, std::int32_t winCode, std::string detail = {});
    // The message is the code's text alone; WinCode is -1.
    explicit EComPort(std::int32_t code);

    std::int32_t Code() const { return code_; }
    std::int32_t WinCode() const { return winCode_; }
    // Why, in words, for the user (e.g. "permission denied: /dev/ttyUSB0; is the user in the
    // dialout group?"); empty when there is nothing beyond the message.
    const std::string& detail() const { return detail_; }

    // The fixed text of a code ("Unable to open com port" for 1); empty outside 1 ... 14.
    static std::string MessageText(std::int32_t code);

private:
    std::int32_t code_;
    std::int32_t winCode_;
    std::string detail_;
};

class TSerialPort;

// Base of the option groups: assignment between objects of the same class.
class TPersistent {
public:
    virtual ~TPersistent() = default;
    virtual const char* ClassName() const = 0;
    // Source.AssignTo(*this).
    void Assign(const TPersistent& Source);
    // Raises EConvertError "Cannot assign a <this class> to a <Dest class>".
    virtual void AssignTo(TPersistent& Dest) const;

protected:
    TPersistent() = default;
    TPersistent(const TPersistent&) = default;
    TPersistent& operator=(const TPersistent&) = default;
};

// The option groups: setting a member stores a different value and has the owning port (if
// any) re-apply its part of the settings; the port does nothing with them while closed.
class TComGroup : public TPersistent {
public:
    TComGroup(const TComGroup&) = delete;
    TComGroup& operator=(const TComGroup&) = delete;
    // The owning port; none for a group made on its own.
    TSerialPort* ComPort() const { return owner_; }

protected:
    explicit TComGroup(TSerialPort* owner) : owner_(owner) {}
    template <typename T> void change(T& field, T value, void (TSerialPort::*reapply)());

private:
    TSerialPort* owner_;
};

class TComTimeouts final : public TComGroup {
public:
    explicit TComTimeouts(TSerialPort* owner = nullptr) : TComGroup(owner) {}
    const char* ClassName() const override { return "TComTimeouts"; }
    void AssignTo(TPersistent& Dest) const override;

    std::int32_t ReadInterval() const { return readInterval_; }
    std::int32_t ReadTotalMultiplier() const { return readTotalMultiplier_; }
    std::int32_t ReadTotalConstant() const { return readTotalConstant_; }
    std::int32_t WriteTotalMultiplier() const { return writeTotalMultiplier_; }
    std::int32_t WriteTotalConstant() const { return writeTotalConstant_; }
    void setReadInterval(std::int32_t value);
    void setReadTotalMultiplier(std::int32_t value);
    void setReadTotalConstant(std::int32_t value);
    void setWriteTotalMultiplier(std::int32_t value);
    void setWriteTotalConstant(std::int32_t value);

private:
    std::int32_t readInterval_ = -1;
    std::int32_t readTotalMultiplier_ = 0;
    std::int32_t readTotalConstant_ = 0;
    std::int32_t writeTotalMultiplier_ = 100;
    std::int32_t writeTotalConstant_ = 1000;
};

class TComFlowControl final : public TComGroup {
public:
    explicit TComFlowControl(TSerialPort* owner = nullptr) : TComGroup(owner) {}
    const char* ClassName() const override { return "TComFlowControl"; }
    void AssignTo(TPersistent& Dest) const override;

    bool OutCTSFlow() const { return outCTSFlow_; }
    bool OutDSRFlow() const { return outDSRFlow_; }
    TDTRFlowControl ControlDTR() const { return controlDTR_; }
    TRTSFlowControl ControlRTS() const { return controlRTS_; }
    bool XonXoffOut() const { return xonXoffOut_; }
    bool XonXoffIn() const { return xonXoffIn_; }
    bool DSRSensitivity() const { return dsrSensitivity_; }
    bool TxContinueOnXoff() const { return txContinueOnXoff_; }
    std::uint8_t XonChar() const { return xonChar_; }
    std::uint8_t XoffChar() const { return xoffChar_; }
    void setOutCTSFlow(bool value);
    void setOutDSRFlow(bool value);
    void setControlDTR(TDTRFlowControl value);
    void setControlRTS(TRTSFlowControl value);
    void setXonXoffOut(bool value);
    void setXonXoffIn(bool value);
    void setDSRSensitivity(bool value);
    void setTxContinueOnXoff(bool value);
    void setXonChar(std::uint8_t value);
    void setXoffChar(std::uint8_t value);

private:
    bool outCTSFlow_ = false;
    bool outDSRFlow_ = false;
    TDTRFlowControl controlDTR_ = dtrDisable;
    TRTSFlowControl controlRTS_ = rtsDisable;
    bool xonXoffOut_ = false;
    bool xonXoffIn_ = false;
    bool dsrSensitivity_ = false;
    bool txContinueOnXoff_ = false;
    std::uint8_t xonChar_ = 17;
    std::uint8_t xoffChar_ = 19;
};

class TComParity final : public TComGroup {
public:
    explicit TComParity(TSerialPort* owner = nullptr) : TComGroup(owner) {}
    const char* ClassName() const override { return "TComParity"; }
    void AssignTo(TPersistent& Dest) const override;

    TParityBits Bits() const { return bits_; }
    bool Check() const { return check_; }
    bool Replace() const { return replace_; }
    std::uint8_t ReplaceChar() const { return replaceChar_; }
    void setBits(TParityBits value);
    void setCheck(bool value);
    void setReplace(bool value);
    void setReplaceChar(std::uint8_t value);

private:
    TParityBits bits_ = prNone;
    bool check_ = false;
    bool replace_ = false;
    std::uint8_t replaceChar_ = 0;
};

class TComBuffer final : public TComGroup {
public:
    explicit TComBuffer(TSerialPort* owner = nullptr) : TComGroup(owner) {}
    const char* ClassName() const override { return "TComBuffer"; }
    void AssignTo(TPersistent& Dest) const override;

    std::int32_t InputSize() const { return inputSize_; }
    std::int32_t OutputSize() const { return outputSize_; }
    void setInputSize(std::int32_t value);
    void setOutputSize(std::int32_t value);

private:
    std::int32_t inputSize_ = 1024;
    std::int32_t outputSize_ = 1024;
};

// The record of one read or write in flight; made for each WriteStr and ReadStr and released
// when the call ends, also by an exception.
struct PendingIo {
    IoCompletion Overlapped; // signalled when new
    std::uint8_t Kind = 0;   // 0 write, 1 read
};

// Handlers. Sender is always the port.
using TNotifyEvent = std::function<void(QObject* Sender)>;
using TRxCharEvent = std::function<void(QObject* Sender, std::int32_t Count)>;
using TErrorEvent = std::function<void(QObject* Sender, TComErrors Errors)>;
using TSignalEvent = std::function<void(QObject* Sender, bool OnOff)>;
// Error: the system's error number (errno) of the failure.
using TLineLostEvent =
    std::function<void(QObject* Sender, const std::string& Reason, int Error)>;

namespace detail {
class HandOver;
}

// The event thread of an open port: waits for the device events of the port's Events and
// has the handlers fired as the port's SyncMethod says. Made by Open, destroyed by Close.
class TComThread {
public:
    // Starts the thread for the port: hands the event mask to the device, then runs.
    explicit TComThread(TSerialPort& port);
    // Stops the thread and returns when it has ended; on the port's thread it keeps running
    // the dispatches the thread hands over meanwhile, so the two never wait for each other.
    ~TComThread();
    TComThread(const TComThread&) = delete;
    TComThread& operator=(const TComThread&) = delete;

    void SignalStop();

    // Fires the handlers of the OS bits in mask, in dispatch order, on the calling thread.
    static void FireEvents(TSerialPort& port, std::uint32_t mask);

private:
    friend class TSerialPort;
    struct Shared;

    static void Execute(const std::shared_ptr<Shared>& shared);
    static void DispatchEvents(Shared& shared, std::uint32_t mask);
    // Whether the calling thread may wait for the end: not the thread itself, and not from
    // inside a dispatch of this thread (which the thread is waiting for).
    bool canWaitHere() const;
    bool finished() const;
    bool busy() const;
    // No further dispatch of this thread runs; it ends on its own once stopped.
    void abandon();
    void detach();

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    QSocketNotifier* notifier_ = nullptr; // on the port's thread: serves the hand-overs
    bool detached_ = false;
};

class TSerialPort : public QObject {
    Q_OBJECT
public:
    explicit TSerialPort(QObject* owner = nullptr);
    ~TSerialPort() override;
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    // Where devices come from (the program's: the Linux ttys its port map names). Without
    // one, Open fails.
    void setDeviceProvider(std::shared_ptr<SerialDeviceProvider> provider);
    // Where the failures of handlers and of the event thread are shown; without a box they
    // are written to standard error.
    void setExceptionBox(std::optional<ExceptionBox> box);

    void Open();
    void Close();
    std::int32_t WriteStr(const std::string& Text);
    std::int32_t ReadStr(std::string& Text, std::int32_t Count);
    std::int32_t InputCount();
    TComErrors LineErrors();
    TModemSignals ModemSignals();
    void AbortIo();
    virtual void ApplySettings();
    void ApplyLineSettings();
    void ApplyTimeouts();
    void ApplyQueueSizes();
    bool Connected() const { return connected_.load(); }

    TBaudRate BaudRate() const { return baudRate_; }
    void setBaudRate(TBaudRate value);
    TPortType Port() const { return port_; }
    void setPort(TPortType value);
    TComParity& Parity() { return parity_; }
    const TComParity& Parity() const { return parity_; }
    void setParity(const TComParity& value);
    TStopBits StopBits() const { return stopBits_; }
    void setStopBits(TStopBits value);
    TDataBits DataBits() const { return dataBits_; }
    void setDataBits(TDataBits value);
    bool DiscardNull() const { return discardNull_; }
    void setDiscardNull(bool value);
    std::uint8_t EventChar() const { return eventChar_; }
    void setEventChar(std::uint8_t value);
    TEvents Events() const { return events_; }
    void setEvents(TEvents value);
    TComBuffer& Buffer() { return buffer_; }
    const TComBuffer& Buffer() const { return buffer_; }
    void setBuffer(const TComBuffer& value);
    TComFlowControl& FlowControl() { return flowControl_; }
    const TComFlowControl& FlowControl() const { return flowControl_; }
    void setFlowControl(const TComFlowControl& value);
    TComTimeouts& Timeouts() { return timeouts_; }
    const TComTimeouts& Timeouts() const { return timeouts_; }
    void setTimeouts(const TComTimeouts& value);
    TSyncMethod SyncMethod() const { return syncMethod_; }
    void setSyncMethod(TSyncMethod value);

    TRxCharEvent OnRxChar;
    TNotifyEvent OnTxEmpty;
    TNotifyEvent OnBreak;
    TNotifyEvent OnRing;
    TSignalEvent OnCTSChange;
    TSignalEvent OnDSRChange;
    TSignalEvent OnRLSDChange;
    TNotifyEvent OnRxFlag;
    TErrorEvent OnError;
    TNotifyEvent OnOpen;
    TNotifyEvent OnClose;
    TNotifyEvent OnRx80Full;
    // The event thread's wait on the open device failed (hang-up, I/O error, the device
    // vanished): no further event comes until the port is closed and opened again. Fired on
    // the port's thread with the reason in words; the port is still open.
    TLineLostEvent OnLineLost;

    // The device path of the open port, else the one its port name leads to now (empty where
    // the device provider cannot tell).
    std::string DevicePath() const;

    // The event window's procedure of smWindowSync: message 1025 fires the handler of the OS
    // bit in WParam; every other message gets the default answer 0.
    static constexpr std::uint32_t kEventMessage = 1025;
    std::intptr_t WindowProc(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam);

    // The line settings record the port hands to the device.
    DeviceControlBlock BuildDcb() const;
    CommTimeouts BuildTimeouts() const;

protected:
    virtual void OpenDevice();
    virtual void CloseDevice();
    void BeginWrite(PendingIo& Io, const std::string& Text);
    void BeginRead(PendingIo& Io, std::string& Text, std::int32_t Count);
    // Raises code 4 without a PendingIo.
    std::int32_t CompleteIo(PendingIo* Io);
    // The open device, or a stand-in whose every call fails with EBADF.
    SerialDevice& device() const;

private:
    friend class TComThread;

    void FireEvent(std::uint32_t bit);
    template <typename T> void changeLineSetting(T& field, T value);
    void stopThread();
    void retire(std::unique_ptr<TComThread> thread);
    void reapRetired(bool final);
    static void showFailure(const std::optional<ExceptionBox>& box, std::exception_ptr error);

    std::shared_ptr<SerialDeviceProvider> provider_;
    std::optional<ExceptionBox> exceptionBox_;
    std::shared_ptr<SerialDevice> device_;
    std::atomic<bool> connected_{false};
    bool closing_ = false;
    std::unique_ptr<TComThread> thread_;
    bool threadStarted_ = false;
    std::mutex retiredMutex_;
    std::vector<std::unique_ptr<TComThread>> retired_;

    TBaudRate baudRate_ = br9600;
    TPortType port_ = COM1;
    TComParity parity_{this};
    TStopBits stopBits_ = sbOneStopBit;
    TDataBits dataBits_ = dbEight;
    bool discardNull_ = false;
    std::uint8_t eventChar_ = 0;
    TEvents events_ = TEvents::all();
    TComBuffer buffer_{this};
    TComFlowControl flowControl_{this};
    TComTimeouts timeouts_{this};
    TSyncMethod syncMethod_ = smThreadSync;
};

} // namespace granolux
