/*
 * Turns the scale link's plain numbers and its own parity enum into the serial component's
 * enumerators, and turns the component's exceptions back into a reason, an error number and a
 * line-gone verdict. ConfigureScalePort sets what stays the same for the scale, while the setters
 * carry the line settings.
 */
#include "scale/SerialScaleLine.h"

#include "platform/serialdevice/LineErrors.h"

#include <cerrno>

namespace granolux {

void ConfigureScalePort(TSerialPort& port, TRxCharEvent onRxChar) {
    port.setStopBits(sbOneStopBit);
    port.Parity().setCheck(false);
    port.Parity().setReplace(false);
    TComFlowControl& flow = port.FlowControl();
    flow.setOutCTSFlow(false);
    flow.setOutDSRFlow(false);
    flow.setControlDTR(dtrDisable);
    flow.setControlRTS(rtsDisable);
    flow.setXonXoffOut(false);
    flow.setXonXoffIn(false);
    port.Buffer().setInputSize(1024);
    port.Buffer().setOutputSize(1024);
    port.setEvents(TEvents::all());
    TComTimeouts& timeouts = port.Timeouts();
    timeouts.setReadInterval(-1);
    timeouts.setReadTotalMultiplier(0);
    timeouts.setReadTotalConstant(0);
    // The limit grows with the text: an 8-byte request may take 8 * 100 + 1000 = 1800 ms.
    timeouts.setWriteTotalMultiplier(100);
    timeouts.setWriteTotalConstant(1000);
    port.setSyncMethod(smThreadSync);
    port.OnRxChar = std::move(onRxChar);
}

void SerialScaleLine::setPort(int comNumber) {
    // Indexed by comNumber - 1, so 3 picks COM3; the caller must keep to 1 to 4.
    static constexpr TPortType ports[] = {COM1, COM2, COM3, COM4};
    port_.setPort(ports[comNumber - 1]);
}

void SerialScaleLine::setBaudRate(int bitsPerSecond) {
    switch (bitsPerSecond) {
    case 1200:
        port_.setBaudRate(br1200);
        break;
    case 2400:
        port_.setBaudRate(br2400);
        break;
    case 4800:
        port_.setBaudRate(br4800);
        break;
    case 9600:
        port_.setBaudRate(br9600);
        break;
    case 19200:
        port_.setBaudRate(br19200);
        break;
    // Any other rate is ignored without an error, and the port keeps the rate it had.
    default:
        break;
    }
}

void SerialScaleLine::setParityBits(Parity parity) {
    port_.Parity().setBits(parity == Parity::Even  ? prEven
                           : parity == Parity::Odd ? prOdd
                                                   : prNone);
}

void SerialScaleLine::setDataBits(int bits) {
    // Every value but 7 selects eight bits.
    port_.setDataBits(bits == 7 ? dbSeven : dbEight);
}

std::string SerialScaleLine::failureReason(const std::exception& error) const {
    // The pointer cast gives null for a foreign exception, which then falls back to what().
    if (const auto* com = dynamic_cast<const EComPort*>(&error); com && !com->detail().empty()) {
        return com->detail();
    }
    return error.what();
}

int SerialScaleLine::errorNumber(const std::exception& error) const {
    const auto* com = dynamic_cast<const EComPort*>(&error);
    // Zero or negative codes become 0, the link's value for an unknown error.
    return com && com->WinCode() > 0 ? com->WinCode() : 0;
}

bool SerialScaleLine::lineGone(const std::exception& error) const {
    const auto* com = dynamic_cast<const EComPort*>(&error);
    if (!com) {
        return false;
    }
    return LineGone(com->WinCode());
}

} // namespace granolux
