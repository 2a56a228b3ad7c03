#pragma once
// A pseudo-terminal for the benchmarks and a port opened on its slave end.
#include "platform/serialdevice/LinuxSerialDevice.h"
#include "serial/SerialPort.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace granolux::bench {

struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;
    Pty() {
        char name[128] = {};
        termios raw{};
        cfmakeraw(&raw);
        if (::openpty(&master, &slave, name, &raw, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        path = name;
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        ::close(master);
        ::close(slave);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
};

// The port as the program sets it up (all events, thread sync), on the pty.
inline void openOn(TSerialPort& port, const Pty& pty) {
    const std::string path = pty.path;
    port.setDeviceProvider(
        std::make_shared<LinuxSerialDeviceProvider>([path](int) { return path; }));
    port.Open();
}

} // namespace granolux::bench
