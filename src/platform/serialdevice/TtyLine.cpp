/*
 * Translates a device control record into termios flag words, speed, flow characters and DTR/RTS
 * choices, without touching a device. Settings it does not support are refused with a short reason
 * instead of being ignored. The output is written only after every check has passed, so a refusal
 * leaves it unchanged; an empty string means success.
 */
#include "platform/serialdevice/TtyLine.h"

#include <asm/termbits.h>

namespace granolux {

std::string ttyLineFor(const DeviceControlBlock& dcb, TtyLine& line) {
    if (dcb.BaudRate == 0) {
        return "baud rate 0";
    }
    if (dcb.ByteSize < 5 || dcb.ByteSize > 8) {
        return std::to_string(dcb.ByteSize) + " data bits";
    }
    if (dcb.Parity > 4) {
        return "parity code " + std::to_string(dcb.Parity);
    }
    if (dcb.StopBits == 1) {
        return "1.5 stop bits";
    }
    if (dcb.StopBits > 2) {
        return "stop bits code " + std::to_string(dcb.StopBits);
    }
    const std::uint32_t dtr = dcb.Flags & dcb_flag::DtrControlMask;
    const std::uint32_t rts = dcb.Flags & dcb_flag::RtsControlMask;
    // Only 0 (off) and 0x10 (enable) pass; 0x20 and 0x30 are refused.
    if (dtr == dcb_flag::DtrControlHandshake || dtr == dcb_flag::DtrControlMask) {
        return "DTR handshake";
    }
    if (rts == dcb_flag::RtsControlToggle) {
        return "RTS toggle";
    }
    if ((dcb.Flags & dcb_flag::OutxDsrFlow) != 0) {
        return "DSR output flow control";
    }
    if ((dcb.Flags & dcb_flag::DsrSensitivity) != 0) {
        return "DSR sensitivity";
    }
    const bool outX = (dcb.Flags & dcb_flag::OutX) != 0;
    const bool inX = (dcb.Flags & dcb_flag::InX) != 0;
    // Equal characters matter only with software flow control on, so a record with both left at 0
    // passes otherwise.
    if ((outX || inX) && dcb.XonChar == dcb.XoffChar) {
        return "XON equal to XOFF";
    }

    line = TtyLine{};
    // Breaks put nothing into the data; bad bytes are marked for the device to translate.
    line.iflag = IGNBRK;
    // The same flag switches on mark decoding in InputQueue::configure, so both must follow one
    // record.
    if ((dcb.Flags & dcb_flag::Parity) != 0) {
        line.iflag |= INPCK | PARMRK;
    }
    line.iflag |= outX ? IXON : 0;
    line.iflag |= inX ? IXOFF : 0;
    static constexpr std::uint32_t sizes[] = {CS5, CS6, CS7, CS8};
    // The range check above keeps the index within 0 to 3: 7 data bits pick sizes[2], CS7. BOTHER
    // makes the numeric speed count instead of a fixed rate code.
    line.cflag = CREAD | CLOCAL | HUPCL | BOTHER | sizes[dcb.ByteSize - 5];
    line.cflag |= dcb.StopBits == 2 ? CSTOPB : 0;
    // Indexed by the parity code; CMSPAR makes the parity bit constant, 1 with PARODD (mark) and 0
    // without (space).
    static constexpr std::uint32_t parities[] = {0, PARENB | PARODD, PARENB,
                                                 PARENB | CMSPAR | PARODD, PARENB | CMSPAR};
    line.cflag |= parities[dcb.Parity];
    // Linux has one switch for CTS output flow and the RTS input handshake.
    if ((dcb.Flags & dcb_flag::OutxCtsFlow) != 0 || rts == dcb_flag::RtsControlHandshake) {
        line.cflag |= CRTSCTS;
    }
    line.speed = dcb.BaudRate;
    line.vstart = static_cast<std::uint8_t>(dcb.XonChar);
    line.vstop = static_cast<std::uint8_t>(dcb.XoffChar);
    line.dtrOn = dtr == dcb_flag::DtrControlEnable;
    // Under the handshake the driver moves RTS itself, so the line must not be set by hand.
    line.setRts = rts != dcb_flag::RtsControlHandshake;
    line.rtsOn = rts == dcb_flag::RtsControlEnable;
    return {};
}

} // namespace granolux
