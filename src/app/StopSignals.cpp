#include "app/StopSignals.h"

#include "platform/base/Exception.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace granolux {
namespace {

// Written by the handler's thread of control only through the write end's number.
volatile std::sig_atomic_t pipeFds[2] = {-1, -1};
constexpr int Stops[] = {SIGTERM, SIGINT};

extern "C" void onStopSignal(int number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a stop request: nothing is lost by dropping this one.
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

} // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
    if (pipeFds[0] >= 0) {
        throw Exception("StopSignals: only one per process");
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw Exception(std::string("Cannot make the signal pipe: ") + std::strerror(errno));
    }
    pipeFds[0] = fds[0];
    pipeFds[1] = fds[1];
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::readPipe);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : Stops) {
        ::sigaction(number, &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

StopSignals::~StopSignals() {
    // The handler stays: a second signal during the shutdown that follows must not kill the
    // process half-way through releasing the port and the log. It then writes nowhere.
    const int readEnd = pipeFds[0];
    const int writeEnd = pipeFds[1];
    pipeFds[1] = -1;
    pipeFds[0] = -1;
    delete notifier_;
    ::close(readEnd);
    ::close(writeEnd);
}

void StopSignals::readPipe() {
    unsigned char bytes[16];
    const ssize_t n = ::read(pipeFds[0], bytes, sizeof bytes);
    if (n > 0) {
        Q_EMIT stopRequested(bytes[0]);
    }
}

} // namespace granolux
