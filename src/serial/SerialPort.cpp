/*
 * Runs a serial port behind a Win32-style interface. Settings are kept in the port and its option
 * groups, translated into a control block and timeouts, and sent to the device while the port is
 * open. Open gets a device from the provider, applies the settings and starts an event thread if
 * events are chosen; that thread hands event bits back to FireEvent, which calls the handlers.
 * Close aborts transfers, ends the thread and then lets go of the device. A refused setting or
 * transfer becomes an EComPort with a message code and the system's error number.
 */
#include "serial/SerialPort.h"

#include "platform/base/Dialogs.h"
#include "platform/base/ErrorReport.h"
#include "platform/base/ScopedFlag.h"
#include "platform/base/Wait.h"

#include <QThread>

#include <cerrno>
#include <climits>
#include <utility>

namespace granolux {

namespace {

// Indexed by TBaudRate, so the order must follow the enumeration: entry 3 gives 1200.
constexpr std::uint32_t kBaudRates[] = {110,   300,   600,   1200,  2400,  4800,  9600,
                                        14400, 19200, 38400, 56000, 57600, 115200};
constexpr const char* kPortNames[] = {"COM1", "COM2", "COM3", "COM4",
                                      "COM5", "COM6", "COM7", "COM8"};
// Indexed by TEvent, from evRxChar to evRx80Full. This is not the order in which handlers fire;
// the event thread has its own table for that.
constexpr std::uint32_t kEventBits[] = {
    comm_event::RxChar, comm_event::TxEmpty, comm_event::RxFlag, comm_event::Ring,
    comm_event::Break,  comm_event::Cts,     comm_event::Dsr,    comm_event::Err,
    comm_event::Rlsd,   comm_event::Rx80Full};

constexpr std::pair<std::uint32_t, TComError> kErrorFlags[] = {
    {comm_error::Frame, ceFrame},     {comm_error::RxParity, ceRxParity},
    {comm_error::Overrun, ceOverrun}, {comm_error::Break, ceBreak},
    {comm_error::IoError, ceIO},      {comm_error::Mode, ceMode},
    {comm_error::RxOver, ceRxOver},   {comm_error::TxFull, ceTxFull}};
constexpr std::pair<std::uint32_t, TModemSignal> kModemFlags[] = {{comm_modem::CtsOn, msCTS},
                                                                  {comm_modem::DsrOn, msDSR},
                                                                  {comm_modem::RingOn, msRing},
                                                                  {comm_modem::RlsdOn, msRLSD}};

// Message codes start at 1, so code 2 finds the second entry, "WriteFile function failed". A new
// message also needs the upper bound in MessageText raised.
const char* const kMessages[] = {"Unable to open com port",
                                 "WriteFile function failed",
                                 "ReadFile function failed",
                                 "Invalid Async parameter",
                                 "PurgeComm function failed",
                                 "Unable to get async status",
                                 "SetCommState function failed",
                                 "SetCommTimeouts failed",
                                 "SetupComm function failed",
                                 "ClearCommError function failed",
                                 "GetCommModemStatus function failed",
                                 "EscapeCommFunction function failed",
                                 "TransmitCommChar function failed",
                                 "Cannot set SyncMethod while connected"};

std::string withWinCode(std::int32_t code, std::int32_t winCode) {
    return EComPort::MessageText(code) + " (win error code: " + std::to_string(winCode) + ")";
}

// Keeps the device's error number and wording in the exception, where SerialScaleLine reads them
// to tell a lost line from other failures.
void raise(std::int32_t code, const DeviceResult& r) {
    throw EComPort(code, r.error, r.detail);
}

} // namespace

// Values outside the enumerations (a cast integer) give nothing the device accepts.
const char* PortName(TPortType port) {
    return port <= COM8 ? kPortNames[port] : "";
}

std::uint32_t BaudRateValue(TBaudRate rate) {
    return rate <= br115200 ? kBaudRates[rate] : 0;
}

std::uint32_t EventMaskBit(TEvent event) {
    return event <= evRx80Full ? kEventBits[event] : 0;
}

std::uint32_t EventMask(TEvents events) {
    std::uint32_t mask = 0;
    // The loop relies on the TEvent values being consecutive. An empty set gives 0.
    for (int e = evRxChar; e <= evRx80Full; ++e) {
        if (events.contains(static_cast<TEvent>(e))) {
            mask |= kEventBits[e];
        }
    }
    return mask;
}

// EComPort

EComPort::EComPort(std::int32_t code, std::int32_t winCode, std::string detail)
    : Exception(withWinCode(code, winCode)), code_(code), winCode_(winCode),
      detail_(std::move(detail)) {}

// For misuse that no device call reported: the error number is -1 and the text mentions none.
EComPort::EComPort(std::int32_t code) : Exception(MessageText(code)), code_(code), winCode_(-1) {}

// A code outside 1 to 14 gives an empty text instead of reading past the table.
std::string EComPort::MessageText(std::int32_t code) {
    if (code < 1 || code > 14) {
        return {};
    }
    return kMessages[code - 1];
}

// Option groups

void TPersistent::Assign(const TPersistent& Source) {
    // The source does the copying because it knows its own fields. Its AssignTo checks the type of
    // the destination, and a mismatch ends in the EConvertError below.
    Source.AssignTo(*this);
}

void TPersistent::AssignTo(TPersistent& Dest) const {
    throw EConvertError(std::string("Cannot assign a ") + ClassName() + " to a " +
                        Dest.ClassName());
}

// Shared by the setters of the option groups. An unchanged value costs no device call. The field
// is written before the port is asked to reapply, since the port builds what it sends from the
// fields; if the device refuses, the exception leaves the new value in place. A group without an
// owner just stores it.
template <typename T> void TComGroup::change(T& field, T value, void (TSerialPort::*reapply)()) {
    if (field != value) {
        field = value;
        if (owner_) {
            (owner_->*reapply)();
        }
    }
}

void TComTimeouts::setReadInterval(std::int32_t v) {
    change(readInterval_, v, &TSerialPort::ApplyTimeouts);
}
void TComTimeouts::setReadTotalMultiplier(std::int32_t v) {
    change(readTotalMultiplier_, v, &TSerialPort::ApplyTimeouts);
}
void TComTimeouts::setReadTotalConstant(std::int32_t v) {
    change(readTotalConstant_, v, &TSerialPort::ApplyTimeouts);
}
void TComTimeouts::setWriteTotalMultiplier(std::int32_t v) {
    change(writeTotalMultiplier_, v, &TSerialPort::ApplyTimeouts);
}
void TComTimeouts::setWriteTotalConstant(std::int32_t v) {
    change(writeTotalConstant_, v, &TSerialPort::ApplyTimeouts);
}

// Copies the fields directly rather than through the setters, so a port's own group does not send
// five separate updates; setTimeouts applies them once afterwards. owner_ is not copied, so the
// destination stays tied to its own port.
void TComTimeouts::AssignTo(TPersistent& Dest) const {
    auto* d = dynamic_cast<TComTimeouts*>(&Dest);
    if (!d) {
        TPersistent::AssignTo(Dest);
        return;
    }
    d->readInterval_ = readInterval_;
    d->readTotalMultiplier_ = readTotalMultiplier_;
    d->readTotalConstant_ = readTotalConstant_;
    d->writeTotalMultiplier_ = writeTotalMultiplier_;
    d->writeTotalConstant_ = writeTotalConstant_;
}

void TComFlowControl::setOutCTSFlow(bool v) {
    change(outCTSFlow_, v, &TSerialPort::ApplyLineSettings);
}
void TComFlowControl::setOutDSRFlow(bool v) {
    change(outDSRFlow_, v, &TSerialPort::ApplyLineSettings);
}
void TComFlowControl::setControlDTR(TDTRFlowControl v) {
    change(controlDTR_, v, &TSerialPort::ApplyLineSettings);
}
void TComFlowControl::setControlRTS(TRTSFlowControl v) {
    change(controlRTS_, v, &TSerialPort::ApplyLineSettings);
}
void TComFlowControl::setXonXoffOut(bool v) {
    change(xonXoffOut_, v, &TSerialPort::ApplyLineSettings);
}
void TComFlowControl::setXonXoffIn(bool v) {
    change(xonXoffIn_, v, &TSerialPort::ApplyLineSettings);
}
void TComFlowControl::setDSRSensitivity(bool v) {
    change(dsrSensitivity_, v, &TSerialPort::ApplyLineSettings);
}
void TComFlowControl::setTxContinueOnXoff(bool v) {
    change(txContinueOnXoff_, v, &TSerialPort::ApplyLineSettings);
}
void TComFlowControl::setXonChar(std::uint8_t v) {
    change(xonChar_, v, &TSerialPort::ApplyLineSettings);
}
void TComFlowControl::setXoffChar(std::uint8_t v) {
    change(xoffChar_, v, &TSerialPort::ApplyLineSettings);
}

// As with the timeouts, nothing reaches the device here; setFlowControl sends the new values
// together.
void TComFlowControl::AssignTo(TPersistent& Dest) const {
    auto* d = dynamic_cast<TComFlowControl*>(&Dest);
    if (!d) {
        TPersistent::AssignTo(Dest);
        return;
    }
    d->outCTSFlow_ = outCTSFlow_;
    d->outDSRFlow_ = outDSRFlow_;
    d->controlDTR_ = controlDTR_;
    d->controlRTS_ = controlRTS_;
    d->xonXoffOut_ = xonXoffOut_;
    d->xonXoffIn_ = xonXoffIn_;
    d->dsrSensitivity_ = dsrSensitivity_;
    d->txContinueOnXoff_ = txContinueOnXoff_;
    d->xonChar_ = xonChar_;
    d->xoffChar_ = xoffChar_;
}

void TComParity::setBits(TParityBits v) {
    change(bits_, v, &TSerialPort::ApplyLineSettings);
}
void TComParity::setCheck(bool v) {
    change(check_, v, &TSerialPort::ApplyLineSettings);
}
void TComParity::setReplace(bool v) {
    change(replace_, v, &TSerialPort::ApplyLineSettings);
}
void TComParity::setReplaceChar(std::uint8_t v) {
    change(replaceChar_, v, &TSerialPort::ApplyLineSettings);
}

void TComParity::AssignTo(TPersistent& Dest) const {
    auto* d = dynamic_cast<TComParity*>(&Dest);
    if (!d) {
        TPersistent::AssignTo(Dest);
        return;
    }
    d->bits_ = bits_;
    d->check_ = check_;
    d->replace_ = replace_;
    d->replaceChar_ = replaceChar_;
}

void TComBuffer::setInputSize(std::int32_t v) {
    change(inputSize_, v, &TSerialPort::ApplyQueueSizes);
}
void TComBuffer::setOutputSize(std::int32_t v) {
    change(outputSize_, v, &TSerialPort::ApplyQueueSizes);
}

void TComBuffer::AssignTo(TPersistent& Dest) const {
    auto* d = dynamic_cast<TComBuffer*>(&Dest);
    if (!d) {
        TPersistent::AssignTo(Dest);
        return;
    }
    d->inputSize_ = inputSize_;
    d->outputSize_ = outputSize_;
}

// TSerialPort

TSerialPort::TSerialPort(QObject* owner) : QObject(owner) {}

TSerialPort::~TSerialPort() {
    try {
        Close();
    } catch (...) {
        // A destructor cannot pass the failure on: show it, and let go of the port anyway.
        showFailure(exceptionBox_, std::current_exception());
        // Close may have failed while aborting transfers, before it stopped the thread, so the
        // remaining steps are done here. stopThread returns at once if the thread is already gone.
        stopThread();
        CloseDevice();
        connected_ = false;
    }
    // Retired threads hold a plain pointer to this port, so they are ended or detached before it
    // goes.
    reapRetired(true);
}

void TSerialPort::setDeviceProvider(std::shared_ptr<SerialDeviceProvider> provider) {
    provider_ = std::move(provider);
}

// The event thread copies the box when it starts, so a box set on an open port serves its handler
// failures only after the next Open.
void TSerialPort::setExceptionBox(std::optional<ExceptionBox> box) {
    exceptionBox_ = std::move(box);
}

// Gets the box as an argument, so the event thread's hand-over can show a failure from its own
// copy without reaching into the port.
void TSerialPort::showFailure(const std::optional<ExceptionBox>& box, std::exception_ptr error) {
    if (box) {
        ShowException(*box, error);
        return;
    }
    StderrDialogs console;
    ShowException(ExceptionBox(console, "granolux"), error);
}

SerialDevice& TSerialPort::device() const {
    if (device_) {
        return *device_;
    }
    // On a closed port, calls such as InputCount reach this shared absent device, so callers need
    // no null check.
    static const std::shared_ptr<SerialDevice> absent = absentSerialDevice();
    return *absent;
}

std::string TSerialPort::DevicePath() const {
    // An open port gives the path of its device. A closed one asks the provider about the chosen
    // port, and without a provider the path is empty.
    if (device_) {
        return device_->path();
    }
    return provider_ ? provider_->devicePath(PortName(port_)) : std::string();
}

void TSerialPort::OpenDevice() {
    if (!provider_) {
        throw EComPort(com_code::OpenFailed, ENODEV, "no device provider");
    }
    // The local copy keeps the provider alive through open, even if setDeviceProvider swaps it
    // meanwhile.
    const auto provider = provider_;
    DeviceResult result;
    std::unique_ptr<SerialDevice> opened = provider->open(PortName(port_), result);
    if (!opened) {
        // A failure that carries no number is reported as EIO, so the exception does not show 0 as
        // its error.
        throw EComPort(com_code::OpenFailed, result.error != 0 ? result.error : EIO, result.detail);
    }
    device_ = std::move(opened);
}

void TSerialPort::CloseDevice() {
    if (device_) {
        device_->close();
        // Drops the port's share only. The event thread has its own, so a retired thread can still
        // finish its wait and its purge on the closed object.
        device_.reset();
    }
}

void TSerialPort::Open() {
    if (connected_) {
        return;
    }
    // Collects threads left over from an earlier Close made inside a handler, as far as they have
    // ended by now.
    reapRetired(false);
    OpenDevice();
    // Set before the settings go out, because the Apply methods do nothing on a port that is not
    // connected; the catch block takes it back.
    connected_ = true;
    try {
        ApplySettings();
        // With an empty event set no thread is started, so line events are not dispatched; reads
        // and writes do not depend on it.
        if (!events_.empty()) {
            thread_ = std::make_unique<TComThread>(*this);
            threadStarted_ = true;
        }
    } catch (...) {
        CloseDevice();
        connected_ = false;
        throw;
    }
    // This is outside the try block: an exception from OnOpen leaves the port open.
    if (OnOpen) {
        OnOpen(this);
    }
}

void TSerialPort::Close() {
    // A handler run while Close waits for the event thread may call Close again: the outer
    // Close finishes the job.
    if (!connected_ || closing_) {
        return;
    }
    const ScopedFlag closing(closing_);
    reapRetired(false);
    // If the abort fails, the exception leaves here with the port still connected and its thread
    // still running.
    AbortIo();
    // The thread ends before the device goes. connected_ is still true during the wait, so events
    // handed over meanwhile reach their handlers with a device to read from.
    stopThread();
    CloseDevice();
    connected_ = false;
    if (OnClose) {
        OnClose(this);
    }
}

void TSerialPort::stopThread() {
    if (!threadStarted_) {
        return;
    }
    std::unique_ptr<TComThread> thread = std::move(thread_);
    threadStarted_ = false;
    thread->SignalStop();
    if (thread->canWaitHere()) {
        thread.reset(); // waits for the end, running the dispatches it hands over meanwhile
    } else {
        // Close from inside a dispatch of this very thread (or on the thread itself): the
        // thread is waiting for us, so it is let go and collected later.
        thread->abandon();
        // abandon has released the waiting thread from its call, and with the stop signalled it
        // runs to its end. Its object must outlive the dispatch that is still on the stack, so it
        // is kept in the list until reapRetired.
        retire(std::move(thread));
    }
}

void TSerialPort::retire(std::unique_ptr<TComThread> thread) {
    // With smNone a handler may close the port on the event thread, while the port's thread goes
    // through the same list.
    std::lock_guard lock(retiredMutex_);
    retired_.push_back(std::move(thread));
}

void TSerialPort::reapRetired(bool final) {
    if (QThread::currentThread() != thread()) {
        return; // their notifiers belong to the port's thread
    }
    std::vector<std::unique_ptr<TComThread>> list;
    {
        // The list is taken out under the lock and worked on without it: destroying a thread
        // object waits for the thread and may show a pending failure, which must not happen with
        // the mutex held.
        std::lock_guard lock(retiredMutex_);
        list.swap(retired_);
    }
    std::vector<std::unique_ptr<TComThread>> keep;
    for (auto& t : list) {
        // A busy hand-over is still on the call stack, perhaps inside the notifier that the
        // destructor would delete, so a thread that has finished but is busy is not destroyed yet.
        if (t->finished() && !t->busy()) {
            t.reset();
        } else if (final) {
            // A thread whose dispatch is still on the stack cannot be waited for, so it is
            // detached; its destructor then returns at once.
            if (!t->canWaitHere()) {
                t->detach();
            }
            t.reset();
        } else {
            keep.push_back(std::move(t));
        }
    }
    // Added one by one rather than swapped in, since other threads may have been retired in the
    // meantime.
    std::lock_guard lock(retiredMutex_);
    for (auto& t : keep) {
        retired_.push_back(std::move(t));
    }
}

void TSerialPort::ApplySettings() {
    ApplyLineSettings();
    ApplyTimeouts();
    ApplyQueueSizes();
}

DeviceControlBlock TSerialPort::BuildDcb() const {
    DeviceControlBlock dcb;
    dcb.DCBlength = 28;
    dcb.BaudRate = BaudRateValue(baudRate_);
    // The flags start with Binary and gain a bit for each option that is on. dtrDisable and
    // rtsDisable fall to the default branches and add none.
    std::uint32_t f = dcb_flag::Binary;
    f |= parity_.Check() ? dcb_flag::Parity : 0;
    f |= flowControl_.OutCTSFlow() ? dcb_flag::OutxCtsFlow : 0;
    f |= flowControl_.OutDSRFlow() ? dcb_flag::OutxDsrFlow : 0;
    switch (flowControl_.ControlDTR()) {
    case dtrEnable:
        f |= dcb_flag::DtrControlEnable;
        break;
    case dtrHandshake:
        f |= dcb_flag::DtrControlHandshake;
        break;
    default:
        break;
    }
    f |= flowControl_.DSRSensitivity() ? dcb_flag::DsrSensitivity : 0;
    f |= flowControl_.TxContinueOnXoff() ? dcb_flag::TxContinueOnXoff : 0;
    f |= flowControl_.XonXoffOut() ? dcb_flag::OutX : 0;
    f |= flowControl_.XonXoffIn() ? dcb_flag::InX : 0;
    // Replacement needs checking as well: with Replace on and Check off, the flag stays out and
    // ErrorChar is 0.
    const bool errorChar = parity_.Check() && parity_.Replace();
    f |= errorChar ? dcb_flag::ErrorChar : 0;
    f |= discardNull_ ? dcb_flag::Null : 0;
    switch (flowControl_.ControlRTS()) {
    case rtsEnable:
        f |= dcb_flag::RtsControlEnable;
        break;
    case rtsHandshake:
        f |= dcb_flag::RtsControlHandshake;
        break;
    case rtsToggle:
        f |= dcb_flag::RtsControlToggle;
        break;
    default:
        break;
    }
    dcb.Flags = f;
    // Both limits are a quarter of the input queue, so 1024 bytes give 256. The 16-bit field holds
    // the result for queues of up to 262143 bytes.
    const auto limit = static_cast<std::uint16_t>(buffer_.InputSize() / 4);
    dcb.XonLim = limit;
    dcb.XoffLim = limit;
    // The enumeration counts from five bits, so a value of 3 gives 8.
    dcb.ByteSize = static_cast<std::uint8_t>(5 + dataBits_);
    dcb.Parity = parity_.Bits();
    dcb.StopBits = stopBits_;
    dcb.XonChar = static_cast<char>(flowControl_.XonChar());
    dcb.XoffChar = static_cast<char>(flowControl_.XoffChar());
    dcb.ErrorChar = errorChar ? static_cast<char>(parity_.ReplaceChar()) : 0;
    dcb.EofChar = 0;
    dcb.EvtChar = static_cast<char>(eventChar_);
    return dcb;
}

CommTimeouts TSerialPort::BuildTimeouts() const {
    CommTimeouts t;
    // -1 goes to the device as the all-ones value, its maximum.
    t.ReadIntervalTimeout = static_cast<std::uint32_t>(timeouts_.ReadInterval());
    t.ReadTotalTimeoutMultiplier = static_cast<std::uint32_t>(timeouts_.ReadTotalMultiplier());
    t.ReadTotalTimeoutConstant = static_cast<std::uint32_t>(timeouts_.ReadTotalConstant());
    // The write limit is a part per byte plus a fixed part. With the scale's 100 and 1000, a write
    // of 10 bytes may take 100 * 10 + 1000 = 2000 ms.
    t.WriteTotalTimeoutMultiplier = static_cast<std::uint32_t>(timeouts_.WriteTotalMultiplier());
    t.WriteTotalTimeoutConstant = static_cast<std::uint32_t>(timeouts_.WriteTotalConstant());
    return t;
}

void TSerialPort::ApplyLineSettings() {
    // Settings changed on a closed port are just stored, and Open sends them later. On an open
    // port the complete control block goes out even for one changed field.
    if (!connected_) {
        return;
    }
    const DeviceResult r = device().setState(BuildDcb());
    if (!r.ok()) {
        raise(com_code::SetStateFailed, r);
    }
}

void TSerialPort::ApplyTimeouts() {
    if (!connected_) {
        return;
    }
    const DeviceResult r = device().setTimeouts(BuildTimeouts());
    if (!r.ok()) {
        raise(com_code::TimeoutsFailed, r);
    }
}

void TSerialPort::ApplyQueueSizes() {
    if (!connected_) {
        return;
    }
    const DeviceResult r = device().setQueueSizes(buffer_.InputSize(), buffer_.OutputSize());
    if (!r.ok()) {
        raise(com_code::SetupComFailed, r);
    }
}

void TSerialPort::BeginWrite(PendingIo& Io, const std::string& Text) {
    // Kind picks the message if the transfer fails later: 0 for a write, 1 for a read. Text must
    // stay alive and unchanged until CompleteIo returns, as the device is given a pointer into it.
    Io.Kind = 0;
    const DeviceResult r = device().beginWrite(Text.data(), Text.size(), Io.Overlapped);
    if (!r.ok()) {
        raise(com_code::WriteFailed, r);
    }
}

void TSerialPort::BeginRead(PendingIo& Io, std::string& Text, std::int32_t Count) {
    Io.Kind = 1;
    // Sized before the call so the device has room to write; a Count of zero or less asks for no
    // bytes. The string must not be resized until CompleteIo is done.
    Text.assign(Count > 0 ? static_cast<std::size_t>(Count) : 0, '\0');
    const DeviceResult r = device().beginRead(Text.data(), Text.size(), Io.Overlapped);
    WaitMilliseconds(20);
    if (!r.ok()) {
        // Removes the zero padding, so a caller who catches the failure does not take it for data.
        Text.clear();
        raise(com_code::ReadFailed, r);
    }
}

std::int32_t TSerialPort::CompleteIo(PendingIo* Io) {
    if (!Io) {
        throw EComPort(com_code::InvalidAsync);
    }
    Io->Overlapped.wait();
    std::size_t transferred = 0;
    const DeviceResult r = Io->Overlapped.result(transferred);
    if (!r.ok()) {
        raise(Io->Kind == 0 ? com_code::WriteFailed : com_code::ReadFailed, r);
    }
    // Capped so that a size beyond the signed 32-bit range cannot turn negative.
    return static_cast<std::int32_t>(std::min<std::size_t>(transferred, INT32_MAX));
}

std::int32_t TSerialPort::WriteStr(const std::string& Text) {
    const auto io = std::make_unique<PendingIo>();
    BeginWrite(*io, Text);
    return CompleteIo(io.get());
}

std::int32_t TSerialPort::ReadStr(std::string& Text, std::int32_t Count) {
    const auto io = std::make_unique<PendingIo>();
    BeginRead(*io, Text, Count);
    std::int32_t n = 0;
    try {
        n = CompleteIo(io.get());
    } catch (...) {
        Text.clear();
        throw;
    }
    // Cuts off the padding that was not filled: a read of 64 bytes that got 12 leaves Text 12
    // bytes long.
    Text.resize(static_cast<std::size_t>(n));
    return n;
}

std::int32_t TSerialPort::InputCount() {
    std::uint32_t errors = 0;
    std::uint32_t count = 0;
    const DeviceResult r = device().clearError(errors, count);
    if (!r.ok()) {
        raise(com_code::ClearComFailed, r);
    }
    return static_cast<std::int32_t>(std::min<std::uint32_t>(count, INT32_MAX));
}

TComErrors TSerialPort::LineErrors() {
    std::uint32_t errors = 0;
    std::uint32_t count = 0;
    const DeviceResult r = device().clearError(errors, count);
    if (!r.ok()) {
        raise(com_code::ClearComFailed, r);
    }
    TComErrors result;
    for (const auto& [flag, error] : kErrorFlags) {
        // Parity errors count only while parity is checked.
        if ((errors & flag) != 0 && (error != ceRxParity || parity_.Check())) {
            result.include(error);
        }
    }
    return result;
}

TModemSignals TSerialPort::ModemSignals() {
    std::uint32_t status = 0;
    const DeviceResult r = device().modemStatus(status);
    if (!r.ok()) {
        raise(com_code::ModemStatFailed, r);
    }
    TModemSignals result;
    for (const auto& [flag, signal] : kModemFlags) {
        if ((status & flag) != 0) {
            result.include(signal);
        }
    }
    return result;
}

void TSerialPort::AbortIo() {
    // Only the abort bits are given here; the event thread adds the clear bits in its own purge
    // when it ends.
    const DeviceResult r = device().purge(comm_purge::TxAbort | comm_purge::RxAbort);
    if (!r.ok()) {
        raise(com_code::PurgeFailed, r);
    }
}

// Properties

template <typename T> void TSerialPort::changeLineSetting(T& field, T value) {
    if (value != field) {
        field = value;
        ApplyLineSettings();
    }
}

void TSerialPort::setBaudRate(TBaudRate value) {
    changeLineSetting(baudRate_, value);
}

void TSerialPort::setPort(TPortType value) {
    if (value != port_) {
        port_ = value;
        // An open port moves at once. It is closed and opened again, so OnClose and OnOpen fire,
        // and a failed Open leaves it closed with the new port already stored.
        if (connected_) {
            Close();
            Open();
        }
    }
}

void TSerialPort::setParity(const TComParity& value) {
    // Assign copies the whole group before one update goes out, so the device does not see a mix
    // of old and new parity settings.
    parity_.Assign(value);
    ApplyLineSettings();
}

void TSerialPort::setStopBits(TStopBits value) {
    changeLineSetting(stopBits_, value);
}

void TSerialPort::setDataBits(TDataBits value) {
    changeLineSetting(dataBits_, value);
}

void TSerialPort::setDiscardNull(bool value) {
    changeLineSetting(discardNull_, value);
}

void TSerialPort::setEventChar(std::uint8_t value) {
    changeLineSetting(eventChar_, value);
}

void TSerialPort::setEvents(TEvents value) {
    // The event thread gives the set to the device when it starts, so a change on an open port
    // waits for the next Open.
    events_ = value;
}

void TSerialPort::setBuffer(const TComBuffer& value) {
    buffer_.Assign(value);
    ApplyQueueSizes();
}

void TSerialPort::setFlowControl(const TComFlowControl& value) {
    flowControl_.Assign(value);
    ApplyLineSettings();
}

void TSerialPort::setTimeouts(const TComTimeouts& value) {
    timeouts_.Assign(value);
    ApplyTimeouts();
}

void TSerialPort::setSyncMethod(TSyncMethod value) {
    if (value == syncMethod_) {
        return;
    }
    // The event thread copies the method at its start and would not notice a change. Setting the
    // present value again is accepted even while connected.
    if (connected_) {
        throw EComPort(com_code::SyncMethod);
    }
    syncMethod_ = value;
}

// Handlers

void TSerialPort::FireEvent(std::uint32_t bit) {
    // The event thread brings smThreadSync and smWindowSync events here on the port's thread, and
    // smNone events on its own. An event without a handler is skipped before the device is
    // queried. An exception from a query or a handler goes back to the hand-over, which has it
    // shown.
    switch (bit) {
    case comm_event::RxChar:
        if (OnRxChar) {
            // Counts what is waiting at this moment, not when the event was raised, so the number
            // can be larger than expected, or 0 if an earlier handler has read everything.
            const std::int32_t count = InputCount();
            OnRxChar(this, count);
        }
        break;
    case comm_event::TxEmpty:
        if (OnTxEmpty) {
            OnTxEmpty(this);
        }
        break;
    case comm_event::Break:
        if (OnBreak) {
            OnBreak(this);
        }
        break;
    case comm_event::Ring:
        if (OnRing) {
            OnRing(this);
        }
        break;
    case comm_event::Cts:
        if (OnCTSChange) {
            // The event only says that the line changed; its present level has to be asked for.
            const bool on = ModemSignals().contains(msCTS);
            OnCTSChange(this, on);
        }
        break;
    case comm_event::Dsr:
        if (OnDSRChange) {
            const bool on = ModemSignals().contains(msDSR);
            OnDSRChange(this, on);
        }
        break;
    case comm_event::RxFlag:
        if (OnRxFlag) {
            OnRxFlag(this);
        }
        break;
    case comm_event::Rlsd:
        if (OnRLSDChange) {
            const bool on = ModemSignals().contains(msRLSD);
            OnRLSDChange(this, on);
        }
        break;
    case comm_event::Err:
        if (OnError) {
            const TComErrors errors = LineErrors();
            OnError(this, errors);
        }
        break;
    case comm_event::Rx80Full:
        if (OnRx80Full) {
            OnRx80Full(this);
        }
        break;
    default:
        break;
    }
}

std::intptr_t TSerialPort::WindowProc(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t) {
    if (Msg == kEventMessage) {
        // A wider value is ignored rather than cut: 0x100000001 would otherwise lose its top bit
        // and pass as event bit 1.
        if (WParam <= 0xFFFFFFFFu) {
            FireEvent(static_cast<std::uint32_t>(WParam));
        }
    }
    return 0;
}

} // namespace granolux
