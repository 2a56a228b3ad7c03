#pragma once
// The scale link over the serial component: cmScale with the settings the silo window gives
// it, and the link's line operations mapped onto the component's properties.
#include "scale/ScaleLink.h"
#include "serial/SerialPort.h"

namespace granolux {

// The settings of cmScale on the silo window: one stop bit, no parity checking, no flow
// control with DTR and RTS held off, queues of 1024 bytes, all ten events, reads that return
// at once with what is waiting, writes of at most 1000 ms plus 100 ms per byte, hand-over to
// the GUI thread; the receive handler is the given one.
void ConfigureScalePort(TSerialPort& port, TRxCharEvent onRxChar);

class SerialScaleLine final : public ScaleLine {
public:
    explicit SerialScaleLine(TSerialPort& port) : port_(port) {}

    void Close() override { port_.Close(); }
    void setPort(int comNumber) override;
    void setBaudRate(int bitsPerSecond) override;
    void setParityBits(Parity parity) override;
    void setDataBits(int bits) override;
    void Open() override { port_.Open(); }
    std::int32_t WriteStr(const std::string& text) override { return port_.WriteStr(text); }
    std::int32_t ReadStr(std::string& text, std::int32_t count) override {
        return port_.ReadStr(text, count);
    }
    // The component's reason in words (EComPort::detail), else its message.
    std::string failureReason(const std::exception& error) const override;
    // A transfer that failed with an I/O error, a hang-up or a device that is gone.
    bool lineGone(const std::exception& error) const override;
    int errorNumber(const std::exception& error) const override;
    std::string devicePath() const override { return port_.DevicePath(); }

private:
    TSerialPort& port_;
};

} // namespace granolux
