#pragma once
// What a line settings record becomes on a Linux tty: raw mode plus the record's size, parity,
// stop bits, flow control, speed and XON/XOFF characters, or the reason it cannot be had.
// Plain numbers (the kernel's termios flag values), so no termios header is needed here.
#include "platform/serialdevice/SerialDevice.h"

#include <cstdint>
#include <string>

namespace granolux {

struct TtyLine {
    std::uint32_t iflag = 0;
    std::uint32_t oflag = 0;
    std::uint32_t lflag = 0;
    std::uint32_t cflag = 0; // with BOTHER: the speed is in speed
    std::uint32_t speed = 0;
    std::uint8_t vstart = 0;
    std::uint8_t vstop = 0;
    bool dtrOn = false;  // DTR level to set
    bool setRts = false; // RTS is held at rtsOn (not with the RTS handshake)
    bool rtsOn = false;
};

// Fills line; returns what Linux cannot do ("1.5 stop bits", "RTS toggle", ...) or "" when
// the record can be had.
std::string ttyLineFor(const DeviceControlBlock& dcb, TtyLine& line);

} // namespace granolux
